# Export of 1000 (quick: 200) frames of 1280x720 packed RGB (100 distinct frames, looped), GOP 1,
# no B-frames.
export_frames=$(sized 1000 200)
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 100 \
  -f rawvideo -pix_fmt rgb24 "$work/in.rgb"
for codec in libx264 ffv1; do
  ext=mp4; [ "$codec" = ffv1 ] && ext=mkv
  ours=$(RUNS=3 WARMUP=0 time_of "$build/bench/bench_encoder $work/in.rgb $work/ours.$ext $codec $export_frames")
  peer=$(RUNS=3 WARMUP=0 time_of "ffmpeg -nostdin -y -loglevel error -stream_loop $((export_frames / 100 - 1)) -f rawvideo -pix_fmt rgb24 -s 1280x720 -r 25 -i $work/in.rgb -sws_flags bilinear -pix_fmt yuv420p -c:v $codec -g 1 -bf 0 -b:v 8M -maxrate 8M -bufsize 16M $work/peer.$ext")
  report "export-$codec" "$ours" "$peer"
done

# Nodewick's magnify (thumbnail mode) and waveform ("Stream" scope) renderers through the MKV step
# (FFV1, audio copied) on a 60 s 1920x1080 25/s H.264 clip with AAC, beside an ffmpeg graph that
# draws the same layout with the same codecs (magnify: split, scale, crop and overlays on a colour
# source; waveform: the picture padded under the video). Median of RUNS (default 3) a side; the
# frames a second of ours follow from the median. Run pinned to two cores (taskset -c 0,1) as well:
# both must stay faster than real time there.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
render_seconds=$(sized 60 10)
clip="$media/renderers-1080p-${render_seconds}s.mp4"
[ -s "$clip" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$render_seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$render_seconds" -c:v libx264 -preset veryfast -g 50 \
  -c:a aac -ac 2 "$clip"
picture="$work/wave.png"
ffmpeg -hide_banner -loglevel error -y -i "$clip" -filter_complex \
  "aformat=channel_layouts=stereo,showwavespic=s=1920x200:split_channels=1:colors=0x15FF15|0x15FF15" -frames:v 1 "$picture"
frames=$((render_seconds * 25))
magnify_graph="color=c=0x202020:s=1920x1080:r=25[bg];[0:v]split=2[a][b];[a]scale=480:270:flags=bicubic[t];\
[b]crop=320:160:1600:400,scale=640:320:flags=neighbor[m];[bg][t]overlay=0:810:shortest=1[x];[x][m]overlay=1280:0[out]"
wave_graph="[0:v]pad=1920:1280:0:0[b];[b][1:v]overlay=0:1080:shortest=1"
render_case() {  # name, our command, the peer's command
  local ours peer
  ours=$(RUNS=${RUNS:-3} WARMUP=0 time_of --prepare "rm -rf $work/rn" "$2")
  peer=$(RUNS=${RUNS:-3} WARMUP=0 time_of --prepare "rm -f $work/peer.mkv" "$3")
  report "$1" "$ours" "$peer"
  python3 -c "import sys; print(f'  {sys.argv[1]}: ours {int(sys.argv[2])/float(sys.argv[3]):.1f} frames/s')" "$1" "$frames" "$ours"
}
for pin in "" "taskset -c 0,1"; do
  render_case "magnify-1080p${pin:+-2cores}" \
    "$pin env QT_QPA_PLATFORM=offscreen $build/bench/bench_renderers magnify $clip $work/rn" \
    "$pin ffmpeg -nostdin -v error -y -i $clip -filter_complex '$magnify_graph' -map '[out]' -map 0:a -c:v ffv1 -c:a copy $work/peer.mkv"
  render_case "waveform-stream-1080p${pin:+-2cores}" \
    "$pin env QT_QPA_PLATFORM=offscreen $build/bench/bench_renderers waveform $clip $work/rn $picture $render_seconds" \
    "$pin ffmpeg -nostdin -v error -y -i $clip -loop 1 -i $picture -filter_complex '$wave_graph' -c:v ffv1 -c:a copy $work/peer.mkv"
done
rm -rf "$work/rn" "$work/peer.mkv" "$picture"

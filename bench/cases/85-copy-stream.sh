# The video of four H.264/AAC MP4s (1280x720, 25/s, about 100 MB each) copied one after the other
# (quick: 20 MB) by CopyVideoStream beside `ffmpeg -f concat -safe 0 -i list.txt -map 0:v -c copy`. Time from
# hyperfine (RUNS, WARMUP), peak RSS from /usr/bin/time; the input is made once and kept in
# $VARNHOLT_BENCH_MEDIA. Both read from the page cache after the warm-up.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
copy_in="$media/copy-720p-100mb.mp4"
[ -s "$copy_in" ] || {
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=$(sized 50 10) \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=$(sized 50 10) -c:v libx264 -preset ultrafast \
    -b:v 20M -maxrate 20M -bufsize 40M -g 50 -c:a aac -b:a 128k "$media/copy-part.mp4" \
    && mv "$media/copy-part.mp4" "$copy_in"
}
copy_inputs=()
: >"$work/copy-list.txt"
for k in 1 2 3 4; do
  ln -sf "$copy_in" "$work/copy-$k.mp4"
  copy_inputs+=("$work/copy-$k.mp4")
  echo "file '$work/copy-$k.mp4'" >>"$work/copy-list.txt"
done
copy_ours=("$build/bench/bench_copy_stream" "$work/copy-ours.mp4" "${copy_inputs[@]}")
copy_peer=(ffmpeg -nostdin -y -loglevel error -f concat -safe 0 -i "$work/copy-list.txt" -map 0:v -c copy "$work/copy-peer.mp4")
# peak RSS (MB) of one run
copy_rss() {
  /usr/bin/time -f "%M" -o "$work/copy-m" "$@" >/dev/null 2>&1
  python3 -c 'import sys; print(round(int(open(sys.argv[1]).read().split()[-1])/1024))' "$work/copy-m"
}
ours=$(time_of "${copy_ours[*]}")
peer=$(time_of "${copy_peer[*]}")
report copy-video-stream "$ours" "$peer"
echo "copy-video-stream input $(( $(stat -L -c %s "$copy_in") * 4 / 1000000 )) MB; peak RSS: ours $(copy_rss "${copy_ours[@]}") MB, ffmpeg $(copy_rss "${copy_peer[@]}") MB"
rm -f "$work/copy-ours.mp4" "$work/copy-peer.mp4" "$work"/copy-?.mp4

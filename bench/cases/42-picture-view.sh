# The picture view: Capture() and one paint of 1920x1080 frames in a 960x540 view, at fit (50 %)
# and at 100 %, a new frame each time; ms per frame (median of 5 passes over 30 frames). The peer
# scales the same frames to 960x540 (10 passes), time per frame.
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 30 \
  -pix_fmt bgr24 -f rawvideo "$work/view.bgr"
peer=$(RUNS=3 WARMUP=1 time_of "ffmpeg -nostdin -loglevel error -stream_loop 9 -f rawvideo -pix_fmt bgr24 -s 1920x1080 -i $work/view.bgr -vf scale=960:540 -f null -")
peer_frame=$(python3 -c "import sys; print(float(sys.argv[1]) / 300)" "$peer")
"$build/bench/bench_picture_view" "$work/view.bgr" 5 2>/dev/null | while read -r name median _; do
  report "view-$name" "$(python3 -c "import sys; print(float(sys.argv[1]) / 1000)" "$median")" "$peer_frame"
done
rm -f "$work/view.bgr"

# Bitmaps to H.264 through EncodeBitmaps: 250 (quick: 100) frames of 1280x720 BGR24 (10 s of testsrc2 at 25/s,
# made once and kept in $VARNHOLT_BENCH_MEDIA) beside ffmpeg encoding the same raw frames with the
# same rate control. Mean of a few runs each (hyperfine).
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
bitmaps_in="$media/bitmaps-720p-10s.bgr"
[ -s "$bitmaps_in" ] || {
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=$(sized 10 4) \
    -f rawvideo -pix_fmt bgr24 "$bitmaps_in.part" && mv "$bitmaps_in.part" "$bitmaps_in"
}
ours_s=$(RUNS=${RUNS:-3} WARMUP=1 time_of "$build/bench/bench_encode_bitmaps $bitmaps_in 1280 720 $work/bitmaps-ours.mp4")
peer_s=$(RUNS=${RUNS:-3} WARMUP=1 time_of "ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt bgr24 -s 1280x720 -r 25 \
  -i $bitmaps_in -c:v libx264 -b:v 8M -g 15 -bf 0 $work/bitmaps-peer.mp4")
report encode-bitmaps-720p "$ours_s" "$peer_s"
rm -f "$work/bitmaps-ours.mp4" "$work/bitmaps-peer.mp4"

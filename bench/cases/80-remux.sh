# The preview recorder's files through the remuxer: a minute (quick: 10 s) of 1280x720 records (25/s) to
# H.264/MP4, FFV1/Matroska and raw RGB in NUT beside ffmpeg on the same frames as BGR24, and the
# raw form combined with a minute of 48 kHz stereo. One run each (wall seconds and peak RSS from
# /usr/bin/time); inputs are made once and kept in $VARNHOLT_BENCH_MEDIA.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
remux_bench="$build/bench/bench_remux"
long=$(sized 60 10) half=$(sized 30 5)
# wall seconds and peak RSS (MB) of one run, as "SECONDS MB"
remux_measure() {
  /usr/bin/time -f "%e %M" -o "$work/remux-m" "$@" >/dev/null 2>"$work/remux-err" \
    || { cat "$work/remux-err" >&2; return 1; }
  python3 -c 'import sys; s,k=open(sys.argv[1]).read().split()[-2:]; print(s, round(int(k)/1024))' "$work/remux-m"
}

frames_in="$media/remux-720p-${long}s.bgr"
[ -s "$frames_in" ] || {
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=$long \
    -f rawvideo -pix_fmt bgr24 "$media/remux-720p.part.bgr" && mv "$media/remux-720p.part.bgr" "$frames_in"
}
for seconds in $half $long; do
  [ -s "$media/remux-720p-${seconds}s.video" ] || {
    "$remux_bench" make "$media/remux-part.video" "$frames_in" 1280 720 $((seconds * 25)) \
      && mv "$media/remux-part.video" "$media/remux-720p-${seconds}s.video"
  }
done
audio="$media/remux-48k-${long}s"
[ -s "$audio.audio" ] || {
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=$long \
    -ac 2 -f s16le "$audio.raw" \
    && "$remux_bench" audio "$audio.part.audio" "$audio.raw" 48000 2 \
    && mv "$audio.part.audio" "$audio.audio"
}

read -r read_s read_mb < <(remux_measure "$remux_bench" read "$media/remux-720p-${long}s.video")
echo "remux-read-records       $((long * 25)) records ${read_s} s, peak RSS ${read_mb} MB"

peer_in=(-nostdin -y -loglevel error -f rawvideo -pix_fmt bgr24 -s 1280x720 -r 25 -i "$frames_in")
for form in mp4 mkv mov; do
  case $form in
    mp4) peer_out=(-pix_fmt yuv420p -c:v libx264 -preset slow -qp 23 "$work/remux-peer.mp4") ;;
    mkv) peer_out=(-pix_fmt yuv420p -c:v ffv1 -level 3 -coder 1 -context 1 -slicecrc 1 "$work/remux-peer.mkv") ;;
    mov) peer_out=(-c:v rawvideo -pix_fmt rgb24 -f nut "$work/remux-peer.mov") ;;
  esac
  read -r ours_s ours_mb < <(remux_measure "$remux_bench" $form "$work/remux-ours.$form" "$media/remux-720p-${long}s.video")
  read -r peer_s peer_mb < <(remux_measure ffmpeg "${peer_in[@]}" "${peer_out[@]}")
  read -r half_s half_mb < <(remux_measure "$remux_bench" $form "$work/remux-half.$form" "$media/remux-720p-${half}s.video")
  report "remux-$form" "$ours_s" "$peer_s"
  # The records decode on a pool ahead of the encoder; the reading alone is on one thread.
  echo "remux-$form: ours ${ours_s} s; reading the records alone: ${read_s} s"
  echo "remux-$form peak RSS: ours ${half} s ${half_mb} MB (${half_s} s), ${long} s ${ours_mb} MB; ffmpeg ${long} s ${peer_mb} MB"
  rm -f "$work/remux-peer.$form" "$work/remux-half.$form"
  [ $form = mov ] || rm -f "$work/remux-ours.$form"
done

# The raw form made above, combined with the audio; both sides read it from the page cache.
cat "$work/remux-ours.mov" "$audio.audio" "$audio.raw" >/dev/null
raw_in=(-f s16le -ar 48000 -ac 2 -i "$audio.raw")
read -r ours_s ours_mb < <(remux_measure "$remux_bench" combine "$work/remux-combined.mov" "$work/remux-ours.mov" "$audio.audio")
rm -f "$work/remux-combined.mov"
read -r peer_s peer_mb < <(remux_measure ffmpeg -nostdin -y -loglevel error -i "$work/remux-ours.mov" "${raw_in[@]}" \
  -map 0:v -map 1:a -c:v copy -c:a aac -b:a 128k "$work/remux-combined-peer.mov")
report remux-combine-mov "$ours_s" "$peer_s"
echo "remux-combine-mov peak RSS: ours ${ours_mb} MB, ffmpeg ${peer_mb} MB"
rm -f "$work/remux-ours.mov" "$work/remux-combined-peer.mov"

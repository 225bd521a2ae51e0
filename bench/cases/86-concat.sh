# The joins beside `ffmpeg -f concat -safe 0 -i list.txt -c copy`: four 100 MB (52 s; quick: 10 s) H.264/AAC MP4s
# (720p, B-frames, made once and kept in $VARNHOLT_BENCH_MEDIA) into one MP4. One run each, wall
# seconds and peak RSS from /usr/bin/time; then the probing of the video-only join per input.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
concat_bench="$build/bench/bench_concat"
concat_measure() {  # "SECONDS MB" of one run
  /usr/bin/time -f "%e %M" -o "$work/concat-m" "$@" >/dev/null 2>"$work/concat-err" \
    || { cat "$work/concat-err" >&2; return 1; }
  python3 -c 'import sys; s,k=open(sys.argv[1]).read().split()[-2:]; print(s, round(int(k)/1024))' "$work/concat-m"
}
inputs=()
for n in 1 2 3 4; do
  clip="$media/concat-720p-$n.mp4"
  [ -s "$clip" ] || {
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$(sized 52 10)" \
      -f lavfi -i "sine=frequency=$((300 + 100 * n)):duration=$(sized 52 10)" -vf "hue=h=$((n * 60))" \
      -c:v libx264 -preset ultrafast -bf 2 -b:v 26M -maxrate 26M -bufsize 52M -c:a aac -b:a 128k \
      "$media/concat-part-$n.mp4" && mv "$media/concat-part-$n.mp4" "$clip"
  }
  inputs+=("$clip")
done
: > "$work/concat-list.txt"
for clip in "${inputs[@]}"; do echo "file '$clip'" >> "$work/concat-list.txt"; done
# Warm the page cache so that neither side pays for the first read.
cat "${inputs[@]}" > /dev/null
read -r peer_s peer_mb < <(concat_measure ffmpeg -nostdin -y -loglevel error -f concat -safe 0 \
  -i "$work/concat-list.txt" -c copy "$work/concat-peer.mp4")
for mode in $(sized "simple ex" simple); do
  read -r ours_s ours_mb < <(concat_measure "$concat_bench" $mode "$work/concat-ours.mp4" "${inputs[@]}")
  read -r two_s two_mb < <(concat_measure "$concat_bench" $mode "$work/concat-two.mp4" "${inputs[@]:0:2}")
  report "concat-$mode" "$ours_s" "$peer_s"
  echo "concat-$mode peak RSS: ours 2 inputs ${two_mb} MB, 4 inputs ${ours_mb} MB; ffmpeg 4 inputs ${peer_mb} MB"
  rm -f "$work/concat-ours.mp4" "$work/concat-two.mp4"
done
rm -f "$work/concat-peer.mp4"
# MP4 inputs are probed from their index; a TS input is read until its streams are known.
[ -s "$media/concat-720p-1.ts" ] || {
  ffmpeg -hide_banner -loglevel error -y -i "${inputs[0]}" -c copy "$media/concat-part.ts" \
    && mv "$media/concat-part.ts" "$media/concat-720p-1.ts"
}
"$concat_bench" probe "${inputs[0]}" "$media/concat-720p-1.ts" | sed 's/^/concat-probe /'

# Trimming and probing: LosslessTrim of the middle half of an H.264/AAC MP4 (1280x720, 8 Mbit/s,
# about 300 MB, quick: 60 MB: the 2 GB the target names, scaled down so a run takes seconds) beside
# `ffmpeg -ss A -to B -i in -c copy`; and ParseMOOV on the same moov-at-end file beside
# `ffprobe -show_streams`. Wall seconds and peak RSS from /usr/bin/time, median of three runs;
# the quarter cut shows whether RSS grows with the piece. Input made once in $VARNHOLT_BENCH_MEDIA.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
trim_bench="$build/bench/bench_trim"
trim_in="$media/trim-720p-300mb.mp4"
# median wall seconds and peak RSS (MB) of three runs, as "SECONDS MB"
trim_measure() {
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/trim-m" "$@" >/dev/null 2>"$work/trim-err" \
      || { cat "$work/trim-err" >&2; return 1; }
    tail -n 1 "$work/trim-m"
  done | sort -n | sed -n 2p | awk '{ printf "%s %d\n", $1, $2 / 1024 }'
}

[ -s "$trim_in" ] || {
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 -c:v libx264 -preset ultrafast -g 50 \
    -b:v 8M -maxrate 8M -bufsize 16M -c:a aac -b:a 128k "$work/trim-30s.mp4" \
  && ffmpeg -hide_banner -loglevel error -y -stream_loop "$(sized 9 1)" -i "$work/trim-30s.mp4" -c copy "$media/trim-part.mp4" \
  && mv "$media/trim-part.mp4" "$trim_in"
  rm -f "$work/trim-30s.mp4"
}

cat "$trim_in" >/dev/null  # into the page cache for both sides
read -r sp spts ep inf outf a b < <("$trim_bench" range "$trim_in" 0.25 0.75)
read -r ours_s ours_mb < <(trim_measure "$trim_bench" lossless "$work/trim-ours.mp4" "$trim_in" "$sp" "$spts" "$ep" "$inf" "$outf")
read -r peer_s peer_mb < <(trim_measure ffmpeg -nostdin -y -loglevel error -ss "$a" -to "$b" -i "$trim_in" -c copy "$work/trim-peer.mp4")
report lossless-trim-300mb "$ours_s" "$peer_s"
echo "lossless-trim-300mb: $(stat -c %s "$work/trim-ours.mp4") bytes written (ffmpeg $(stat -c %s "$work/trim-peer.mp4"))"
read -r sp spts ep inf outf a b < <("$trim_bench" range "$trim_in" 0.25 0.5)
read -r q_s q_mb < <(trim_measure "$trim_bench" lossless "$work/trim-ours.mp4" "$trim_in" "$sp" "$spts" "$ep" "$inf" "$outf")
echo "lossless-trim-300mb peak RSS: ours half ${ours_mb} MB, quarter ${q_mb} MB (${q_s} s); ffmpeg half ${peer_mb} MB"
rm -f "$work/trim-ours.mp4" "$work/trim-peer.mp4"

read -r ours_s ours_mb < <(trim_measure "$trim_bench" moov "$trim_in")
read -r peer_s peer_mb < <(trim_measure ffprobe -v error -show_streams "$trim_in")
report parse-moov-300mb "$ours_s" "$peer_s"
echo "parse-moov-300mb peak RSS: ours ${ours_mb} MB, ffprobe ${peer_mb} MB"

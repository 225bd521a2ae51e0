# Nodewick's plain outputs through the in-process transcoder (bench_transcoder) beside
# `ffmpeg -i in <same options> out`: the MKV preset, the MP4 preset and the PNG sequence, from a
# 1280x720 25/s H.264 clip with 48 kHz AAC made once. Time: median of RUNS (default 3) each side;
# peak RSS (/usr/bin/time) at 30 s and 60 s of input. The PNG sequence reads the first 10 s only
# (250 pictures), so the case does not write gigabytes.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
for seconds in 10 30 60; do
  clip="$media/transcoder-720p-${seconds}s.mp4"
  [ -s "$clip" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" -c:v libx264 -preset veryfast -g 50 \
    -c:a aac -ac 2 "$clip"
done
median_of() {  # median seconds of one command over RUNS runs
  hyperfine --warmup 0 --runs "${RUNS:-3}" --style none --export-json "$work/t.json" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/t.json"
}
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
transcoder_case() {  # name clip output options
  local name=$1 clip=$2 out=$3 options=$4 ours peer
  rm -rf "$work/tc" && mkdir -p "$work/tc"
  ours=$(median_of --prepare "rm -rf $work/tc; mkdir -p $work/tc" \
    "$build/bench/bench_transcoder $clip $work/tc/$out '$options'")
  peer=$(median_of --prepare "rm -rf $work/tc; mkdir -p $work/tc" \
    "ffmpeg -nostdin -v error -y -i $clip $options $work/tc/$out")
  report "$name" "$ours" "$peer"
}
transcoder_case transcoder-mkv "$media/transcoder-720p-60s.mp4" out.mkv "-c:v ffv1 -c:a flac"
transcoder_case transcoder-mp4 "$media/transcoder-720p-60s.mp4" out.mp4 \
  "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -c:a libmp3lame -b:a 192k"
transcoder_case transcoder-png "$media/transcoder-720p-10s.mp4" "Frame%d.png" "-an -start_number 0"
for seconds in 30 60; do
  clip="$media/transcoder-720p-${seconds}s.mp4"
  ours=$(peak_kb "$build/bench/bench_transcoder" "$clip" "$work/rss.mkv" "-c:v ffv1 -c:a flac")
  peer=$(peak_kb ffmpeg -nostdin -v error -y -i "$clip" -c:v ffv1 -c:a flac "$work/rss.mkv")
  echo "transcoder-rss-${seconds}s     ours $((ours / 1024)) MB  peer $((peer / 1024)) MB (MKV preset, peak RSS)"
done
rm -rf "$work/tc" "$work/rss.mkv"

# Nodewick's "CSV (Frame Hashes)" output with MD5 through the execution dialog (bench_execute, from
# its show to its close) of a 10-minute 1280x720 H.264/AAC clip beside
# `ffmpeg -i in -f framehash -hash md5 - > out.txt`, with the peak resident memory of each side (ours:
# the larger of Nodewick and its ffmpeg).
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
minutes=$(sized 10 1)
clip="$media/reports-720p-${minutes}min.mp4"
[ -s "$clip" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$((minutes * 60))" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$((minutes * 60))" -c:v libx264 -preset ultrafast -g 50 \
  -c:a aac -ac 2 "$clip"
ours=$(RUNS=${RUNS:-3} WARMUP=0 time_of --prepare "rm -rf $work/rp; mkdir -p $work/rp" \
  "env QT_QPA_PLATFORM=offscreen $build/bench/bench_execute $clip $work/rp csv $build/bin")
peer=$(RUNS=${RUNS:-3} WARMUP=0 time_of "ffmpeg -nostdin -v error -y -i $clip -f framehash -hash md5 - > $work/framehash.txt")
report "reports-csv-${minutes}min" "$ours" "$peer"
rm -rf "$work/rp"; mkdir -p "$work/rp"
rss_mb() {  # peak resident memory of one run (the largest of the process and its children), MB
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>&1
  python3 -c 'import sys; print(round(int(open(sys.argv[1]).read().split()[-1])/1024))' "$work/rss"
}
echo "reports-csv peak RSS: ours $(rss_mb env QT_QPA_PLATFORM=offscreen "$build/bench/bench_execute" "$clip" "$work/rp" csv "$build/bin") MB," \
  "peer $(rss_mb sh -c "ffmpeg -nostdin -v error -y -i $clip -f framehash -hash md5 - > $work/framehash.txt") MB"
rm -rf "$work/rp" "$work/framehash.txt"


#!/usr/bin/env bash
# Runs each benchmark beside its peer command line on the same input, in the same run, and prints
# one line per benchmark: name, our time, the peer's time, and peer/ours (above 1 means faster).
# Usage: bench/run.sh [build folder, default build/release]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
"$root/tools/install-deps.sh"
if [ ! -x "$build/bench/bench_demux" ] || [ ! -x "$build/bench/bench_wave" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_paths bench_demux bench_wave
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# mean seconds of one command, from hyperfine's JSON export
time_of() {
  hyperfine --warmup "${warmup:-2}" --runs "${runs:-10}" --style none --export-json "$work/t.json" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/t.json"
}

report() {  # name ours peer
  python3 -c 'import sys; n,o,p=sys.argv[1],float(sys.argv[2]),float(sys.argv[3]); print(f"{n:<24} ours {o*1000:9.2f} ms  peer {p*1000:9.2f} ms  ratio {p/o:5.2f}")' "$@"
}

echo "benchmark                ours            peer            peer/ours"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=60 \
  -c:v libx264 -preset ultrafast "$work/clip.mkv"
ours=$(time_of "$build/bench/bench_demux $work/clip.mkv")
peer=$(time_of "ffmpeg -nostdin -loglevel error -i $work/clip.mkv -c copy -f null -")
report demux-packets "$ours" "$peer"

# The waveform strip (747 x 74) over 10 s, 10 min and 1 h of stereo s16le: ours is the median of
# 20 drawings in one process; showwavespic reads every sample, so it only shows the scale.
for seconds in 10 600 3600; do
  pcm="$work/wave$seconds.pcm"
  ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=441:duration=$seconds" -ac 2 -f s16le "$pcm"
  ours=$("$build/bench/bench_wave" "$pcm" 20 2>/dev/null | awk '{ print $1 / 1000 }')
  peer=$(runs=3 warmup=1 time_of "ffmpeg -nostdin -loglevel error -f s16le -ar 44100 -ac 2 -i $pcm -filter_complex showwavespic=s=747x74 -frames:v 1 -y $work/wave.png")
  report "wave-draw-${seconds}s" "$ours" "$peer"
  rm -f "$pcm"
done

echo
"$build/bench/bench_paths" --benchmark_min_time=0.2

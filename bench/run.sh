#!/usr/bin/env bash
# Runs each benchmark beside its peer command line on the same input, in the same run, and prints
# one line per benchmark: name, our time, the peer's time, and peer/ours (above 1 means faster).
# Usage: bench/run.sh [build folder, default build/release]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
"$root/tools/install-deps.sh"
if [ ! -x "$build/bench/bench_demux" ] || [ ! -x "$build/bench/bench_encoder" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_paths bench_demux bench_encoder
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# mean seconds of one command, from hyperfine's JSON export
time_of() {
  hyperfine --warmup "${WARMUP:-2}" --runs "${RUNS:-10}" --style none --export-json "$work/t.json" "$@" >/dev/null 2>&1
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

# Export of 1000 frames of 1280x720 packed RGB (100 distinct frames, looped), GOP 1, no B-frames.
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 100 \
  -f rawvideo -pix_fmt rgb24 "$work/in.rgb"
for codec in libx264 ffv1; do
  ext=mp4; [ "$codec" = ffv1 ] && ext=mkv
  ours=$(RUNS=3 WARMUP=0 time_of "$build/bench/bench_encoder $work/in.rgb $work/ours.$ext $codec 1000")
  peer=$(RUNS=3 WARMUP=0 time_of "ffmpeg -nostdin -y -loglevel error -stream_loop 9 -f rawvideo -pix_fmt rgb24 -s 1280x720 -r 25 -i $work/in.rgb -sws_flags bilinear -pix_fmt yuv420p -c:v $codec -g 1 -bf 0 -b:v 8M -maxrate 8M -bufsize 16M $work/peer.$ext")
  report "export-$codec" "$ours" "$peer"
done

echo
"$build/bench/bench_paths" --benchmark_min_time=0.2

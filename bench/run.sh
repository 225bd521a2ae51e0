#!/usr/bin/env bash
# Runs each benchmark beside its peer command line on the same input, in the same run, and prints
# one line per benchmark: name, our time, the peer's time, and peer/ours (above 1 means faster).
# Usage: bench/run.sh [build folder, default build/release]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
"$root/tools/install-deps.sh"
if [ ! -x "$build/bench/bench_demux" ] || [ ! -x "$build/bench/bench_encoder" ] || [ ! -x "$build/bench/bench_capture" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_paths bench_demux bench_encoder bench_capture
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

# Capture from a synthetic yuyv422 device paced in real time: CPU seconds per minute of capture
# beside ffmpeg converting the same graph to yuv422p, and the delay from packet read to callback.
capture_seconds=${CAPTURE_SECONDS:-60}
for size_rate in 720x576:25 1920x1080:30; do
  size=${size_rate%:*} rate=${size_rate#*:}
  graph="testsrc2=size=$size:rate=$rate,settb=AVTB,format=yuyv422,realtime"
  read -r _ ours_cpu _ pictures _ median _ p99 < <("$build/bench/bench_capture" "$graph" "$capture_seconds")
  peer_cpu=$(python3 -c 'import resource,subprocess,sys
subprocess.run(sys.argv[1:], check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' ffmpeg -nostdin -loglevel error -f lavfi -i "$graph" -t "$capture_seconds" \
    -pix_fmt yuv422p -f null -)
  python3 -c 'import sys
n, o, p, s, pics, med, p99 = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5], sys.argv[6], sys.argv[7]
print(f"{n:<24} ours {o*60/s:7.2f} cpu-s/min  peer {p*60/s:7.2f} cpu-s/min  ratio {p/o:5.2f}  {pics} pictures, read-to-callback median {med} ms, p99 {p99} ms")' \
    "capture-$size@$rate" "$ours_cpu" "$peer_cpu" "$capture_seconds" "$pictures" "$median" "$p99"
done

echo
"$build/bench/bench_paths" --benchmark_min_time=0.2

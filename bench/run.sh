#!/usr/bin/env bash
# Runs each benchmark beside its peer command line on the same input, in the same run, and prints
# one line per benchmark: name, our time, the peer's time, and peer/ours (above 1 means faster).
# Usage: bench/run.sh [build folder, default build/release]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
"$root/tools/install-deps.sh"
if [ ! -x "$build/bench/bench_demux" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_paths bench_demux
fi
cmake --build "$build" --target bench_png_records >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# mean seconds of one command, from hyperfine's JSON export
time_of() {
  hyperfine --warmup 2 --runs 10 --style none --export-json "$work/t.json" "$@" >/dev/null 2>&1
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


# PNG records of the preview recorder on busy frames: ours per record on one core beside ffmpeg's
# PNG encoder on one thread (ratio ffmpeg/ours, above 1 means faster), then a pool of two workers
# pinned to two cores, then a queue fed at 30 fps for 60 s on two cores.
echo
echo "PNG records (24 frames each; ffmpeg's time includes its start-up)"
for size in 1280x720 1920x1080; do
  w=${size%x*}; h=${size#*x}
  for src in mandelbrot cellauto; do
    frames="$work/${src}_$size.bgr"
    ffmpeg -hide_banner -loglevel error -f lavfi -i "$src=size=$size:rate=25" -ss 2 -frames:v 24 \
      -pix_fmt bgr24 -f rawvideo "$frames"
    one=$(taskset -c 0 "$build/bench/bench_png_records" "$frames" "$w" "$h" encode ours 1)
    two=$(taskset -c 0,1 "$build/bench/bench_png_records" "$frames" "$w" "$h" encode ours 2)
    peer=$(time_of "taskset -c 0 ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt bgr24 -s $size -i $frames -c:v png -threads 1 -f null -")
    python3 -c 'import sys
name, one, two, peer = sys.argv[1], sys.argv[2].split(), sys.argv[3].split(), float(sys.argv[4]) / 24 * 1000
print(f"png {name:<22} 1 thread {float(one[5]):7.1f} ms/record  ffmpeg {peer:7.1f} ms/record  ratio {peer / float(one[5]):5.2f}"
      f"  2 threads {float(two[3]):6.1f} records/s  {float(one[7]) / 1e6:5.2f} MB/record")' "$src-$size" "$one" "$two" "$peer"
  done
  taskset -c 0,1 "$build/bench/bench_png_records" "$work/mandelbrot_$size.bgr" "$w" "$h" feed 30 60 2
done

echo
"$build/bench/bench_paths" --benchmark_min_time=0.2

#!/usr/bin/env bash
# Runs each benchmark beside its peer command line on the same input, in the same run, and prints
# one line per benchmark: name, our time, the peer's time, and peer/ours (above 1 means faster).
# Usage: bench/run.sh [build folder, default build/release]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
"$root/tools/install-deps.sh"
if [ ! -x "$build/bench/bench_demux" ] || [ ! -x "$build/bench/bench_yuvhandler" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_paths bench_demux bench_yuvhandler
fi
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

# Frame handler: 250 pictures of 1080p yuv420p testsrc2 in one raw file; ffmpeg single-threaded.
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 \
  -pix_fmt yuv420p -f rawvideo "$work/in.yuv"
ffmpeg -hide_banner -loglevel error -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i "$work/in.yuv" \
  -vf extractplanes=y -f rawvideo "$work/luma.gray"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 250 \
  -pix_fmt yuv420p -f rawvideo "$work/sd.yuv"
peer_in="ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -f rawvideo -s 1920x1080 -pix_fmt yuv420p -i $work/in.yuv"
yuv() {  # name, our operation, file, size, peer arguments after the input
  local name=$1 op=$2 file=$3 size=$4
  shift 4
  ours=$(time_of "$build/bench/bench_yuvhandler $op $file ${size/x/ }")
  peer=$(time_of "$*")
  report "$name" "$ours" "$peer"
}
yuv yuv-bgr24-plain bgr "$work/in.yuv" 1920x1080 "$peer_in -pix_fmt bgr24 -sws_flags fast_bilinear -f null -"
yuv yuv-bgr24-adjust adjust "$work/in.yuv" 1920x1080 \
  "$peer_in -sws_flags fast_bilinear -vf hflip,transpose=clock,format=bgr24 -f null -"
yuv yuv-hflip hflip "$work/in.yuv" 1920x1080 "$peer_in -vf hflip -f null -"
yuv yuv-rotate90 rotate90 "$work/in.yuv" 1920x1080 "$peer_in -vf transpose=clock -f null -"
yuv yuv-crop crop "$work/in.yuv" 1920x1080 "$peer_in -vf crop=1280:720:100:100 -f rawvideo -y /dev/null"
yuv yuv-resize resize "$work/in.yuv" 1920x1080 "$peer_in -vf scale=640:360:flags=lanczos -f null -"
yuv yuv-letterbox letterbox "$work/sd.yuv" 720x576 \
  "ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -f rawvideo -s 720x576 -pix_fmt yuv420p -i $work/sd.yuv -vf scale=1350:1080:flags=lanczos,pad=1920:1080:285:0 -f null -"
yuv yuv-scene scene "$work/luma.gray" 1920x1080 \
  "ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -f rawvideo -s 1920x1080 -pix_fmt gray -i $work/luma.gray -vf \"select='gte(scene,0)'\" -f null -"

echo
"$build/bench/bench_paths" --benchmark_min_time=0.2

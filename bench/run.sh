#!/usr/bin/env bash
# Runs each benchmark beside its peer command line on the same input, in the same run, and prints
# one line per benchmark: name, our time, the peer's time, and peer/ours (above 1 means faster).
# Usage: bench/run.sh [build folder, default build/release]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
"$root/tools/install-deps.sh"
if [ ! -x "$build/bench/bench_demux" ] || [ ! -x "$build/bench/bench_encoder" ] || [ ! -x "$build/bench/bench_transcode" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_paths bench_demux bench_encoder bench_transcode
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

# Whole-recording transcode: 600 frames of 1920x1080 bottom-up BGR24 (50 distinct, looped) served
# from memory, against the command line reading the same frames from /dev/shm; all cores and two.
shm=$(mktemp -d /dev/shm/varnholt-bench.XXXXXX)
trap 'rm -rf "$work" "$shm"' EXIT
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 50 -vf vflip \
  -f rawvideo -pix_fmt bgr24 "$shm/in.bgr"
common="-g 15 -bf 0 -b:v 8M -maxrate 8M -bufsize 16M"
for cores in all 0,1; do
  pin=""; [ "$cores" != all ] && pin="taskset -c $cores"
  for spec in "h264 mp4 libx264 yuv420p -preset,medium,-crf,18" "ffv1 mkv ffv1 yuv420p" \
              "utvideo avi utvideo yuv422p" "qtrle mov qtrle rgb24"; do
    read -r codec ext peer pixfmt extra <<<"$spec"
    extra=${extra//,/ }
    ours=$(RUNS=1 WARMUP=0 time_of "$pin $build/bench/bench_transcode frames $shm/in.bgr $work/ours.$ext $ext $codec 1920 1080 600")
    peercmd="$pin ffmpeg -nostdin -y -loglevel error -stream_loop 11 -f rawvideo -pix_fmt bgr24 -s 1920x1080 -r 25 -i $shm/in.bgr -vf vflip -sws_flags bilinear -pix_fmt $pixfmt -c:v $peer $extra $common $work/peer.$ext"
    peer=$(RUNS=1 WARMUP=0 time_of "$peercmd")
    report "encodeframes-$codec-$cores" "$ours" "$peer"
  done
done

# EncodeFramesNoPTSCalc: 2500 frames of 720x576 yuv422p (100 distinct, looped) with 44.1 kHz stereo.
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 100 \
  -f rawvideo -pix_fmt yuv422p "$shm/in.yuv"
ffmpeg -hide_banner -loglevel error -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=100 -ac 2 \
  -f s16le "$shm/in.pcm"
for spec in "mp4 h264 aac libx264 yuv420p -preset,medium,-crf,18,-b:a,192k" "mkv ffv1 pcm_s16le ffv1 yuv422p" \
            "avi utvideo pcm_s16le utvideo yuv422p"; do
  read -r ext codec acodec peer pixfmt extra <<<"$spec"
  extra=${extra//,/ }
  ours=$(RUNS=1 WARMUP=0 time_of "$build/bench/bench_transcode nopts $shm/in.yuv $shm/in.pcm $work/ours.$ext $ext $codec $acodec 720 576 2500")
  peercmd="ffmpeg -nostdin -y -loglevel error -stream_loop 24 -f rawvideo -pix_fmt yuv422p -s 720x576 -r 25 -i $shm/in.yuv -f s16le -ar 44100 -ac 2 -i $shm/in.pcm -c:v $peer $extra -g 15 -bf 0 -pix_fmt $pixfmt -c:a $acodec $work/peer.$ext"
  peer=$(RUNS=1 WARMUP=0 time_of "$peercmd")
  report "nopts-$ext-$codec" "$ours" "$peer"
done

echo
"$build/bench/bench_paths" --benchmark_min_time=0.2

# Inputs and measurements shared by the remuxer's copy and audio benchmarks (bench/cases/8[2-8]-*).
# Sourced by each of those case files; the inputs are made once and kept in $VARNHOLT_BENCH_MEDIA.
# The clip is 1280x720 H.264 (ultrafast) with 48 kHz stereo AAC, REMUX_JOBS_MINUTES long (default
# 5, about 250 MB), and a one-minute cut of it to show whether peak memory grows with the length.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
rj_bench="$build/bench/bench_remux_jobs"
rj_minutes=${REMUX_JOBS_MINUTES:-5}
rj_long="rj-${rj_minutes}m"
rj_short="rj-1m"

rj_make() {  # file, ffmpeg arguments...: made once
  local file=$1; shift
  [ -s "$file" ] && return 0
  local part="${file%.*}.part.${file##*.}"
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$part" && mv "$part" "$file"
}

rj_make "$media/$rj_long.mp4" -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$((rj_minutes * 60))" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$((rj_minutes * 60))" \
  -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2
rj_make "$media/$rj_short.mp4" -i "$media/$rj_long.mp4" -t 60 -c copy
for clip in "$rj_long" "$rj_short"; do
  rj_make "$media/$clip-v.mp4" -i "$media/$clip.mp4" -map 0:v -c copy
  rj_make "$media/$clip-a.m4a" -i "$media/$clip.mp4" -map 0:a -c copy
  rj_make "$media/$clip.mkv" -i "$media/$clip.mp4" -c copy
done
rj_make "$media/$rj_long.wav" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$((rj_minutes * 60))" \
  -ac 2 -c:a pcm_s16le

# peak RSS (MB) of one run
rj_rss() {
  /usr/bin/time -f "%M" -o "$work/rj-rss" "$@" >/dev/null 2>"$work/rj-err" || { cat "$work/rj-err" >&2; return 1; }
  python3 -c 'import sys; print(round(int(open(sys.argv[1]).read().split()[-1])/1024))' "$work/rj-rss"
}

# name, our command, the peer's command (strings for hyperfine): times, ratio and peak RSS
rj_compare() {
  local name=$1 ours_cmd=$2 peer_cmd=$3 ours peer ours_mb peer_mb
  ours=$(RUNS=${RUNS:-3} WARMUP=${WARMUP:-1} time_of "$ours_cmd")
  peer=$(RUNS=${RUNS:-3} WARMUP=${WARMUP:-1} time_of "$peer_cmd")
  # shellcheck disable=SC2086
  ours_mb=$(rj_rss $ours_cmd)
  # shellcheck disable=SC2086
  peer_mb=$(rj_rss $peer_cmd)
  report "$name" "$ours" "$peer"
  echo "$name peak RSS: ours ${ours_mb} MB, ffmpeg ${peer_mb} MB"
}

# Probing 100 small clips as a dropped folder of videos: our ProbeMediaFile (open, information text,
# first picture) in one process beside a shell loop of ffprobe and a one-frame ffmpeg decode per
# file. Five kinds of 2 s 640x360 clip (H.264/AAC MP4, H.264/FLAC MKV, MPEG-4/MP3 AVI, HEVC/AAC MOV,
# raw H.264), twenty copies of each, made once and kept in $VARNHOLT_BENCH_MEDIA.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
probe_dir="$media/probe-100"
if [ "$(find "$probe_dir" -type f 2>/dev/null | wc -l)" -ne 100 ]; then
  rm -rf "$probe_dir"
  mkdir -p "$probe_dir"
  kinds=("mp4:-c:v libx264 -c:a aac" "mkv:-c:v libx264 -c:a flac" "avi:-c:v mpeg4 -c:a libmp3lame"
         "mov:-c:v libx265 -x265-params log-level=error -c:a aac" "h264:-c:v libx264 -an")
  for kind in "${kinds[@]}"; do
    ext=${kind%%:*}
    # shellcheck disable=SC2086
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=2 \
      -f lavfi -i sine=duration=2 ${kind#*:} "$work/probe-kind.$ext"
    for n in $(seq -w 1 20); do cp "$work/probe-kind.$ext" "$probe_dir/clip-$ext-$n.$ext"; done
  done
fi
probe_files=$(find "$probe_dir" -type f | sort | tr '\n' ' ')
cat $probe_files > /dev/null
ours=$(RUNS=5 WARMUP=1 time_of "$build/bench/bench_probe $probe_files")
peer=$(RUNS=3 WARMUP=1 time_of "bash -c 'for f in $probe_files; do ffprobe -v error \$f; ffmpeg -nostdin -v error -i \$f -frames:v 1 -f null -; done'")
report probe-100-clips "$ours" "$peer"

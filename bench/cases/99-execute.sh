# Nodewick's Execute of one 60 s 1280x720 source with "PNG (Sequential)" (bench_execute: the
# execution dialog from its show to its close, the earlier run's frames removed first) beside
# `ffmpeg -i in -an -start_number 0 Frame%d.png`. The clip is the transcoder case's; each side
# writes its 1500 frames into a folder emptied before each run.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
clip="$media/transcoder-720p-60s.mp4"
[ -s "$clip" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=60" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" -c:v libx264 -preset veryfast -g 50 \
  -c:a aac -ac 2 "$clip"
ours=$(RUNS=${RUNS:-3} WARMUP=0 time_of --prepare "rm -rf $work/ex; mkdir -p $work/ex" \
  "env QT_QPA_PLATFORM=offscreen $build/bench/bench_execute $clip $work/ex")
peer=$(RUNS=${RUNS:-3} WARMUP=0 time_of --prepare "rm -rf $work/ex; mkdir -p $work/ex" \
  "ffmpeg -nostdin -v error -y -i $clip -an -start_number 0 $work/ex/Frame%d.png")
report execute-png-60s "$ours" "$peer"
rm -rf "$work/ex"

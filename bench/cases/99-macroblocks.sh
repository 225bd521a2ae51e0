# The macroblock view of a 60 s 1280x720 H.264 clip (the transcoder case's) with types and
# vectors, by the view program "mb_ffmpeg/ffmpeg" as the execution runs it, beside the ffmpeg
# program drawing the vectors alone: `ffmpeg -flags2 +export_mvs -i in -vf codecview=mv=pf+bf+bb
# -c:v ffv1 out.mkv`. The type report needs one decoding thread, which the peer does not have.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
clip="$media/transcoder-720p-60s.mp4"
[ -s "$clip" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=60" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" -c:v libx264 -preset veryfast -g 50 \
  -c:a aac -ac 2 "$clip"
ours=$(RUNS=${RUNS:-3} WARMUP=0 time_of \
  "$build/bin/mb_ffmpeg/ffmpeg -debug vis_mb_type -flags2 +export_mvs -i $clip -vf codecview=mv=pf+bf+bb -c:v ffv1 -y $work/mb.mkv")
peer=$(RUNS=${RUNS:-3} WARMUP=0 time_of \
  "ffmpeg -nostdin -v error -flags2 +export_mvs -i $clip -vf codecview=mv=pf+bf+bb -c:v ffv1 -y $work/mb.mkv")
report macroblock-view-60s "$ours" "$peer"
rm -f "$work/mb.mkv"

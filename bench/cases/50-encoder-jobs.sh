# The encoder's whole-file jobs. Inputs are made once and kept in $VARNHOLT_BENCH_MEDIA (default:
# bench-media in the build folder); the "one hour" inputs of the targets are scaled down so the run
# takes minutes (see bench/README.md).
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
make_once() {  # file, ffmpeg arguments...
  local file=$1; shift
  [ -s "$file" ] && return 0
  local part="${file%.*}.part.${file##*.}"
  ffmpeg -hide_banner -loglevel error -y "$@" "$part" && mv "$part" "$file"
}
# mean user+system CPU seconds of three runs
cpu_of() {
  local total=0
  for _ in 1 2 3; do
    /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >/dev/null 2>&1
    total=$(python3 -c 'import sys; u,s=open(sys.argv[1]).read().split()[-2:]; print(float(sys.argv[2])+float(u)+float(s))' "$work/cpu" "$total")
  done
  python3 -c 'import sys; print(float(sys.argv[1])/3)' "$total"
}
peak_rss_mb() {  # peak resident memory of one run, MB
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>&1
  python3 -c 'import sys; print(round(int(open(sys.argv[1]).read().split()[-1])/1024))' "$work/rss"
}

# About 290 MB (quick: 41 MB) of 720x576 MJPEG with PCM. The packets are served from memory: ours is the time of
# the re-wrap alone, as bench_jobs prints it (mean of three runs).
make_once "$media/rewrap-in.mkv" -f lavfi -i testsrc2=size=720x576:rate=25:duration=$(sized 210 30) \
  -f lavfi -i sine=sample_rate=48000:duration=$(sized 210 30) -c:v mjpeg -q:v 2 -pix_fmt yuvj422p -c:a pcm_s16le -ac 2
ours=$(for _ in 1 2 3; do "$build/bench/bench_jobs" rewrap "$media/rewrap-in.mkv" "$work/rewrap.mkv"; done \
  | python3 -c 'import sys; v=[float(x) for x in sys.stdin]; print(sum(v)/len(v))')
peer=$(RUNS=3 WARMUP=1 time_of "ffmpeg -nostdin -y -loglevel error -i $media/rewrap-in.mkv -map 0 -c copy $work/rewrap-peer.mkv")
report rewrap-mjpeg-pcm "$ours" "$peer"
[ -n "$quick" ] && return

make_once "$media/merge-v.mp4" -f lavfi -i testsrc2=size=1280x720:rate=25:duration=300 -c:v libx264 -preset ultrafast -g 50
make_once "$media/merge-a.m4a" -f lavfi -i sine=sample_rate=44100:duration=300 -c:a aac -ac 2
ours=$(RUNS=5 time_of "$build/bench/bench_jobs merge $media/merge-v.mp4 $media/merge-a.m4a $work/merge.mp4")
peer=$(RUNS=5 time_of "ffmpeg -nostdin -y -loglevel error -i $media/merge-v.mp4 -i $media/merge-a.m4a -map 0:v -map 1:a -c copy $work/merge-peer.mp4")
report merge-copy-mp4 "$ours" "$peer"

for minutes in 1 5; do
  make_once "$media/vp9-$minutes.webm" -f lavfi -i testsrc2=size=320x240:rate=25:duration=$((minutes * 60)) \
    -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 50
  make_once "$media/aac22-$minutes.m4a" -f lavfi -i sine=sample_rate=22050:duration=$((minutes * 60)) -c:a aac -ac 2
done
ours=$(RUNS=3 WARMUP=0 time_of "$build/bench/bench_jobs merge $media/vp9-5.webm $media/aac22-5.m4a $work/merge.webm")
peer=$(RUNS=3 WARMUP=0 time_of "ffmpeg -nostdin -y -loglevel error -i $media/vp9-5.webm -i $media/aac22-5.m4a -map 0:v -map 1:a -c:v copy -c:a libopus -b:a 192k $work/merge-peer.webm")
report merge-webm-opus "$ours" "$peer"
rss1=$(peak_rss_mb "$build/bench/bench_jobs" merge "$media/vp9-1.webm" "$media/aac22-1.m4a" "$work/rss1.webm")
rss5=$(peak_rss_mb "$build/bench/bench_jobs" merge "$media/vp9-5.webm" "$media/aac22-5.m4a" "$work/rss5.webm")
echo "merge-webm-opus peak RSS: 1 min ${rss1} MB, 5 min ${rss5} MB"

make_once "$media/pcm-600s.wav" -f lavfi -i sine=sample_rate=48000:duration=600 -ac 2 -c:a pcm_s16le
[ -s "$media/pcm-600s.raw" ] || ffmpeg -hide_banner -loglevel error -i "$media/pcm-600s.wav" -f s16le "$media/pcm-600s.raw"
cpu_report() {  # name ours peer (CPU seconds)
  python3 -c 'import sys; n,o,p=sys.argv[1],float(sys.argv[2]),float(sys.argv[3]); print(f"{n:<24} ours {o:9.2f} s   peer {p:9.2f} s   ratio {p/o:5.2f}  (CPU)")' "$@"
}
ours=$(cpu_of "$build/bench/bench_jobs" pcm "$media/pcm-600s.raw" "$work/pcm.mp3" mp3)
peer=$(cpu_of ffmpeg -nostdin -y -loglevel error -f s16le -ar 48000 -ac 2 -i "$media/pcm-600s.raw" -c:a libmp3lame -b:a 192k "$work/pcm-peer.mp3")
cpu_report pcm-mp3 "$ours" "$peer"
ours=$(cpu_of "$build/bench/bench_jobs" pcm "$media/pcm-600s.raw" "$work/pcm.flac" flac)
peer=$(cpu_of ffmpeg -nostdin -y -loglevel error -f s16le -ar 48000 -ac 2 -i "$media/pcm-600s.raw" -c:a flac -compression_level 5 "$work/pcm-peer.flac")
cpu_report pcm-flac "$ours" "$peer"

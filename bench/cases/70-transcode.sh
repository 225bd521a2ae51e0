# Whole-recording transcode: 600 frames of 1920x1080 bottom-up BGR24 (50 distinct, looped) served
# from memory, against the command line reading the same frames from /dev/shm; all cores and two
# (quick: 150 frames on all cores, 500 frames in the second part).
tc_frames=$(sized 600 150) np_frames=$(sized 2500 500)
shm=$(mktemp -d /dev/shm/varnholt-bench.XXXXXX)
trap 'rm -rf "$work" "$shm"' EXIT
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 50 -vf vflip \
  -f rawvideo -pix_fmt bgr24 "$shm/in.bgr"
common="-g 15 -bf 0 -b:v 8M -maxrate 8M -bufsize 16M"
for cores in $(sized "all 0,1" all); do
  pin=""; [ "$cores" != all ] && pin="taskset -c $cores"
  for job in "h264 mp4 libx264 yuv420p -preset,medium,-crf,18" "ffv1 mkv ffv1 yuv420p" \
              "utvideo avi utvideo yuv422p" "qtrle mov qtrle rgb24"; do
    read -r codec ext peer pixfmt extra <<<"$job"
    extra=${extra//,/ }
    ours=$(RUNS=1 WARMUP=0 time_of "$pin $build/bench/bench_transcode frames $shm/in.bgr $work/ours.$ext $ext $codec 1920 1080 $tc_frames")
    peercmd="$pin ffmpeg -nostdin -y -loglevel error -stream_loop $((tc_frames / 50 - 1)) -f rawvideo -pix_fmt bgr24 -s 1920x1080 -r 25 -i $shm/in.bgr -vf vflip -sws_flags bilinear -pix_fmt $pixfmt -c:v $peer $extra $common $work/peer.$ext"
    peer=$(RUNS=1 WARMUP=0 time_of "$peercmd")
    report "encodeframes-$codec-$cores" "$ours" "$peer"
  done
done

# EncodeFramesNoPTSCalc: 2500 frames of 720x576 yuv422p (100 distinct, looped) with 44.1 kHz stereo.
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 100 \
  -f rawvideo -pix_fmt yuv422p "$shm/in.yuv"
ffmpeg -hide_banner -loglevel error -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=$((np_frames / 25)) -ac 2 \
  -f s16le "$shm/in.pcm"
for job in "mp4 h264 aac libx264 yuv420p -preset,medium,-crf,18,-b:a,192k" "mkv ffv1 pcm_s16le ffv1 yuv422p" \
            "avi utvideo pcm_s16le utvideo yuv422p"; do
  read -r ext codec acodec peer pixfmt extra <<<"$job"
  extra=${extra//,/ }
  ours=$(RUNS=1 WARMUP=0 time_of "$build/bench/bench_transcode nopts $shm/in.yuv $shm/in.pcm $work/ours.$ext $ext $codec $acodec 720 576 $np_frames")
  peercmd="ffmpeg -nostdin -y -loglevel error -stream_loop $((np_frames / 100 - 1)) -f rawvideo -pix_fmt yuv422p -s 720x576 -r 25 -i $shm/in.yuv -f s16le -ar 44100 -ac 2 -i $shm/in.pcm -c:v $peer $extra -g 15 -bf 0 -pix_fmt $pixfmt -c:a $acodec $work/peer.$ext"
  peer=$(RUNS=1 WARMUP=0 time_of "$peercmd")
  report "nopts-$ext-$codec" "$ours" "$peer"
done

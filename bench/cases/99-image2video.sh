# Nodewick's Image2Video renderer: 1000 PNG images of 1920x1080 (testsrc2, made once) to one FFV1
# MKV clip (bench_image2video, the execution's MKV step) beside
# `ffmpeg -framerate 25 -i %d.png -c:v ffv1 out.mkv` (quick: 100 images).
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
i2v_count=$(sized 1000 100)
i2v_folder="$media/image2video-1080p-$i2v_count"
if [ ! -s "$i2v_folder/$i2v_count.png" ]; then
  mkdir -p "$i2v_folder"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v "$i2v_count" \
    -start_number 1 "$i2v_folder/%d.png"
fi
ours=$(RUNS=${RUNS:-3} WARMUP=0 time_of --prepare "rm -rf $work/i2v; mkdir -p $work/i2v" \
  "$build/bench/bench_image2video $i2v_folder $work/i2v 1920x1080")
peer=$(RUNS=${RUNS:-3} WARMUP=0 time_of --prepare "rm -rf $work/i2v; mkdir -p $work/i2v" \
  "ffmpeg -nostdin -v error -y -framerate 25 -i $i2v_folder/%d.png -c:v ffv1 $work/i2v/out.mkv")
report image2video-1080p "$ours" "$peer"
rm -rf "$work/i2v"

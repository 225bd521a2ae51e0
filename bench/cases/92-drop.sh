# A folder of 20,000 small PNGs in 200 subfolders dropped on Nodewick's source list: the listing,
# the image test, the name sort and the first frame (bench_drop) beside `find DIR -type f | sort -V`.
# The pictures are copies of one 16x16 PNG, made once and kept in $VARNHOLT_BENCH_MEDIA.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
drop_dir="$media/drop-20000"
if [ "$(find "$drop_dir" -type f 2>/dev/null | wc -l)" -ne 20000 ]; then
  rm -rf "$drop_dir"
  mkdir -p "$drop_dir"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=16x16 -frames:v 1 "$work/drop.png"
  for folder in $(seq 1 200); do
    mkdir -p "$drop_dir/part $folder"
    for n in $(seq 1 100); do cp "$work/drop.png" "$drop_dir/part $folder/frame $n.png"; done
  done
fi
ours=$(RUNS=5 WARMUP=1 time_of "$build/bench/bench_drop '$drop_dir'")
peer=$(RUNS=5 WARMUP=1 time_of "bash -c \"find '$drop_dir' -type f | sort -V > /dev/null\"")
report drop-20000-pngs "$ours" "$peer"

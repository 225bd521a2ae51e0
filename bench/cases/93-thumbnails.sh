# The image-to-video dialog's thumbnails of 2000 1920x1080 JPEGs (made once by ffmpeg and kept in
# $VARNHOLT_BENCH_MEDIA): our grid's time to the first screenful and to every thumbnail (median of
# 3 runs, offscreen), beside ffmpeg scaling the same pictures to 320 wide PNGs (median of 3).
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
thumb_count=$(sized 2000 200)
thumb_dir="$media/jpeg-1080p-$thumb_count"
if [ "$(find "$thumb_dir" -name '*.jpg' 2>/dev/null | wc -l)" -ne "$thumb_count" ]; then
  rm -rf "$thumb_dir"
  mkdir -p "$thumb_dir"
  ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v "$thumb_count" \
    -q:v 3 "$thumb_dir/%04d.jpg"
fi
cat "$thumb_dir"/*.jpg > /dev/null
firsts=() alls=()
for _ in 1 2 3; do
  read -r first all < <(QT_QPA_PLATFORM=offscreen "$build/bench/bench_thumbnails" "$thumb_dir" 2>/dev/null)
  firsts+=("$first") alls+=("$all")
done
median_ms() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
mkdir -p "$work/thumbs"
peer=$(RUNS=3 WARMUP=0 time_of "ffmpeg -nostdin -loglevel error -y -i $thumb_dir/%04d.jpg -vf scale=320:-1 $work/thumbs/%04d.png")
rm -rf "$work/thumbs"
report thumbnails-all "$(python3 -c "import sys; print(int(sys.argv[1]) / 1000)" "$(median_ms "${alls[@]}")")" "$peer"
echo "thumbnails-first-screenful $(median_ms "${firsts[@]}") ms (runs: ${firsts[*]}; all: ${alls[*]} ms)"

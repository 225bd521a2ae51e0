# The deinterlace preview: RenderFields of each method on a 720x480 and a 1920x1080 testsrc2 frame
# in memory (bench_render_fields, Google Benchmark, median of its repetitions) beside
# `ffmpeg -i frame.bmp -vf "<the method's chain>" -frames:v 2 -f null -` timed by hyperfine. The
# dialog runs it on the main thread on every list change: aim under 50 ms at 1920x1080.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
render_methods=(
  "bwdifm|bwdif=mode=send_field:parity=tff"
  "yadif|yadif=mode=send_field:parity=tff"
  "neighbor|setfield=tff,separatefields,scale=iw:ih*2:flags=neighbor"
  "bilinear|setfield=tff,separatefields,scale=iw:ih*2:flags=bilinear"
  "bicubic|setfield=tff,separatefields,scale=iw:ih*2:flags=bicubic"
  "blend|setfield=tff,separatefields,tblend=all_mode=average,select='not(mod(n,2))',scale=iw:ih*2"
)
for size in $(sized "720x480 1920x1080" "720x480"); do
  frame="$media/deinterlace-frame-$size.bmp"
  [ -f "$frame" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$size" -frames:v 1 \
    -pix_fmt bgr24 "$frame"
  for entry in "${render_methods[@]}"; do
    word=${entry%%|*}
    chain=${entry#*|}
    "$build/bench/bench_render_fields" "$frame" "$word" --benchmark_repetitions="${RUNS:-5}" \
      --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/rf.json" 2>/dev/null
    ours=$(python3 -c 'import json,sys; b=[x for x in json.load(open(sys.argv[1]))["benchmarks"] if x.get("aggregate_name")=="median"][0]; print(b["real_time"]/1000)' "$work/rf.json")
    peer=$(time_of "ffmpeg -nostdin -v error -i $frame -vf \"$chain\" -frames:v 2 -f null -")
    report "fields-$size-$word" "$ours" "$peer"
  done
done

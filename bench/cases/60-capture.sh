# Capture from a synthetic yuyv422 device paced in real time: CPU seconds per minute of capture
# beside ffmpeg converting the same graph to yuv422p, and the delay from packet read to callback.
capture_seconds=${CAPTURE_SECONDS:-60}
for size_rate in $(sized "720x576:25 1920x1080:30" 720x576:25); do
  size=${size_rate%:*} rate=${size_rate#*:}
  graph="testsrc2=size=$size:rate=$rate,settb=AVTB,format=yuyv422,realtime"
  read -r _ ours_cpu _ pictures _ median _ p99 < <("$build/bench/bench_capture" "$graph" "$capture_seconds")
  peer_cpu=$(python3 -c 'import resource,subprocess,sys
subprocess.run(sys.argv[1:], check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' ffmpeg -nostdin -loglevel error -f lavfi -i "$graph" -t "$capture_seconds" \
    -pix_fmt yuv422p -f null -)
  python3 -c 'import sys
n, o, p, s, pics, med, p99 = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5], sys.argv[6], sys.argv[7]
print(f"{n:<24} ours {o*60/s:7.2f} cpu-s/min  peer {p*60/s:7.2f} cpu-s/min  ratio {p/o:5.2f}  {pics} pictures, read-to-callback median {med} ms, p99 {p99} ms")' \
    "capture-$size@$rate" "$ours_cpu" "$peer_cpu" "$capture_seconds" "$pictures" "$median" "$p99"
done

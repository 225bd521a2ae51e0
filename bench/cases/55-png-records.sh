# PNG records of the preview recorder on busy frames: ours per record on one core beside ffmpeg's
# PNG encoder on one thread (ratio ffmpeg/ours, above 1 means faster), then a pool of two workers
# pinned to two cores, then a recording queue fed at 30 fps for 60 s on two cores (quick: 720p
# mandelbrot only, no queue).
echo
echo "PNG records (24 frames each; ffmpeg's time includes its start-up)"
for size in $(sized "1280x720 1920x1080" 1280x720); do
  w=${size%x*}; h=${size#*x}
  for src in $(sized "mandelbrot cellauto" mandelbrot); do
    frames="$work/${src}_$size.bgr"
    ffmpeg -hide_banner -loglevel error -f lavfi -i "$src=size=$size:rate=25" -ss 2 -frames:v 24 \
      -pix_fmt bgr24 -f rawvideo "$frames"
    one=$(taskset -c 0 "$build/bench/bench_png_records" "$frames" "$w" "$h" encode ours 1)
    two=$(taskset -c 0,1 "$build/bench/bench_png_records" "$frames" "$w" "$h" encode ours 2)
    peer=$(time_of "taskset -c 0 ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt bgr24 -s $size -i $frames -c:v png -threads 1 -f null -")
    python3 -c 'import sys
name, one, two, peer = sys.argv[1], sys.argv[2].split(), sys.argv[3].split(), float(sys.argv[4]) / 24 * 1000
print(f"png {name:<22} 1 thread {float(one[5]):7.1f} ms/record  ffmpeg {peer:7.1f} ms/record  ratio {peer / float(one[5]):5.2f}"
      f"  2 threads {float(two[3]):6.1f} records/s  {float(one[7]) / 1e6:5.2f} MB/record")' "$src-$size" "$one" "$two" "$peer"
  done
  [ -n "$quick" ] || taskset -c 0,1 "$build/bench/bench_png_records" "$work/mandelbrot_$size.bgr" "$w" "$h" feed 30 60 2
done

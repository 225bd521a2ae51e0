# The compressed-YUV forms on one 1080p testsrc2 picture beside python3's zlib (the same library,
# default level) and the lz4 command line on the same raw file. Neither form is real-time.
echo
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 \
  -pix_fmt yuv420p -f rawvideo "$work/picture.yuv"
"$build/bench/bench_yuv_compress" "$work/picture.yuv" 1920 1080 5 | tee "$work/yuv.txt"
zlib_ours=$(awk '/^yuv-zlib/ {print $2}' "$work/yuv.txt")
# timed inside python, so that its start-up does not count
peer=$(python3 -c "import time, zlib; d = open('$work/picture.yuv', 'rb').read(); t = time.perf_counter(); [zlib.compress(d) for _ in range(5)]; print((time.perf_counter() - t) / 5)")
report yuv-zlib "$zlib_ours" "$peer"
peer=$(time_of "lz4 -1 -q -f $work/picture.yuv $work/picture.lz4")
python3 -c "import os; print('lz4 -1 ratio %.2f' % (os.path.getsize('$work/picture.yuv') / os.path.getsize('$work/picture.lz4')))"
report yuv-ucl-vs-lz4 "$(awk '/^yuv-ucl/ {print $2}' "$work/yuv.txt")" "$peer"

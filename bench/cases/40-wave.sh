# The waveform strip (747 x 74) over 10 s, 10 min and 1 h of stereo s16le: ours is the median of
# 20 drawings in one process; showwavespic reads every sample, so it only shows the scale.
for seconds in $(sized "10 600 3600" 600); do
  pcm="$work/wave$seconds.pcm"
  ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=441:duration=$seconds" -ac 2 -f s16le "$pcm"
  ours=$("$build/bench/bench_wave" "$pcm" 20 2>/dev/null | awk '{ print $1 / 1000 }')
  peer=$(RUNS=3 WARMUP=1 time_of "ffmpeg -nostdin -loglevel error -f s16le -ar 44100 -ac 2 -i $pcm -filter_complex showwavespic=s=747x74 -frames:v 1 -y $work/wave.png")
  report "wave-draw-${seconds}s" "$ours" "$peer"
  rm -f "$pcm"
done

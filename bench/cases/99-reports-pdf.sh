# Nodewick's "PDF (Stream Hashes)" output with the four file digests through the execution dialog
# (bench_execute, from its show to its close) of a 1 GB file (PCM in WAV, in the page cache) beside
# md5sum, sha1sum, sha256sum and sha512sum run one after another.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
big="$media/reports-1g.wav"
[ -s "$big" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=96000" -ac 8 \
  -c:a pcm_s32le -t "$(sized 350 90)" "$big"
cat "$big" >/dev/null
ours=$(RUNS=${RUNS:-3} WARMUP=1 time_of --prepare "rm -rf $work/rp; mkdir -p $work/rp" \
  "env QT_QPA_PLATFORM=offscreen $build/bench/bench_execute $big $work/rp pdf $build/bin")
peer=$(RUNS=${RUNS:-3} WARMUP=1 time_of "md5sum $big; sha1sum $big; sha256sum $big; sha512sum $big")
report reports-pdf-1g "$ours" "$peer"
rm -rf "$work/rp"

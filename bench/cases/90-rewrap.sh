# RewrapFile beside `ffmpeg -map 0 -c copy` on a 200 MB 1280x720 H.264/AAC MP4 (made once): to
# .mkv and .ts from the MP4 and to .mp4 from a TS copy of it, with the input's pages dropped
# from the cache (cold) and read just before (warm); then the audio path, AAC re-encoded to MP3
# in .avi beside ffmpeg with libmp3lame. Wall seconds and peak RSS of one run each. Quick: a 40 s
# input to .mkv, warm, only.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
rewrap_bench="$build/bench/bench_rewrap"
rewrap_measure() {  # prints "SECONDS MB"
  /usr/bin/time -f "%e %M" -o "$work/rewrap-m" "$@" >/dev/null 2>"$work/rewrap-err" \
    || { cat "$work/rewrap-err" >&2; return 1; }
  python3 -c 'import sys; s,k=open(sys.argv[1]).read().split()[-2:]; print(s, round(int(k)/1024))' "$work/rewrap-m"
}
rewrap_evict() {  # drops the file's pages from the page cache (no root needed)
  python3 -c 'import os,sys; fd=os.open(sys.argv[1], os.O_RDONLY); os.posix_fadvise(fd,0,0,os.POSIX_FADV_DONTNEED); os.close(fd)' "$1"
}
rewrap_warm() { cat "$1" >/dev/null; }

src="$media/rewrap-720p-200m.mp4"
[ -s "$src" ] || {
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=$(sized 200 40) \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=$(sized 200 40) -c:v libx264 -preset ultrafast -b:v 8M \
    -g 50 -bf 2 -c:a aac -b:a 128k "$media/rewrap-part.mp4" && mv "$media/rewrap-part.mp4" "$src"
}
[ -s "$media/rewrap-720p-200m.ts" ] || {
  ffmpeg -hide_banner -loglevel error -y -i "$src" -map 0 -c copy "$media/rewrap-part.ts" \
    && mv "$media/rewrap-part.ts" "$media/rewrap-720p-200m.ts"
}

for job in $(sized "mp4:mkv mp4:ts ts:mp4" mp4:mkv); do
  from=${job%:*} to=${job#*:}
  in="$media/rewrap-720p-200m.$from"
  for cache in $(sized "cold warm" warm); do
    [ $cache = cold ] && rewrap_evict "$in" || rewrap_warm "$in"
    read -r ours_s ours_mb < <(rewrap_measure "$rewrap_bench" "$in" "$work/rewrap-ours.$to")
    [ $cache = cold ] && rewrap_evict "$in" || rewrap_warm "$in"
    read -r peer_s peer_mb < <(rewrap_measure ffmpeg -nostdin -y -loglevel error -i "$in" -map 0 -c copy "$work/rewrap-peer.$to")
    report "rewrap-$from-$to-$cache" "$ours_s" "$peer_s"
    echo "rewrap-$from-$to-$cache peak RSS: ours ${ours_mb} MB, ffmpeg ${peer_mb} MB"
    rm -f "$work/rewrap-ours.$to" "$work/rewrap-peer.$to"
  done
done

[ -n "$quick" ] && return
rewrap_warm "$src"
read -r ours_s ours_mb < <(rewrap_measure "$rewrap_bench" "$src" "$work/rewrap-ours.avi")
read -r peer_s peer_mb < <(rewrap_measure ffmpeg -nostdin -y -loglevel error -i "$src" -c:v copy -c:a libmp3lame \
  -b:a 128k "$work/rewrap-peer.avi")
report rewrap-aac-mp3-avi "$ours_s" "$peer_s"
echo "rewrap-aac-mp3-avi peak RSS: ours ${ours_mb} MB, ffmpeg ${peer_mb} MB"
rm -f "$work/rewrap-ours.avi" "$work/rewrap-peer.avi"

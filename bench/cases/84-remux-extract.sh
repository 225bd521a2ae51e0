# ExtractStream: the H.264 stream of a Matroska file copied into MP4, beside the same copy by
# ffmpeg, on the clip of bench/remux_jobs_media.sh; peak RSS at one minute and at the whole length.
# shellcheck source=bench/remux_jobs_media.sh
source "$root/bench/remux_jobs_media.sh"
for clip in $(sized "$rj_short $rj_long" "$rj_long"); do
  rj_compare "remux-extract-${clip#rj-}" "$rj_bench extract $media/$clip.mkv $work/extract.tmp" \
    "ffmpeg -nostdin -y -loglevel error -i $media/$clip.mkv -map 0:v:0 -c copy $work/extract-peer.mp4"
  rm -f "$work/extract.mp4" "$work/extract-peer.mp4"
done

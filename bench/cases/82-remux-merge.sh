# MergeFiles: a video-only MP4 and an AAC .m4a copied into one MP4, beside the same copy by ffmpeg,
# on the clip of bench/remux_jobs_media.sh; peak RSS at one minute and at the whole length.
# shellcheck source=bench/remux_jobs_media.sh
source "$root/bench/remux_jobs_media.sh"
for clip in $(sized "$rj_short $rj_long" "$rj_long"); do
  # The merged file lands beside the video: link the video into the private folder.
  ln -sf "$media/$clip-v.mp4" "$work/$clip-v.mp4"
  rj_compare "remux-merge-${clip#rj-}" "$rj_bench merge $work/$clip-v.mp4 $media/$clip-a.m4a" \
    "ffmpeg -nostdin -y -loglevel error -i $media/$clip-v.mp4 -i $media/$clip-a.m4a -map 0:v -map 1:a -c copy $work/merge-peer.mp4"
  rm -f "$work/$clip-v.merged.mp4" "$work/merge-peer.mp4" "$work/$clip-v.mp4"
done

# CombineFile: the clip's video copied and a 48 kHz stereo WAV of the same length encoded to AAC
# at 128 kbit/s, beside the ffmpeg line the tests compare with (bench/remux_jobs_media.sh).
# shellcheck source=bench/remux_jobs_media.sh
source "$root/bench/remux_jobs_media.sh"
rj_compare "remux-combine-wav-${rj_minutes}m" "$rj_bench combine $media/$rj_long-v.mp4 $media/$rj_long.wav $work/combine.mp4" \
  "ffmpeg -nostdin -y -loglevel error -i $media/$rj_long-v.mp4 -i $media/$rj_long.wav -map 0:v -map 1:a -c:v copy -c:a aac -b:a 128k $work/combine-peer.mp4"
rm -f "$work/combine.mp4" "$work/combine-peer.mp4"

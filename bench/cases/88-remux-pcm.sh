# TranscodeAudio: the clip's 48 kHz AAC (inside the H.264 MP4) to a 44.1 kHz stereo 16-bit WAV,
# beside ffmpeg's line for the same (bench/remux_jobs_media.sh).
# shellcheck source=bench/remux_jobs_media.sh
source "$root/bench/remux_jobs_media.sh"
rj_compare "remux-pcm-${rj_minutes}m" "$rj_bench pcm $media/$rj_long.mp4 $work/pcm.wav 44100 2" \
  "ffmpeg -nostdin -y -loglevel error -i $media/$rj_long.mp4 -ar 44100 -ac 2 -c:a pcm_s16le $work/pcm-peer.wav"
rm -f "$work/pcm.wav" "$work/pcm-peer.wav"

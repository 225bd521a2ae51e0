# The waveform dialog's picture job (bench_waveform_job) beside `ffmpeg -i in -filter_complex
# "<text>" -frames:v 1 out.bmp` with the dialog's default text, on 1, 10 and 60 minutes of
# 48 kHz stereo (FLAC, made once). Time: median of RUNS (default 3) each side; peak RSS
# (/usr/bin/time): showwavespic holds the whole sound, so the job must stay near ffmpeg's figure.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
filter="aformat=channel_layouts=stereo,compand=gain=0,showwavespic=s=1920x200:split_channels=1:colors=0x15FF15|0x15FF15"
median_of() {  # median seconds of one command over RUNS runs
  hyperfine --warmup 0 --runs "${RUNS:-3}" --style none --export-json "$work/t.json" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/t.json"
}
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
spectrum="showspectrumpic=s=1920x200:mode=separate:color=intensity:gain=1:legend=0"
for minutes in 1 10 60; do
  clip="$media/waveform-${minutes}min.flac"
  [ -s "$clip" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi \
    -i "sine=frequency=440:sample_rate=48000:duration=$((minutes * 60))" -af "pan=stereo|c0=c0|c1=0.5*c0" \
    -c:a flac "$clip"
  # The waveform text ends with " -frames:v 1"; the spectrum dialog's text gives one picture alone.
  for job in waveform spectrum; do
    if [ "$job" = waveform ]; then text="$filter"; frames="-frames:v 1"; else text="$spectrum"; frames=""; fi
    ours=$(median_of "$build/bench/bench_waveform_job $clip '$text${frames:+ $frames}' $work/ours.bmp")
    peer=$(median_of "ffmpeg -nostdin -v error -y -i $clip -filter_complex '$text' -frames:v 1 $work/peer.bmp")
    report "$job-job-${minutes}min" "$ours" "$peer"
    ours=$(peak_kb "$build/bench/bench_waveform_job" "$clip" "$text${frames:+ $frames}" "$work/ours.bmp")
    peer=$(peak_kb ffmpeg -nostdin -v error -y -i "$clip" -filter_complex "$text" -frames:v 1 "$work/peer.bmp")
    echo "$job-job-rss-${minutes}min  ours $((ours / 1024)) MB  peer $((peer / 1024)) MB (peak RSS)"
  done
done
rm -f "$work/ours.bmp" "$work/peer.bmp"

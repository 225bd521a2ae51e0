# Nodewick's preview player: 60 s of 1920x1080 30/s H.264 with AAC played to the end through
# "hflip,unsharp" in a 960x540 view on two cores (taskset -c 0,1), under a private Xvfb and a private
# PulseAudio null sink started here and ended by their own ids. Pictures shown and dropped, and CPU
# seconds beside ffplay's on the same clip, filters, display and cores (median of PREVIEW_RUNS, 3).
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
seconds=${PREVIEW_SECONDS:-$(sized 60 10)}
runs=${PREVIEW_RUNS:-3}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$media"
preview_clip="$media/preview-1080p30-${seconds}s.mp4"
[ -f "$preview_clip" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=$seconds \
  -f lavfi -i sine=frequency=440:duration=$seconds -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p -c:a aac "$preview_clip"
preview_display=""
for n in $(seq 150 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  preview_xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  preview_display=":$n"
  break
done
preview_pulse_dir=$(mktemp -d)
pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --use-pid-file=false \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$preview_pulse_dir/native" \
  --load="module-null-sink sink_name=bench_null" >/dev/null 2>&1 &
preview_pulse=$!
for _ in $(seq 50); do PULSE_SERVER="unix:$preview_pulse_dir/native" pactl info >/dev/null 2>&1 && break; sleep 0.1; done
preview_env=(env DISPLAY="$preview_display" PULSE_SERVER="unix:$preview_pulse_dir/native" QT_QPA_PLATFORM=xcb
  SDL_AUDIODRIVER=pulseaudio taskset -c 0,1)
preview_ours=()
for _ in $(seq "$runs"); do
  line=$("${preview_env[@]}" "$build/bench/bench_preview" "$preview_clip" "hflip,unsharp")
  echo "preview-1080p30-hflip-unsharp  $line"
  preview_ours+=("$(echo "$line" | sed 's/.* cpu //')")
done
preview_peer=$(python3 -c '
import resource, statistics, subprocess, sys
spent = []
for _ in range(int(sys.argv[1])):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    spent.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
print(statistics.median(spent))' "$runs" "${preview_env[@]}" ffplay -autoexit -loglevel error -x 960 -y 540 \
  -vf hflip,unsharp "$preview_clip")
report preview-cpu-ffplay "$(printf '%s\n' "${preview_ours[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p")" "$preview_peer"
kill "$preview_pulse" 2>/dev/null || true
wait "$preview_pulse" 2>/dev/null || true
[ -n "${preview_xvfb:-}" ] && kill "$preview_xvfb" 2>/dev/null || true
rm -rf "$preview_pulse_dir"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# Nodewick's preview recording: a player whose picture view is 1280x720 with the wave strip below
# plays a 25/s 1280x720 clip with sound and records RECORDING_SECONDS (60; quick: 10) of it, kept as
# MP4, on two cores (RECORDING_CORES, default 0,1), under a private Xvfb and a private PulseAudio
# null sink started here and ended by their own ids. Per run: the main thread's capture time per
# picture, the largest queue depth, pictures dropped, peak RSS and the conversion's seconds; the
# peer converts the same PNG pictures with `ffmpeg -framerate 25 -i frame%d.png -c:v libx264
# -preset slow -qp 23` on the same cores. Medians of RECORDING_RUNS (3).
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
seconds=${RECORDING_SECONDS:-$(sized 60 10)}
runs=${RECORDING_RUNS:-3}
cores=${RECORDING_CORES:-0,1}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$media"
recording_clip="$media/recording-720p25-$((seconds + 5))s.mp4"
[ -f "$recording_clip" ] || ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i testsrc2=size=1280x720:rate=25:duration=$((seconds + 5)) \
  -f lavfi -i sine=frequency=440:duration=$((seconds + 5)) -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p \
  -c:a aac "$recording_clip"
recording_display=""
for n in $(seq 150 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  recording_xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  recording_display=":$n"
  break
done
recording_pulse_dir=$(mktemp -d)
pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --use-pid-file=false \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$recording_pulse_dir/native" \
  --load="module-null-sink sink_name=bench_null" >/dev/null 2>&1 &
recording_pulse=$!
for _ in $(seq 50); do PULSE_SERVER="unix:$recording_pulse_dir/native" pactl info >/dev/null 2>&1 && break; sleep 0.1; done
recording_env=(env DISPLAY="$recording_display" PULSE_SERVER="unix:$recording_pulse_dir/native" QT_QPA_PLATFORM=xcb
  taskset -c "$cores")
recording_convert=() recording_peer=()
for run in $(seq "$runs"); do
  out="$work/recording-$run"
  rm -rf "$out" && mkdir -p "$out/pngs"
  line=$("${recording_env[@]}" "$build/bench/bench_recording" record "$recording_clip" "$seconds" "$out")
  echo "recording-720p-${seconds}s  $line"
  recording_convert+=("$(echo "$line" | sed 's/.* convert_s \([0-9.]*\).*/\1/')")
  "${recording_env[@]}" "$build/bench/bench_recording" pngs "$out/recording.video" "$out/pngs" >/dev/null
  start=$(date +%s.%N)
  taskset -c "$cores" ffmpeg -nostdin -hide_banner -loglevel error -y -framerate 25 -i "$out/pngs/frame%d.png" \
    -c:v libx264 -preset slow -qp 23 "$out/peer.mp4"
  recording_peer+=("$(python3 -c 'import sys,time; print(time.time()-float(sys.argv[1]))' "$start")")
  rm -rf "$out"
done
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
report recording-convert-mp4 "$(median "${recording_convert[@]}")" "$(median "${recording_peer[@]}")"
kill "$recording_pulse" 2>/dev/null || true
wait "$recording_pulse" 2>/dev/null || true
[ -n "${recording_xvfb:-}" ] && kill "$recording_xvfb" 2>/dev/null || true
rm -rf "$recording_pulse_dir"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

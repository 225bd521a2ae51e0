# Audio capture on a private PulseAudio daemon's null sink (float32, 48 kHz) while ffmpeg plays a
# 1 kHz tone: frames delivered against the recorded time × rate, breaks in the sine, and CPU
# seconds per minute, for mode 0 (the sink's monitor) and mode 1 (the player's process tree), beside
# parec and ffmpeg recording the same monitor. AUDIO_SECONDS (default 60) per run.
audio_seconds=${AUDIO_SECONDS:-60}
pulse_dir="$work/pulse"
mkdir -p "$pulse_dir"
cat >"$pulse_dir/daemon.pa" <<PA
load-module module-null-sink sink_name=BenchSink format=float32le rate=48000 channels=2
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native
set-default-sink BenchSink
PA
env -u DISPLAY HOME="$pulse_dir" XDG_CONFIG_HOME="$pulse_dir/config" PULSE_RUNTIME_PATH="$pulse_dir/runtime" \
  PULSE_STATE_PATH="$pulse_dir/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$pulse_dir/no-bus" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false --system=false -F "$pulse_dir/daemon.pa" \
  >"$pulse_dir/log" 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do [ -S "$pulse_dir/native" ] && break; sleep 0.1; done
export PULSE_SERVER="unix:$pulse_dir/native"
ffmpeg -nostdin -loglevel error -re -f lavfi -i sine=frequency=1000 -f pulse -device BenchSink tone &
tone_pid=$!
sleep 3  # the player fills its server buffer before it sounds

cpu_of() {  # CPU seconds (user + system) of a command, ended after $audio_seconds when it runs on
  python3 -c 'import resource,subprocess,sys
p = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL)
try:
    p.wait(timeout=float(sys.argv[1]))
except subprocess.TimeoutExpired:
    p.terminate(); p.wait()
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' "$audio_seconds" "$@"
}

parec_cpu=$(cpu_of parec -d BenchSink.monitor --raw)
ffmpeg_cpu=$(cpu_of ffmpeg -nostdin -loglevel error -f pulse -i BenchSink.monitor -t "$audio_seconds" -f null -)
for mode in 0 1; do
  target=BenchSink
  [ "$mode" = 1 ] && target=$tone_pid
  read -r _ frames _ expected _ ratio _ breaks _ ours_cpu _ _ _ first_break _ < <("$build/bench/bench_audio" "$mode" "$target" "$audio_seconds" 1000)
  python3 -c 'import sys
mode, o, f, p, s, frames, expected, ratio, breaks, first = sys.argv[1:11]
o, f, p, s = float(o), float(f), float(p), float(s)
print(f"audio-mode{mode:<17} ours {o*60/s:7.3f} cpu-s/min  ffmpeg {f*60/s:7.3f}  parec {p*60/s:7.3f}  ratio ffmpeg/ours {f/o:5.2f}  frames {frames}/{expected} ({ratio}), sine breaks {breaks} (first at {first} s)")' \
    "$mode" "$ours_cpu" "$ffmpeg_cpu" "$parec_cpu" "$audio_seconds" "$frames" "$expected" "$ratio" "$breaks" "$first_break"
done
kill "$tone_pid" "$pulse_pid" 2>/dev/null || true
wait "$tone_pid" "$pulse_pid" 2>/dev/null || true
unset PULSE_SERVER

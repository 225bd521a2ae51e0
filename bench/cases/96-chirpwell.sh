# Chirpwell on a private PulseAudio daemon: "HF" (null sink, 16 kHz mono, the phone's side),
# "SPEAKERS" (float32, 48 kHz stereo, role phone) and a microphone ("Mic" over "MicFeed"'s monitor).
# - the bridge's CPU seconds per minute (both directions) while a 440 Hz tone plays into HF;
# - its delay from HF to SPEAKERS: clicks (2 ms every 500 ms) played into HF, both monitors
#   recorded and cross-correlated, beside module-loopback source=HF.monitor sink=SPEAKERS
#   latency_msec=20 measured the same way;
# - the recording's CPU seconds per minute on SPEAKERS beside parec -d SPEAKERS.monitor
#   --format=float32le.
# CHIRPWELL_SECONDS (default 60) per CPU run, CHIRPWELL_DELAY_SECONDS (default 10) per delay run.
cw_seconds=${CHIRPWELL_SECONDS:-60}
cw_delay_seconds=${CHIRPWELL_DELAY_SECONDS:-10}
cw_dir="$work/chirpwell-pulse"
mkdir -p "$cw_dir"
cat >"$cw_dir/daemon.pa" <<PA
load-module module-null-sink sink_name=HF format=s16le rate=16000 channels=1 sink_properties=device.description=HandsFree
load-module module-null-sink sink_name=SPEAKERS format=float32le rate=48000 channels=2 sink_properties="device.description=Speakers device.intended_roles=phone"
load-module module-null-sink sink_name=MicFeed
load-module module-remap-source source_name=Mic master=MicFeed.monitor source_properties="device.description=Mic device.intended_roles=phone"
load-module module-native-protocol-unix auth-anonymous=1 socket=$cw_dir/native
set-default-sink SPEAKERS
set-default-source Mic
PA
env -u DISPLAY HOME="$cw_dir" XDG_CONFIG_HOME="$cw_dir/config" PULSE_RUNTIME_PATH="$cw_dir/runtime" \
  PULSE_STATE_PATH="$cw_dir/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$cw_dir/no-bus" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false --system=false -F "$cw_dir/daemon.pa" \
  >"$cw_dir/log" 2>&1 &
cw_pulse=$!
for _ in $(seq 100); do [ -S "$cw_dir/native" ] && break; sleep 0.1; done
export PULSE_SERVER="unix:$cw_dir/native"
# Listeners that ask for 10 ms keep the null sinks at that pace (a fresh null sink renders in
# blocks of up to two seconds).
cw_pacers=()
for sink in HF SPEAKERS MicFeed; do
  parec --latency-msec=10 --raw --format=u8 --channels=1 --rate=1000 -d "$sink.monitor" >/dev/null &
  cw_pacers+=($!)
done
sleep 3

cw_cpu_of() {  # CPU seconds (user + system) of a command, ended after $cw_seconds when it runs on
  python3 -c 'import resource,subprocess,sys
p = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL)
try:
    p.wait(timeout=float(sys.argv[1]))
except subprocess.TimeoutExpired:
    p.terminate(); p.wait()
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' "$cw_seconds" "$@"
}
load=$(cut -d' ' -f1-3 /proc/loadavg)

ffmpeg -nostdin -loglevel error -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t):s=16000" -f pulse -buffer_duration 100 \
  -device HF tone &
cw_tone=$!
read -r _ bridge_cpu _ _ < <("$build/bench/bench_chirpwell" bridge HF "$cw_seconds")
kill "$cw_tone"; wait "$cw_tone" 2>/dev/null || true

ffmpeg -nostdin -loglevel error -f lavfi -i "aevalsrc='if(lt(mod(t\,0.5)\,0.002)\,0.8\,0)':s=16000" -f pulse \
  -buffer_duration 100 -device HF clicks &
cw_clicks=$!
sleep 1
read -r _ ours_delay < <("$build/bench/bench_chirpwell" delay HF SPEAKERS "$cw_delay_seconds" ours)
cw_module=$(pactl load-module module-loopback source=HF.monitor sink=SPEAKERS latency_msec=20)
sleep 1
read -r _ loopback_delay < <("$build/bench/bench_chirpwell" delay HF SPEAKERS "$cw_delay_seconds" none)
pactl unload-module "$cw_module"
kill "$cw_clicks"; wait "$cw_clicks" 2>/dev/null || true

ffmpeg -nostdin -loglevel error -f lavfi -i "aevalsrc=0.5*sin(2*PI*1000*t):s=48000" -f pulse -buffer_duration 100 \
  -device SPEAKERS tone &
cw_tone=$!
read -r _ record_cpu _ record_samples < <("$build/bench/bench_chirpwell" record SPEAKERS "$cw_seconds")
parec_cpu=$(cw_cpu_of parec -d SPEAKERS.monitor --format=float32le --raw)
kill "$cw_tone"; wait "$cw_tone" 2>/dev/null || true

python3 -c 'import sys
s, b, od, ld, r, p, n, load = sys.argv[1:9]
s, b, r, p = float(s), float(b), float(r), float(p)
print(f"chirpwell-bridge          ours {b*60/s:7.3f} cpu-s/min (both directions)")
print(f"chirpwell-bridge-delay    ours {od} ms  module-loopback(20 ms) {ld} ms  difference {int(od)-int(ld)} ms (aim within 50)")
print(f"chirpwell-record          ours {r*60/s:7.3f} cpu-s/min  parec {p*60/s:7.3f}  ratio parec/ours {p/r:5.2f}  samples {n}/{int(96000*s)}")
print(f"chirpwell load average    {load}")' \
  "$cw_seconds" "$bridge_cpu" "$ours_delay" "$loopback_delay" "$record_cpu" "$parec_cpu" "$record_samples" "$load"
kill "${cw_pacers[@]}" "$cw_pulse" 2>/dev/null || true
wait "${cw_pacers[@]}" "$cw_pulse" 2>/dev/null || true
unset PULSE_SERVER

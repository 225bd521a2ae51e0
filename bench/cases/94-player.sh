# The player core: unthrottled decode (and "hflip") of a 60 s 1920x1080 H.264 clip beside
# ffmpeg's decode to null; peak RSS of a free run over 1 and 10 minutes (bounded queues: flat);
# CPU seconds of real-time playback of a 1080p60 clip with sound beside ffplay (sound only with
# -nodisp, so ffmpeg -re decoding both streams is shown too). Sound goes to a private PulseAudio
# daemon with a null sink, started here and ended by its own id.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
# median seconds of three runs (the shared host is noisy), after one warm-up
median_of() {
  hyperfine --warmup 1 --runs 3 --style none --export-json "$work/m.json" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/m.json"
}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$media"
player_1080="$media/player-1080p-60s.mp4"
[ -f "$player_1080" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=60 \
  -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p "$player_1080"
ours=$(median_of "$build/bench/bench_player run $player_1080")
peer=$(median_of "ffmpeg -nostdin -v error -i $player_1080 -f null -")
report player-decode-1080p "$ours" "$peer"
ours=$(median_of "$build/bench/bench_player run $player_1080 hflip")
peer=$(median_of "ffmpeg -nostdin -v error -i $player_1080 -vf hflip -f null -")
report player-hflip-1080p "$ours" "$peer"

for minutes in 1 10; do
  clip="$media/player-360p-${minutes}min.mp4"
  [ -f "$clip" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=$((minutes * 60)) \
    -f lavfi -i sine=frequency=440:duration=$((minutes * 60)) -c:v libx264 -preset ultrafast -g 50 -c:a aac "$clip"
  echo "player-rss-${minutes}min        $("$build/bench/bench_player" run "$clip")"
done

clip60="$media/player-1080p60-20s.mp4"
[ -f "$clip60" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=60:duration=20 \
  -f lavfi -i sine=frequency=440:duration=20 -c:v libx264 -preset veryfast -g 120 -c:a aac "$clip60"
pulse_dir=$(mktemp -d)
pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --use-pid-file=false \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native" \
  --load="module-null-sink sink_name=bench_null" >/dev/null 2>&1 &
pulse_pid=$!
export PULSE_SERVER="unix:$pulse_dir/native"
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
cpu_of() {  # median CPU seconds (user + system) of three runs of one command
  python3 -c '
import resource, statistics, subprocess, sys
spent = []
for _ in range(3):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    spent.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
print(statistics.median(spent))' "$@"
}
ours=$(cpu_of "$build/bench/bench_player" play "$clip60")
peer=$(SDL_AUDIODRIVER=pulseaudio cpu_of ffplay -nodisp -autoexit -loglevel error "$clip60")
report player-play-cpu-ffplay "$ours" "$peer"
peer=$(cpu_of ffmpeg -nostdin -v error -re -i "$clip60" -f null -)
report player-play-cpu-ffmpeg-re "$ours" "$peer"
kill "$pulse_pid"
wait "$pulse_pid" 2>/dev/null || true
unset PULSE_SERVER
rm -rf "$pulse_dir"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

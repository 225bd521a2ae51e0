# Screen capture on a private Xvfb of 1920x1080x24 (SCREEN_SECONDS each, default 10, median of
# three runs): a monitor session whose callback only counts, beside
# `ffmpeg -f x11grab -draw_mouse 0 -framerate 60 -video_size 1920x1080 -i :N -t S -f null -`,
# while a separate animator process repaints the whole screen 60 times a second; the same on a
# static screen (CPU per second); and a 1280x720 animated window, ours through Composite, the
# peer's with -window_id. Per frame: the capturing process's CPU (ours from getrusage, ffmpeg's
# from wait4 as GNU time reads it, but to the microsecond, less its start-up with -frames:v 1) and
# Xvfb's CPU from /proc/PID/stat, since MIT-SHM moves the copy into the server. On the static
# screen the figure to compare is CPU per second.
sc_bench="$build/bench/bench_screen_capture"
sc_seconds=${SCREEN_SECONDS:-10}
sc_tick=$(getconf CLK_TCK)

Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp -noreset 5>"$work/sc-display" >/dev/null 2>&1 &
sc_xvfb=$!
for _ in $(seq 100); do [ -s "$work/sc-display" ] && break; sleep 0.1; done
sc_display=":$(head -n 1 "$work/sc-display")"

sc_xvfb_cpu() {  # Xvfb's CPU seconds so far (user + system)
  awk -v tick="$sc_tick" '{ print ($14 + $15) / tick }' "/proc/$sc_xvfb/stat"
}

sc_anim=
sc_start_animator() {  # screen|window; sets sc_anim and sc_window
  DISPLAY=$sc_display "$sc_bench" animate "$1" >"$work/sc-anim" &
  sc_anim=$!
  for _ in $(seq 100); do [ -s "$work/sc-anim" ] && break; sleep 0.1; done
  sc_window=$(head -n 1 "$work/sc-anim")
  sleep 1
}
sc_stop_animator() {
  kill "$sc_anim"
  wait "$sc_anim" 2>/dev/null || true
  sc_anim=
}

# One run of ours: "FPS CPU_MS_PER_FRAME XVFB_MS_PER_FRAME CPU_MS_PER_SECOND"
sc_ours() {  # monitor|window ID [none|one|ten: watched regions]
  local x0 x1 frames cpu wall
  x0=$(sc_xvfb_cpu)
  read -r frames cpu wall < <(DISPLAY=$sc_display "$sc_bench" capture "$1" "$2" "$sc_seconds" "${3:-none}")
  x1=$(sc_xvfb_cpu)
  python3 -c 'import sys; f, c, w, x = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print(f"{f / w:.2f} {c * 1000 / max(f, 1):.3f} {x * 1000 / max(f, 1):.3f} {c * 1000 / w:.2f}")' \
    "$frames" "$cpu" "$wall" "$(python3 -c "print($x1 - $x0)")"
}

# CPU seconds (user + system) of one ffmpeg x11grab run; frames in $work/sc-progress
sc_ffmpeg_cpu() {  # extra ffmpeg arguments...
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' ffmpeg -nostdin -hide_banner -loglevel error -f x11grab -draw_mouse 0 \
    -framerate 60 "$@" -f null - -progress "$work/sc-progress"
}

# One run of the peer: the same four figures
sc_peer() {  # x11grab input arguments...
  local startup x0 x1 cpu frames
  startup=$(sc_ffmpeg_cpu "$@" -frames:v 1)
  x0=$(sc_xvfb_cpu)
  cpu=$(sc_ffmpeg_cpu "$@" -t "$sc_seconds")
  x1=$(sc_xvfb_cpu)
  frames=$(grep '^frame=' "$work/sc-progress" | tail -n 1 | cut -d= -f2)
  python3 -c 'import sys; f, c, s, x, w = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
print(f"{f / w:.2f} {(c - s) * 1000 / max(f, 1):.3f} {x * 1000 / max(f, 1):.3f} {(c - s) * 1000 / w:.2f}")' \
    "$frames" "$cpu" "$startup" "$(python3 -c "print($x1 - $x0)")" "$sc_seconds"
}

# Median of three runs, field by field
sc_median3() {
  for _ in 1 2 3; do "$@"; done | python3 -c 'import sys, statistics
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
print(" ".join(f"{statistics.median(c):.3f}" for c in zip(*rows)))'
}

sc_report() {  # name ours-figures peer-figures
  python3 -c 'import sys, os
n = sys.argv[1]; o = list(map(float, sys.argv[2].split())); p = list(map(float, sys.argv[3].split()))
per_frame = p[1] / o[1] if o[1] > 0 else float("inf")
per_second = p[3] / o[3] if o[3] > 0 else float("inf")
print(f"{n:<24} ours {o[0]:6.2f} fps {o[1]:6.3f} ms cpu/frame, Xvfb {o[2]:6.3f} ms/frame, {o[3]:7.2f} ms cpu/s | "
      f"x11grab {p[0]:6.2f} fps {p[1]:6.3f} ms cpu/frame, Xvfb {p[2]:6.3f} ms/frame, {p[3]:7.2f} ms cpu/s | "
      f"ratios cpu/frame {per_frame:5.2f} cpu/s {per_second:6.2f}, load {os.getloadavg()[0]:.1f}")' "$@"
}

# Watched regions: our CPU per frame with one full-frame single region (its pixels to a callback)
# and with ten numbered 200x50 regions, beside none; "ratio" is none/regions.
sc_regions_report() {  # name none-figures regions-figures
  python3 -c 'import sys, os
n = sys.argv[1]; o = list(map(float, sys.argv[2].split())); r = list(map(float, sys.argv[3].split()))
print(f"{n:<24} none {o[1]:6.3f} ms cpu/frame at {o[0]:6.2f} fps | regions {r[1]:6.3f} ms cpu/frame at {r[0]:6.2f} fps | "
      f"added {r[1] - o[1]:6.3f} ms/frame, ratio {o[1] / r[1]:5.2f}, load {os.getloadavg()[0]:.1f}")' "$@"
}

sc_start_animator screen
sc_report "screen-1080p-busy" "$(sc_median3 sc_ours monitor 0)" \
  "$(sc_median3 sc_peer -video_size 1920x1080 -i "$sc_display")"
sc_none=$(sc_median3 sc_ours monitor 0 none)
sc_regions_report "screen-1080p-region1" "$sc_none" "$(sc_median3 sc_ours monitor 0 one)"
sc_regions_report "screen-1080p-regions10" "$sc_none" "$(sc_median3 sc_ours monitor 0 ten)"
sc_stop_animator

sc_report "screen-1080p-static" "$(sc_median3 sc_ours monitor 0)" \
  "$(sc_median3 sc_peer -video_size 1920x1080 -i "$sc_display")"

sc_start_animator window
sc_report "window-720p-busy" "$(sc_median3 sc_ours window "$sc_window")" \
  "$(sc_median3 sc_peer -window_id "$sc_window" -i "$sc_display")"
sc_stop_animator

kill "$sc_xvfb"
wait "$sc_xvfb" 2>/dev/null || true

# The transcoder's picture hook and frame input (bench_transcoder --hook, --frames). Hook: a 60 s 1920x1080
# 25/s H.264 clip to FFV1 with a hook that asks for every picture back unchanged (BGR and back),
# beside the same task without a hook (ratio plain/hook; aim at least 1/1.15). Frame input: 250
# pictures of 1920x1080 to FFV1 beside `ffmpeg -f rawvideo -pix_fmt bgr24 -s 1920x1080 -r 25 -i
# frames.bgr -c:v ffv1 out.mkv` on the same pictures (aim at least 0.83). Median of RUNS (default
# 3) each side.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
hook_seconds=$(sized 60 10)
clip="$media/hooks-1080p-${hook_seconds}s.mp4"
[ -s "$clip" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi \
  -i "testsrc2=size=1920x1080:rate=25:duration=$hook_seconds" -c:v libx264 -preset veryfast -g 50 -an "$clip"
hooks_median() {  # median seconds of one command over RUNS runs
  hyperfine --warmup 0 --runs "${RUNS:-3}" --style none --export-json "$work/t.json" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/t.json"
}
hook=$(hooks_median --prepare "rm -f $work/hook.mkv" "$build/bench/bench_transcoder --hook $clip $work/hook.mkv '-c:v ffv1'")
plain=$(hooks_median --prepare "rm -f $work/hook.mkv" "$build/bench/bench_transcoder $clip $work/hook.mkv '-c:v ffv1'")
report transcoder-output-hook "$hook" "$plain"
rm -f "$work/hook.mkv"

count=$(sized 250 50)
# The same two pictures the frame input copies, alternating, as raw BGR for the peer.
python3 - "$work/frames.bgr" "$count" <<'PY'
import sys
w, h = 1920, 1080
pics = []
for k in range(2):
    rows = bytearray()
    for y in range(h):
        rows += bytes(((x * (k + 1) + y * 3) & 0xFF) for x in range(w * 3))
    pics.append(bytes(rows))
with open(sys.argv[1], "wb") as f:
    for i in range(int(sys.argv[2])):
        f.write(pics[i % 2])
PY
ours=$(hooks_median --prepare "rm -f $work/fi.mkv" "$build/bench/bench_transcoder --frames 1920x1080 $count $work/fi.mkv '-c:v ffv1'")
peer=$(hooks_median --prepare "rm -f $work/fi.mkv" \
  "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s 1920x1080 -r 25 -i $work/frames.bgr -c:v ffv1 $work/fi.mkv")
report transcoder-frame-input "$ours" "$peer"
rm -f "$work/fi.mkv" "$work/frames.bgr"

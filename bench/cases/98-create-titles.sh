# Title videos (bench_create_titles): ten 1920x1080 cards of five seconds at 25/s with audio through
# the title-video window's job, beside the same ten commands of the ffmpeg program on the same
# pictures and the same audio.wav: `ffmpeg -stream_loop -1 -t 5 -i i.png -i audio.wav -c:v libx264
# -c:a aac -r 25 -t 5 i.mp4`. Median of RUNS (default 3) each side.
rm -rf "$work/titles" && mkdir -p "$work/titles/png" "$work/titles/peer"
ours_runs=()
for _ in $(seq "${RUNS:-3}"); do
  rm -rf "$work/titles/temp" && mkdir -p "$work/titles/temp"
  ours_runs+=("$("$build/bench/bench_create_titles" "$work/titles/temp" "$work/titles/png")")
done
ours=$(printf '%s\n' "${ours_runs[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
cat >"$work/titles/peer.sh" <<PEER
for i in 0 1 2 3 4 5 6 7 8 9; do
  ffmpeg -nostdin -v error -y -stream_loop -1 -t 5 -i "$work/titles/png/\$i.png" -i "$build/bench/audio.wav" \
    -c:v libx264 -c:a aac -r 25 -t 5 "$work/titles/peer/\$i.mp4" || exit 1
done
PEER
peer=$(hyperfine --warmup 0 --runs "${RUNS:-3}" --style none --export-json "$work/t.json" "bash $work/titles/peer.sh" \
  >/dev/null 2>&1 && python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/t.json")
report create-titles-10x5s "$ours" "$peer"
rm -rf "$work/titles"

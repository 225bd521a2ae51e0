#!/usr/bin/env bash
# Runs each benchmark beside its peer command line on the same input, in the same run, and prints
# one line per benchmark: name, our time, the peer's time, and peer/ours (above 1 means faster).
# Usage: bench/run.sh [build folder, default build/release]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
"$root/tools/install-deps.sh"
if [ ! -x "$build/bench/bench_demux" ] || [ ! -x "$build/bench/bench_digest" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_paths bench_demux bench_digest
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# mean seconds of one command, from hyperfine's JSON export
time_of() {
  hyperfine --warmup 2 --runs 10 --style none --export-json "$work/t.json" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/t.json"
}

report() {  # name ours peer
  python3 -c 'import sys; n,o,p=sys.argv[1],float(sys.argv[2]),float(sys.argv[3]); print(f"{n:<24} ours {o*1000:9.2f} ms  peer {p*1000:9.2f} ms  ratio {p/o:5.2f}")' "$@"
}

echo "benchmark                ours            peer            peer/ours"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=60 \
  -c:v libx264 -preset ultrafast "$work/clip.mkv"
ours=$(time_of "$build/bench/bench_demux $work/clip.mkv")
peer=$(time_of "ffmpeg -nostdin -loglevel error -i $work/clip.mkv -c copy -f null -")
report demux-packets "$ours" "$peer"

# Digests of a large file in the page cache (DIGEST_BENCH_SIZE, default 2G), each beside the
# coreutils tool and openssl dgst; few runs, since each reads the whole file.
time_few() {
  hyperfine --warmup 1 --runs 3 --style none --export-json "$work/t.json" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/t.json"
}
big="$work/digest.bin"
dd if=/dev/urandom of="$big" bs=1M count=$(numfmt --from=iec "${DIGEST_BENCH_SIZE:-2G}" | awk '{print int($1/1048576)}') status=none
cat "$big" >/dev/null
declare -A ours_t
for d in md5 sha1 sha256 sha512; do
  ours_t[$d]=$(time_few "$build/bench/bench_digest $d $big")
  report "digest-$d" "${ours_t[$d]}" "$(time_few "${d}sum $big")"
  report "digest-$d-openssl" "${ours_t[$d]}" "$(time_few "openssl dgst -$d $big")"
done
for d in md5 sha256; do  # the block size: 256 KiB (ours) against 16 KiB
  report "digest-$d-16k-block" "${ours_t[$d]}" "$(time_few "$build/bench/bench_digest $d $big 16384")"
done
report digest-all-four "$(time_few "$build/bench/bench_digest all $big")" \
  "$(time_few "md5sum $big; sha1sum $big; sha256sum $big; sha512sum $big")"
rm -f "$big"
sparse="$work/sparse.bin"
truncate -s 10G "$sparse"
report quick-digest-10g "$(time_few "$build/bench/bench_digest quick $sparse")" \
  "$(hyperfine --runs 1 --style none --export-json "$work/t.json" "md5sum $sparse" >/dev/null 2>&1;
     python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/t.json")"

echo
"$build/bench/bench_paths" --benchmark_min_time=0.2

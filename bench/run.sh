#!/usr/bin/env bash
# Runs each benchmark beside its peer command line on the same input, in the same run, and prints
# one line per benchmark: name, our time, the peer's time, and peer/ours (above 1 means faster).
# Each benchmark is a file in bench/cases/ (run in name order); a case file uses $build, $work,
# time_of and report.
# Usage: bench/run.sh [--quick] [build folder, default build/release] [case name pattern]
# --quick: the main ratio of each case on small inputs (kept apart from the full inputs, in
# bench-media-quick), three runs a side; all of it in under ten minutes on 8 cores, to check a
# change before it lands. Its ratios are for comparing runs of --quick, not the full figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quick=""
if [ "${1:-}" = --quick ]; then
  quick=1
  shift
fi
build=$(realpath -m "${1:-$root/build/release}")  # absolute: cases link inputs into $work
pattern=${2:-*}
if [ -n "$quick" ]; then
  export VARNHOLT_BENCH_MEDIA=${VARNHOLT_BENCH_MEDIA:-$build/bench-media-quick}
  export RUNS=${RUNS:-3} WARMUP=${WARMUP:-1} DIGEST_BENCH_SIZE=${DIGEST_BENCH_SIZE:-256M}
  export CAPTURE_SECONDS=${CAPTURE_SECONDS:-10} REMUX_JOBS_MINUTES=${REMUX_JOBS_MINUTES:-1}
fi
# sized FULL QUICK: the first value, or the second under --quick (sizes, lengths, lists of cases)
sized() { if [ -n "$quick" ]; then echo "$2"; else echo "$1"; fi; }
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_TESTS=OFF >/dev/null
cmake --build "$build" --target varnholt_benchmarks
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# median seconds of one command, from hyperfine's JSON export
time_of() {
  hyperfine --warmup "${WARMUP:-2}" --runs "${RUNS:-10}" --style none --export-json "$work/t.json" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/t.json"
}

report() {  # name ours peer
  python3 -c 'import sys; n,o,p=sys.argv[1],float(sys.argv[2]),float(sys.argv[3]); print(f"{n:<24} ours {o*1000:9.2f} ms  peer {p*1000:9.2f} ms  ratio {p/o:5.2f}")' "$@"
}

echo "benchmark                ours            peer            peer/ours${quick:+   (quick: small inputs)}"
echo "conditions: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the run"
for case_file in "$root"/bench/cases/$pattern.sh; do
  # shellcheck source=/dev/null
  source "$case_file"
done

echo
"$build/bench/bench_paths" --benchmark_min_time="$(sized 0.2 0.05)"

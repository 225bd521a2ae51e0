#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, starts
# what the tests need and runs every test with CTest. Exits non-zero on any failure.
# Usage: ./test.sh [extra ctest arguments]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$root/build/test"

"$root/tools/install-deps.sh"
# One compiler cache for every checkout: paths below the checkout are hashed relative to it, so a
# fresh clone (CI) or a second work tree reuses what an earlier build compiled.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# Line tables (-g1) are all the sanitizers' reports need, and cost a quarter less to compile than -g.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNHOLT_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
"$root/tools/refresh-autogen.sh" "$build"
cmake --build "$build"

cleanup=()
on_exit() { for c in "${cleanup[@]}"; do eval "$c" || true; done; }
trap on_exit EXIT

# A display for the tests that need one: Xvfb on the first free number.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    cleanup+=("kill $xvfb_pid")
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    export DISPLAY=":$n"
    break
  done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$root/testing/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Tests never touch the user's own data folders.
export XDG_DATA_HOME="$build/home/data" XDG_CONFIG_HOME="$build/home/config" \
       XDG_CACHE_HOME="$build/home/cache" XDG_RUNTIME_DIR="$build/home/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A PulseAudio daemon with a null sink for the capture tests, private to this run: its socket lies
# in the runtime folder above (mode 700). The marker makes those tests fail, not skip, without it.
export VARNHOLT_PULSE_REQUIRED=1 VARNHOLT_PULSE_SINK=varnholt_null
pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --use-pid-file=false --no-cpu-limit=true \
  --load="module-native-protocol-unix auth-anonymous=1" \
  --load="module-null-sink sink_name=$VARNHOLT_PULSE_SINK" >"$build/pulseaudio.log" 2>&1 &
pulse_pid=$!
cleanup+=("kill $pulse_pid")
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

jobs=$(nproc)
cd "$build"
ctest --output-on-failure --parallel "$jobs" "$@"

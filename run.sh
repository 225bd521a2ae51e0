#!/usr/bin/env bash
# Installs what is missing, builds the suite in Release and starts it (or the named program).
# Usage: ./run.sh [program]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$root/build/release"

"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_TESTS=OFF >/dev/null
"$root/tools/refresh-autogen.sh" "$build"
cmake --build "$build"

# The programs of the suite, in the order the hub shows them; the launcher starts the hub.
programs=(Varnstart Tallow Glassreel Paceshot Tapeweir Nodewick Splayfold)
built=()
for p in "${programs[@]}"; do
  [ -x "$build/bin/$p" ] && built+=("$p")
done

if [ ${#built[@]} -eq 0 ]; then
  echo "Build complete. No program of the suite exists yet: only the shared libraries are built."
  exit 0
fi

wanted=${1:-${built[0]}}
if [ ! -x "$build/bin/$wanted" ]; then
  echo "No program named '$wanted'. Built programs: ${built[*]}" >&2
  exit 2
fi
exec "$build/bin/$wanted"

#!/usr/bin/env bash
# Makes moc run again for every target whose list of sources changed since it last ran.
# With Ninja, CMake 3.25's AUTOMOC step does not notice a newly added Q_OBJECT header in an
# existing build folder (the link then misses its vtable); a target's AutogenInfo.json is rewritten
# whenever its sources change, so a stamp older than it is stale.
# Usage: tools/refresh-autogen.sh BUILD_DIR
set -euo pipefail
build=$1
while IFS= read -r info; do
  target=$(basename "$(dirname "$info")" .dir)
  stamp="${info%/CMakeFiles/*}/$target/timestamp"
  [ "$info" -nt "$stamp" ] && rm -f "$stamp"
done < <(find "$build" -path '*/CMakeFiles/*_autogen.dir/AutogenInfo.json')
exit 0

#!/usr/bin/env bash
# Installs what is missing, builds the program in Release and starts it.
# Arguments are passed to the program (for example a .torrent file).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/install-packages.sh" run
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" --target Trelvanix
exec "$top/build/Trelvanix" "$@"

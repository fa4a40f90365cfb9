#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Tests that need a
# display get one from Xvfb; everything else runs headless.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
jobs=${JOBS:-$(nproc)}
cd "$build"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --output-on-failure --timeout 300 -j "$jobs" "$@"
"$top/scripts/fuzz.sh"

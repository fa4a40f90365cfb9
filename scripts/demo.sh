#!/usr/bin/env bash
# Runs the system's main job on this machine against the local stand-ins.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
echo "Nothing to run yet."

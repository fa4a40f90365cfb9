#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz) with clang's libFuzzer and the address
# and undefined-behaviour sanitizers into build-fuzz/ (or $FUZZ_BUILD_DIR) and
# runs each on its corpus for $FUZZ_SECONDS seconds (default 5). A crash, a
# leak, a sanitizer report or a broken check fails the script; the input that
# did it is left in build-fuzz/crashes/<target>/ (add it to the corpus once
# mended). Arguments name the targets to run; all of them by default.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-5}
jobs=${JOBS:-$(nproc)}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(ini json_replies item_file websocket command_framing scoring_readers relay_reply exam_info unzip_student
  unzip_update)

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVUDAZE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

failed=()
for t in "${targets[@]}"; do
  # New inputs go to a folder of this run; the kept corpus is only read.
  work="$build/runs/$t"
  log="$build/runs/$t.log"
  rm -rf "$work"
  mkdir -p "$work" "$build/crashes/$t"
  if "$build/tests/fuzz/fuzz_$t" "$work" "$top/tests/fuzz/corpus/$t" \
      -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/crashes/$t/" -print_final_stats=1 >"$log" 2>&1; then
    echo "fuzz_$t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs in ${seconds}s, no fault"
  else
    tail -n 60 "$log"
    echo "fuzz_$t FAILED: see $log and $build/crashes/$t/"
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]}"
  exit 1
fi

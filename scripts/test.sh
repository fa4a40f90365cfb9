#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Tests that need a
# display get one from Xvfb; everything else runs headless. Then two builds
# that check concurrency: the tests labelled tsan (the classroom network, the
# web client, the speech library and the scoring process's queue and threads)
# under the thread sanitizer, and the console, the student client and the
# scoring process through clang's lock analysis.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
tsan_build=${TSAN_BUILD_DIR:-$top/build-tsan}
clang_build=${CLANG_BUILD_DIR:-$top/build-clang}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
jobs=${JOBS:-$(nproc)}
cd "$build"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --output-on-failure --timeout 300 -j "$jobs" "$@"
"$top/scripts/fuzz.sh"

# Thread sanitizer: the tests labelled tsan. Its shadow memory wants a fixed
# address layout, so the run has address randomisation turned off; what it
# reports from inside outside libraries is listed in tsan-suppressions.txt.
# The stand-ins are the plain build's: they are not under test, and
# sanitized they answered the programs under test too late on a busy machine.
cmake -S "$top" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUDAZE_SANITIZE=thread \
  -DVUDAZE_PLAIN_STANDINS="$build/standins"
cmake --build "$tsan_build" -j "$jobs" --target tsan_tests
cd "$tsan_build"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}" \
  setarch "$(uname -m)" -R xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --output-on-failure --timeout 300 -j "$jobs" -L tsan

# Lock analysis: the shared libraries, and the console's, the student
# client's and the scoring process's libraries and programs, compiled by clang
# with -Wthread-safety, every warning an error.
cmake -S "$top" -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVUDAZE_THREAD_SAFETY=ON
cmake --build "$clang_build" -j "$jobs" --target \
  base_webclient base_crashdump base_threads base_logpace base_daylog base_zip base_window \
  teacher_foundation teacher_windows teacher_database httpclient teacher_remote teacher_replies \
  teacher_network teacher_services teacher_login teacher_uploadwnds teacher_dialogs teacher_browser teacher_examroom Vureziva \
  student_ui student_client Vevidaz davizevo_core Davizevo

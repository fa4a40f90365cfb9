#!/usr/bin/env bash
# Installs every Debian package the system needs to build, run and test.
# Idempotent: does nothing when all of them are there already.
set -euo pipefail

packages=(
  # toolchain and test frameworks (clang for the lock analysis)
  build-essential cmake ninja-build pkg-config clang
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets: clang with libFuzzer and the sanitizer run times, and the
  # symbolizer for readable reports
  clang libclang-rt-14-dev llvm
  # glibc's symbols: the thread sanitizer's suppressions name glibc's
  # internal functions, which only these make known to its reports
  libc6-dbg
  # libraries the programs link
  libcurl4-openssl-dev libssl-dev libsqlite3-dev sqlite3 libgoogle-glog-dev
  libzip-dev rapidjson-dev libstb-dev libspeex-dev libogg-dev libcjson-dev
  libapr1-dev libaprutil1-dev libmxml-dev libxlsxwriter-dev
  libcairo2-dev libpango1.0-dev libgtk-3-dev libx11-dev libwebkit2gtk-4.1-dev
  libayatana-appindicator3-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  # playback: WAV, and MP3 (the prompts, exam audio) by the good plugins'
  # audio parsers and mpg123 decoder
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # recording: the sound server's microphone source is in the good plugins,
  # the sound card's (the fallback) in the ALSA plugin
  gstreamer1.0-alsa
  libasound2-dev libpulse-dev libsystemd-dev libcpp-httplib-dev
  # the speech library's Java binding: the JDK's jni.h to build it, java and
  # javac for its test (without them the library is built without it)
  default-jdk-headless
  # run time: a display for windows and pages, a CJK font, certificates;
  # the demo's tools (ip and ss, pgrep)
  xvfb xauth fonts-noto-cjk openssl ca-certificates iproute2 procps
  # the end-to-end tests' lossy links: a firewall inside a student's machine
  iptables
  # the console on a real display: a small window manager, real input (XTest)
  openbox libxtst-dev
  # the demo run by a person: each student machine's screen a nested X
  # server in a window of the display, laid out by the display's size
  # (xdpyinfo; xwininfo for the demo's test); a screen that comes back is
  # laid beneath the console's windows by a script of libX11 calls
  xserver-xephyr x11-utils python3 libx11-6
  # audio tools used by tests and benchmarks
  speex sox
  # the command-line client the web client's benchmark is measured against
  curl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Runs the system's main job on this machine against the local stand-ins:
# the web-service stand-in and the console signed in against it. With a
# display the console opens a real window; without one it runs headless
# (drive it through its automation socket, printed below).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/vudaze-demo.XXXXXX")
web_pid=""
cleanup() {
  if [[ -n "$web_pid" ]]; then
    kill "$web_pid" 2>/dev/null || true
    wait "$web_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$top/scripts/make-test-ca.sh" "$work/ca" >/dev/null

# The web stand-in on a free port; its first line names the address.
mkfifo "$work/web.out"
"$build/standins/web_standin" --data "$work/web" --tls-dir "$work/ca" --record "$work/web-record.jsonl" \
  >"$work/web.out" 2>"$work/web.err" &
web_pid=$!
exec 3<"$work/web.out"
web_host=""
while read -r line <&3; do
  case "$line" in
    "listening https://"*) web_host=${line#listening https://} ;;
    ready) break ;;
  esac
done
if [[ -z "$web_host" ]]; then
  echo "the web stand-in did not start:" >&2
  cat "$work/web.err" >&2
  exit 1
fi
# Keep draining the stand-in's output.
cat <&3 >/dev/null &

# A console machine: a copy of the console folder with site.ini beside it.
cp -r "$build/console" "$work/console"
cat >"$work/console/site.ini" <<INI
[site]
web_scheme=https
web_host=$web_host
ca_file=$work/ca/ca.pem
analytics_scheme=https
analytics_host=$web_host
INI

echo "web stand-in: https://$web_host (seeded school 海淀实验中学: 北京市 / 北京市市辖区 / 海淀区;"
echo "              teacher teacher1, password 123456)"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  backend=gtk
else
  backend=headless
  echo "no display: the console runs headless; automation socket $work/ui.sock"
fi
cd "$work/console"
UI_BACKEND=$backend UI_AUTOMATION="$work/ui.sock" ./Vureziva

#!/usr/bin/env bash
# Runs the system's main job on this machine: a classroom against the local
# stand-ins (web service with object storage and analytics, cloud speech),
# the console with its scoring process, and N student clients, each in a
# machine folder of its own. With a display every window is real and a
# person runs the exam, each student machine with a screen of its own in a
# window of the display; with --auto, or without a display, the console runs
# without windows and the classroom driver plays teacher and students
# through the automation sockets and prints its report (the students'
# windows stay real: on the display, or on a private X server without one).
#
# What the machines write stays in the run's folder: each machine has its own
# home (so the console's exports land on <folder>/console/home/Desktop) and
# its own runtime folder for its locks, so that two demos run side by side.
#
# The classroom runs the training 听说训练一; with --exam the formal exam
# 期中口语考试, with --exam --unified the unified exam 区统考 (its two papers
# dealt out by seat). An exam's roster holds one student more than the
# room, who never comes. With --auto --idle S the room stays up, idle, for S
# seconds after the driver's report before everything is stopped (the idle
# benchmark measures it then).
#
#   scripts/demo.sh [--exam [--unified]] [--students N] [--auto [--idle S]] [--no-build]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}

students=3
auto=0
build_first=1
exam=0
unified=0
idle=0
usage="usage: $0 [--exam [--unified]] [--students N] [--auto [--idle S]] [--no-build]"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --students) students=${2:?--students needs a number}; shift 2 ;;
    --exam) exam=1; shift ;;
    --unified) unified=1; shift ;;
    --auto) auto=1; shift ;;
    --idle) idle=${2:?--idle needs seconds}; shift 2 ;;
    --no-build) build_first=0; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
if ! [[ "$students" =~ ^[0-9]+$ ]] || (( students < 1 || students > 90 )); then
  echo "--students takes 1 to 90" >&2
  exit 2
fi
if ! [[ "$idle" =~ ^[0-9]+$ ]]; then
  echo "--idle takes seconds" >&2
  exit 2
fi
if (( unified && !exam )); then
  echo "--unified is a kind of exam: $usage" >&2
  exit 2
fi
if (( unified )); then
  kind=unified exam_id=9003 title=区统考
elif (( exam )); then
  kind=formal exam_id=9001 title=期中口语考试
else
  kind=training exam_id=9002 title=听说训练一
fi
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then auto=1; fi

if (( build_first )); then
  "$top/scripts/install-deps.sh"
  "$top/scripts/build.sh"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vudaze-demo.XXXXXX")
# What the clean-up must end: "pid ID" (a stand-in, the driver, the private
# X server, a student's screen and its window manager; ID as
# process_identity gives it) and "netns TAG" (the students' networks) lines,
# in order.
started="$work/started"
: >"$started"
netns_tag=""

# A process's identity, "PID:START": its id and the moment it started (in
# clock ticks since the machine booted), which no later process of the same
# id shares: process ids are reused, and a demo that signals an id it once
# started, after that program ended, may end another program. Fails when
# no such process runs (or it ended and waits to be reaped).
process_identity() {
  local pid=$1 stat
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  # The program's name, in parentheses, may hold spaces: the fields after it
  # are the state (3rd) ... the start time (22nd).
  read -r -a stat <<<"${stat##*) }"
  [[ ${#stat[@]} -ge 20 && ${stat[0]} != Z ]] || return 1
  echo "$pid:${stat[19]}"
}

# True while the process of that identity runs.
running() {
  [[ "$(process_identity "${1%%:*}")" == "$1" ]]
}

# Sends a signal to those of the identities given that still run.
signal_processes() {
  local signal=$1 id
  shift
  for id in "$@"; do
    if running "$id"; then kill "-$signal" "${id%%:*}" 2>/dev/null; fi
  done
}

demo_id=$(process_identity $$)

# Every process whose program lies in the demo's folder: the console and
# students, and what they start themselves (the scoring process, which
# outlives a console that ends abruptly; the student machines' agent); their
# identities.
demo_programs() {
  local pid
  for pid in $(find /proc/[0-9]*/exe -maxdepth 0 -lname "$work/*" 2>/dev/null | cut -d/ -f3); do
    process_identity "$pid" || true
  done
}

# Ends the processes of the identities given, asking first and forcing those
# still there after five seconds, and waits until they are gone: a network
# namespace that still holds a program keeps its link to the bridge. An
# identity whose process ended is left alone, whoever has its id now.
end_processes() {
  local left=("$@") alive id i
  signal_processes TERM "${left[@]}"
  for ((i = 0; i < 100 && ${#left[@]} > 0; i++)); do
    if ((i == 50)); then signal_processes KILL "${left[@]}"; fi
    alive=()
    for id in "${left[@]}"; do
      if running "$id"; then alive+=("$id"); fi
    done
    left=("${alive[@]}")
    if ((${#left[@]} > 0)); then sleep 0.1; fi
  done
}

# Removes the students' namespaces and their bridge (the veth pairs go with
# the namespaces).
drop_student_networks() {
  local tag=$1 i
  for ((i = 1; i <= students; i++)); do ip netns del "vzd$tag-$i" 2>/dev/null || true; done
  ip link del "vzdb$tag" 2>/dev/null || true
}

# Ends everything the demo started and removes the students' networks. It
# runs to its end whatever comes meanwhile (a terminal's Ctrl-C and
# `timeout` signal the whole process group, so the demo hears a second
# interrupt while it cleans up), and once done there is nothing left for a
# second run of it to do.
clean_up() {
  trap '' INT TERM HUP QUIT
  set +e
  local kind value machines others=()
  : >"$work/ending"
  machines=$(demo_programs)
  if [[ -n "$machines" ]]; then end_processes $machines; fi
  while read -r kind value; do
    if [[ "$kind" == pid ]]; then others+=("$value"); fi
  done <"$started"
  if ((${#others[@]} > 0)); then end_processes "${others[@]}"; fi
  while read -r kind value; do
    if [[ "$kind" == netns ]]; then drop_student_networks "$value"; fi
  done <"$started"
  : >"$started"
}

# The demo cleans up as it ends. A demo killed outright (SIGKILL, which
# `timeout -k` sends to the whole process group) cannot: a watcher in a
# process group of its own, deaf to the interrupts, does it then.
set -m
(
  trap '' INT TERM HUP QUIT
  while running "$demo_id"; do sleep 0.5; done
  clean_up
) </dev/null >"$work/clean-up.log" 2>&1 &
set +m
trap 'clean_up; echo "logs and machine folders kept in $work"' EXIT
trap 'trap "" INT TERM HUP QUIT; exit 130' INT
trap 'trap "" INT TERM HUP QUIT; exit 143' TERM
trap 'trap "" INT TERM HUP QUIT; exit 129' HUP

# A 10.78.x subnet no interface of this machine is in, from the demo's tag
# on: two demos (or a demo and a test of the room) never share one.
free_subnet() {
  local used x k
  used=$(ip -o -4 addr show | awk '{print $4}')
  for ((k = 0; k < 250; k++)); do
    x=$(((netns_tag + k) % 250))
    if ! grep -q "^10\.78\.$x\." <<<"$used"; then echo "10.78.$x"; return 0; fi
  done
  return 1
}

# Puts each student machine in a network namespace of its own (own address
# and MAC) on a bridge with the console's machine. The names carry the
# demo's process id; the subnet is chosen and taken under a lock shared by
# every demo. Fails at the first step the machine refuses (a chroot, for
# one, has no mount of / to enter a namespace from); what it made by then is
# left to drop_student_networks.
make_student_networks() {
  local subnet bridge="vzdb$netns_tag" i ns host peer
  exec 9>"${TMPDIR:-/tmp}/vudaze-demo-netns.lock"
  flock 9
  subnet=$(free_subnet) && ip link add "$bridge" type bridge && ip addr add "$subnet.1/24" dev "$bridge" &&
    ip link set "$bridge" up || { flock -u 9; return 1; }
  flock -u 9
  for ((i = 1; i <= students; i++)); do
    ns="vzd$netns_tag-$i" host="vzdh$netns_tag-$i" peer="vzdp$netns_tag-$i"
    ip netns add "$ns" &&
      ip link add "$host" type veth peer name "$peer" &&
      ip link set "$host" master "$bridge" up &&
      ip link set "$peer" netns "$ns" &&
      ip -n "$ns" link set "$peer" address "$(printf '02:78:00:00:%02x:%02x' $((i / 256)) $((i % 256)))" &&
      ip -n "$ns" addr add "$subnet.$((10 + i))/24" dev "$peer" &&
      ip -n "$ns" link set "$peer" up &&
      ip -n "$ns" link set lo up &&
      ip -n "$ns" route add default via "$subnet.1" || return 1
  done
  console_ip="$subnet.1"
}

# Starts a program in the background, its output to a file; remembers it,
# and leaves its identity in started_id (empty when it ended at once).
start() {
  local out=$1; shift
  "$@" >"$out" 2>&1 &
  started_id=$(process_identity $!) || started_id=""
  if [[ -n "$started_id" ]]; then echo "pid $started_id" >>"$started"; fi
}

# Waits until a file holds a line matching the pattern; prints that line.
wait_line() {
  local file=$1 pattern=$2
  for _ in $(seq 1 300); do
    if grep -m1 -E "$pattern" "$file" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "no \"$pattern\" in $file:" >&2
  cat "$file" >&2
  return 1
}

# Six consecutive ports nobody listens on: the console's discovery range.
free_port_range() {
  local used base p ok
  used=$(ss -Htaun | awk '{print $5}' | sed 's/.*://')
  for _ in $(seq 1 200); do
    base=$((20000 + RANDOM % 12000))
    ok=1
    for ((p = base; p <= base + 5; p++)); do
      if grep -qx "$p" <<<"$used"; then ok=0; break; fi
    done
    if (( ok )); then echo "$base"; return 0; fi
  done
  return 1
}

"$top/scripts/make-test-ca.sh" "$work/ca" >/dev/null

# The training 听说训练一 is for class 302: the room's students alone. The
# exams are for class 301 (the unified one for 302 as well): the room's
# students and one more, absent; everybody else goes to class 303. The exam
# run is the only exam listed.
seed="$work/classroom.sql"
if (( exam )); then
  room_class=301 roster=$((students + 1))
  {
    echo "INSERT INTO classes VALUES (303, '1001', '初三(3)班');"
    echo "UPDATE students SET class_id = 303;"
    echo "DELETE FROM exams WHERE client_type = 2 AND id <> $exam_id;"
  } >"$seed"
else
  room_class=302 roster=$students
  echo "UPDATE students SET class_id = 301;" >"$seed"
fi
for ((i = 0; i < roster; i++)); do
  uid=$((7001 + i))
  if (( uid <= 7006 )); then
    echo "UPDATE students SET class_id = $room_class WHERE uid = $uid;" >>"$seed"
  else
    echo "INSERT INTO students VALUES ($uid, '1001', $room_class, 's$uid', 's$uid', '学生$uid'," \
      "'e10adc3949ba59abbe56e057f20f883e', '2026$uid', 'st${uid}token');" >>"$seed"
  fi
done

# The web service also serves the console's publish and review pages over
# plain HTTP, as the maker's site does.
start "$work/web.out" "$build/standins/web_standin" --data "$work/web" --tls-dir "$work/ca" --http \
  --record "$work/web-record.jsonl" --seed-sql "$seed"
web_host=$(wait_line "$work/web.out" '^listening https://' | sed 's|listening https://||')
page_site=$(wait_line "$work/web.out" '^listening http://' | sed 's|listening ||')
wait_line "$work/web.out" '^ready$' >/dev/null

start "$work/cloud.out" "$build/standins/cloud_standin" --port 0 --record "$work/cloud-record.jsonl"
cloud_host=$(wait_line "$work/cloud.out" '^listening ' | sed 's|listening ||')

# Each student machine in a network namespace of its own, where this
# machine allows it; otherwise the students share the machine.
console_ip=""
no_netns="they need root and \`ip netns\`"
if [[ $(id -u) -eq 0 ]] && ip netns list >/dev/null 2>&1; then
  netns_tag=$$
  echo "netns $netns_tag" >>"$started"
  if ! make_student_networks 2>"$work/netns.err"; then
    no_netns="ip: $(head -1 "$work/netns.err")"
    drop_student_networks "$netns_tag"
    netns_tag=""
  fi
fi
if [[ -z "$console_ip" ]]; then
  # As the console takes its own: the first address its host name resolves
  # to but loopback, else the first of its adapters.
  console_ip=$(getent ahostsv4 "$(hostname)" 2>/dev/null | awk '$1 !~ /^127\./ {print $1; exit}')
  [[ -n "$console_ip" ]] || console_ip=$(hostname -I 2>/dev/null | awk '{print $1}')
  console_ip=${console_ip:-127.0.0.1}
  echo "no network namespaces here ($no_netns): the students share this machine's address and MAC"
fi

first_port=$(free_port_range)

# The console machine: a copy of the console folder (with the scoring
# process), the local proxy a score review starts beside it, and its
# site.ini.
cp -r "$build/console" "$work/console"
cp "$build/standins/vazezezu" "$work/console/vazezezu"
cat >"$work/console/site.ini" <<INI
[site]
web_scheme=https
web_host=$web_host
ca_file=$work/ca/ca.pem
page_site=$page_site
analytics_scheme=https
analytics_host=$web_host
discovery_first_port=$first_port
voxem_server=ws://$cloud_host/
voxem_server_list=http://$cloud_host/serverlist.txt
scoring_secret_key=standin-secret
scoring_ping_host=127.0.0.1
INI

# The students' microphones: a spoken-length WAV file each records from.
mic="$work/microphone.wav"
sox -n -r 16000 -c 1 -b 16 "$mic" synth 20 sine 300-600 vol 0.5 2>/dev/null || mic=""

# The environment of a machine's programs (and of every program they
# start): a runtime folder of the machine's own for its locks, which are
# otherwise one per user, a user runtime folder of its own for what the
# libraries under it keep there (the sound server's client would otherwise
# leave its folders in the system's temporary folder), and a home in the
# given folder for its settings, caches and desktop. Left in the array
# machine_env.
set_machine_env() {
  local folder=$1 home=$2
  mkdir -p "$folder/run" "$folder/user-run" "$home/Desktop"
  chmod 700 "$folder/run" "$folder/user-run"
  machine_env=(VUDAZE_RUNTIME_DIR="$folder/run" XDG_RUNTIME_DIR="$folder/user-run" HOME="$home"
    XDG_CONFIG_HOME="$home/${3:-.config}" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share"
    XDG_STATE_HOME="$home/.local/state")
}

# The console's windows are real with a display and a person; the students'
# windows always are, as their exam pages need a display: without one, a
# private X server of the demo's own shows them.
if (( auto )); then backend=headless; else backend=gtk; fi
nested=0
if (( !auto )) && [[ -n "${DISPLAY:-}" ]]; then nested=1; fi
if [[ -z "${DISPLAY:-}" ]]; then
  start "$work/xvfb.out" Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp
  export DISPLAY=":$(wait_line "$work/xvfb.out" '^[0-9]+$')"
fi
# The machines have homes of their own: the display's key stays the user's.
if [[ -z "${XAUTHORITY:-}" && -f "${HOME:-/nonexistent}/.Xauthority" ]]; then export XAUTHORITY="$HOME/.Xauthority"; fi

# A person runs the room on one display. A student machine locks its screen
# down (its window takes the whole screen and stays above everything), so
# each student's screen is a nested X server of its own, shown in a window
# of the display: the lock-down covers that window, and the console and the
# other screens stay in reach. A screen is as large as the student's
# largest window (the exam window, 1024x720); the screens lie in a cascade
# in the display's bottom right corner, the last in front and each one
# before it showing its title bar and left edge above and beside the next.
# A screen raised over the ones in front of it leaves of their title bars
# the part beyond its right edge: the cascade steps further sideways than
# down, so that this part is more than the frame's buttons at its end.
screen_w=1024 screen_h=720

# The display's size, "W H"; 1920 1080 when it cannot be read.
display_size() {
  local size
  size=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ { sub("x", " ", $2); print $2; exit }')
  echo "${size:-1920 1080}"
}

# Where student i's screen goes ("+X+Y" of its frame): from the bottom right
# corner, up by a step and left by a wider one for each screen in front of
# it, the steps shrinking so that a large room's cascade stays on the
# display.
screen_place() {
  local i=$1 w h step side behind x y
  read -r w h < <(display_size)
  step=40 side=120
  if ((students > 1)); then
    step=$(((h - screen_h - 30) / (students - 1))) side=$(((w - screen_w - 8) / (students - 1)))
  fi
  step=$((step > 40 ? 40 : step < 4 ? 4 : step))
  side=$((side > 120 ? 120 : side < 4 ? 4 : side))
  behind=$((students - i))
  x=$((w - screen_w - 4 - behind * side)) y=$((h - screen_h - 30 - behind * step))
  echo "+$((x < 0 ? 0 : x))+$((y < 0 ? 0 : y))"
}

# Starts student i's screen and a window manager on it, as on a student's
# desk, in the folder given; leaves its display in student_display and its
# identity in screen_id. Without a window manager installed the screen has
# none.
start_student_screen() {
  local i=$1 folder=$2 number
  set_machine_env "$folder" "$folder"
  rm -f "$folder/screen.out"
  start "$folder/screen.out" Xephyr -displayfd 1 -screen "${screen_w}x${screen_h}$(screen_place "$i")" \
    -title "student-$i" -no-host-grab -nolisten tcp -noreset
  screen_id=$started_id
  number=$(wait_line "$folder/screen.out" '^[0-9]+$') || return 1
  student_display=":$number"
  if command -v openbox >/dev/null; then
    start "$folder/window-manager.out" env "${machine_env[@]}" DISPLAY="$student_display" openbox
  fi
}

# The screens come before the console, whose windows then open in front of
# them: the teacher signs in first.
student_displays=() student_screens=()
if (( nested )); then
  for ((i = 1; i <= students; i++)); do
    start_student_screen "$i" "$work/screens/student-$i" || { echo "student $i's screen does not start" >&2; exit 1; }
    student_displays+=("$student_display")
    student_screens+=("$screen_id")
  done
fi

# Starts student i's client in its machine folder on the display given, in
# the student's network namespace where there is one; leaves its identity
# in client_id.
start_student_client() {
  local i=$1 dir=$2 display=$3 run
  set_machine_env "$dir" "$dir" config
  run=(env "${machine_env[@]}" UI_BACKEND=gtk DISPLAY="$display" UI_AUTOMATION="$dir/ui.sock" "$dir/Vevidaz")
  if [[ -n "$netns_tag" ]]; then run=(ip netns exec "vzd$netns_tag-$i" "${run[@]}"); fi
  (cd "$dir" && exec "${run[@]}") >>"$dir/student.out" 2>&1 &
  client_id=$(process_identity $!) || client_id=""
}

# Starts student i's client on its screen and keeps the machine there while
# the demo runs. The screen is a window of the display: closed there (its
# close box ends it, and the client on it), it comes back at its place and
# the client is started again in its folder, where it comes back into the
# session by the login it kept. The screen comes back beneath the console's
# windows, the focus where it was: the window manager would raise a new
# window over the box the teacher is answering (screen-beneath.py, which
# waits for it, starts before it).
keep_student_machine() {
  local i=$1 dir=$2 screen_id=$3 display=$4 folder beneath k
  folder="$work/screens/student-$i"
  set +e
  start_student_client "$i" "$dir" "$display"
  while :; do
    while running "$screen_id"; do sleep 0.5; done
    if [[ -e "$work/ending" ]]; then return 0; fi
    echo "student-$i's screen was closed: it comes back, and the student's client starts again"
    end_processes $client_id
    beneath=""
    if command -v python3 >/dev/null; then
      start "$folder/beneath.out" python3 "$top/scripts/screen-beneath.py" "student-$i"
      beneath=$started_id
      for ((k = 0; ; k++)); do
        if grep -qx ready "$folder/beneath.out" 2>/dev/null; then break; fi
        if ((k == 300)) || ! running "$beneath"; then end_processes $beneath; beneath=""; break; fi
        sleep 0.1
      done
    fi
    if [[ -z "$beneath" ]]; then echo "student-$i's screen comes back in front: see $folder/beneath.out"; fi
    start_student_screen "$i" "$folder" || { echo "student $i's screen does not start" >&2; return 1; }
    display=$student_display
    if [[ -n "$beneath" ]]; then wait "${beneath%%:*}"; fi
    start_student_client "$i" "$dir" "$display"
  done
}

cd "$work/console"
set_machine_env "$work/console" "$work/console/home"
# The console takes the first address its host name resolves to as its own
# (本机IP, the address it tells the students): on the students' bridge its
# machine's name resolves to the classroom address, through a hosts file
# that only the console sees (a mount namespace of its own).
console_run=(./Vureziva)
if [[ -n "$netns_tag" ]] && unshare -m true 2>/dev/null; then
  { echo "$console_ip $(hostname)"; cat /etc/hosts; } >"$work/console/hosts"
  console_run=(unshare -m sh -c 'mount --bind "$0" /etc/hosts || echo "the console keeps its own address" >&2
    exec ./Vureziva' "$work/console/hosts")
fi
env "${machine_env[@]}" UI_BACKEND=$backend UI_AUTOMATION="$work/console/ui.sock" "${console_run[@]}" \
  >"$work/console/console.out" 2>&1 &
console_pid=$!
cd "$work"
# The students look for the console once it listens: it then notes its port.
for _ in $(seq 1 600); do
  if grep -qE '^port=[0-9]+' "$work/console/history.ini" 2>/dev/null; then break; fi
  if ! kill -0 "$console_pid" 2>/dev/null; then
    echo "the console ended at its start:" >&2
    tail -20 "$work/console/console.out" >&2
    exit 1
  fi
  sleep 0.1
done

student_dirs=()
for ((i = 1; i <= students; i++)); do
  dir="$work/student-$i"
  cp -r "$build/student" "$dir"
  set_machine_env "$dir" "$dir" config
  {
    echo "[site]"
    echo "discovery_first_port=$first_port"
    if [[ -n "$mic" ]]; then echo "record_wav=$mic"; fi
  } >"$dir/site.ini"
  printf '[config]\nip=%s\n' "$console_ip" >"$dir/history.ini"
  if (( nested )); then
    keep_student_machine "$i" "$dir" "${student_screens[i - 1]}" "${student_displays[i - 1]}" &
    echo "pid $!" >>"$started"
  else
    start_student_client "$i" "$dir" "$DISPLAY"
  fi
  student_dirs+=("$dir")
done

echo "web stand-in:   https://$web_host, pages $page_site (seeded school 海淀实验中学: 北京市 / 北京市市辖区 / 海淀区;"
echo "                teacher teacher1, password 123456; students s7001 ... password 123456)"
echo "cloud speech:   $cloud_host"
echo "console:        $work/console (classroom address $console_ip, discovery from port $first_port;"
echo "                exports to $work/console/home/Desktop)"
echo "students:       $students, in $work/student-1 ..."
if (( nested )); then
  echo "screens:        ${student_displays[*]}, a window each (student-1 ...) in the display's bottom right corner;"
  echo "                one that is closed comes back, its student's client with it"
fi
echo "exam:           $title ($exam_id)"
if (( exam )); then echo "absent:         s$((7000 + roster)), on the roster without a machine"; fi

if (( auto )); then
  args=(--console "$work/console" --exam "$kind" --web-record "$work/web-record.jsonl")
  for dir in "${student_dirs[@]}"; do args+=(--student "$dir"); done
  # In the background, so that an interrupt reaches the clean-up at once.
  "$build/tests/e2e/classroom_driver" "${args[@]}" &
  driver_pid=$!
  if driver_id=$(process_identity "$driver_pid"); then echo "pid $driver_id" >>"$started"; fi
  driven=0
  wait "$driver_pid" || driven=$?
  echo "web record:     $work/web-record.jsonl"
  if (( idle > 0 )); then
    echo "idle:           the room stays up for $idle s"
    sleep "$idle" &
    wait $! || true
  fi
  exit "$driven"
else
  echo "sign in on the console, enter $title and allow login; the students log in there."
  echo "close the console to end the demo."
  wait "$console_pid" || true
fi

#!/usr/bin/env bash
# Idle CPU of the running program with its main window and a notice pop-up shown on a virtual
# display: starts a local platform server that sends an event message at every poll, the program
# with every folder in a scratch tree, waits until both windows are on screen, and measures the
# program's CPU time over a quiet stretch.
#   bash bench/idle_cpu.sh [BIN_DIR] [SECONDS]     (BIN_DIR defaults to build/default/bin, 10 s)
# Needs Xvfb and xdotool (scripts/setup.sh installs both).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "${1:-$top/build/default/bin}" && pwd)"
seconds="${2:-10}"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "idle_cpu: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
for file in zeva-molt zeva-platform-server zeva-reg; do
  [ -x "$bin/$file" ] || { echo "idle_cpu: $bin/$file is missing (build first)" >&2; exit 2; }
done

work="$(mktemp -d /tmp/zeva-idle-cpu.XXXXXX)"
xvfb_pid="" server_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$app_pid" ] && wait "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A loopback port that nothing listens on now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# The virtual display, on a display number the server picks itself.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "idle_cpu: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# The platform server on a free port, with an event message at every poll.
"$bin/zeva-platform-server" --port 0 --event-every 1 --log "$work/requests.log" >"$work/server.out" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's|.*serving http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/server.out")"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "idle_cpu: the platform server did not start" >&2; cat "$work/server.out" >&2; exit 1; }

# Every folder of the program in the scratch tree, settings pointing at that server.
mkdir -p "$work/appdata/Config" "$work/root" "$work/tmp" "$work/sysfs/bus/usb/devices" "$work/autostart"
chmod 700 "$work/tmp"
sed -e "s/^INTERFACEPORT=.*/INTERFACEPORT=$port/" -e "s/^PLATFORMPORT=.*/PLATFORMPORT=$port/" \
  -e "s/^\(INTERFACEIP\|PLATFORMIP\|DELAYIP\)=.*/\1=127.0.0.1/" -e "s/^ProjectID=.*/ProjectID=DEMO/" \
  -e "s/^AutoRun=.*/AutoRun=false/" "$bin/config/ZEVA-MOLT.ini" >"$work/appdata/Config/ZEVA-MOLT.ini"
export ZEVA_CONFIG_HOME="$work/appdata" ZEVA_SYSTEM_ROOT="$work/root" ZEVA_TMP="$work/tmp" \
  ZEVA_SYSFS_ROOT="$work/sysfs" ZEVA_AUTOSTART_DIR="$work/autostart" \
  ZEVA_PLUGIN_PORT="$(free_port)" ZEVA_PLUGIN_TLS_PORT="$(free_port)"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

"$bin/zeva-molt" >"$work/program.log" 2>&1 &
app_pid=$!

# Both windows shown: the 900 x 600 main window and the 300 x 200 notice.
shown() {
  local sizes=""
  for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    sizes+="$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: //p') "
  done
  [[ "$sizes" == *900x600* && "$sizes" == *300x200* ]]
}
for _ in $(seq 600); do
  shown && break
  kill -0 "$app_pid" 2>/dev/null || { echo "idle_cpu: the program ended" >&2; cat "$work/program.log" >&2; exit 1; }
  sleep 0.1
done
shown || { echo "idle_cpu: the main window and the notice did not both appear within 60 s" >&2; exit 1; }
xdotool mousemove 0 0  # the pointer off both windows
sleep 2                # the first paints and the start-up requests settle

ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
hz="$(getconf CLK_TCK)"
t0="$(ticks)"
sleep "$seconds"
t1="$(ticks)"
awk -v d="$((t1 - t0))" -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle CPU of zeva-molt with the main window and a notice shown: %.2f%% of a core over %d s (goal: below 1%%)\n", 100 * d / (hz * s), s }'

#!/usr/bin/env bash
# Runs a command on a virtual display of its own and takes a screenshot of the whole screen, to see
# the program as a user would without a desktop (a build machine, a CI runner).
#
#   bash scripts/look.sh OUT.png [SECONDS] -- COMMAND [ARGS...]
#
# Starts Xvfb on a free display, runs COMMAND there in a process group of its own, waits SECONDS
# (default 6), writes OUT.png, then ends the command with SIGTERM (so the demo runs its exit steps)
# and the display. What the command writes goes to OUT.log beside the picture.
#   LOOK_SCREEN=WxHxD   the screen (default 1280x800x24)
#   LOOK_WM=1           a window manager and a panel (openbox, tint2) on the screen first, so that
#                       frames, taskbar entries, icons and focus show as on a user's desktop
#   LOOK_CLICKS="x,y ..." clicks those points one after the other, a screenshot after each
#                         (OUT-1.png, OUT-2.png, ...)
# Example, from the repository's root after a build: the demo with its token plugged in
#   bash scripts/look.sh /tmp/ukey.png 10 -- bash -c \
#     'bash scripts/demo.sh & sleep 4; bash scripts/demo-token.sh plug SKF alice; wait'
# Needs Xvfb, ImageMagick and xdotool, and for LOOK_WM openbox, tint2 and wmctrl (scripts/setup.sh
# installs them all).
set -euo pipefail
usage() { echo "usage: look.sh OUT.png [SECONDS] -- COMMAND [ARGS...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
out="$1"; shift
seconds=6
if [ $# -gt 0 ] && [ "$1" != "--" ]; then seconds="$1"; shift; fi
[ "${1:-}" = "--" ] || usage
shift
[ $# -gt 0 ] || usage
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
tools=(Xvfb import xdotool)
[ "${LOOK_WM:-0}" = 1 ] && tools+=(openbox tint2 wmctrl)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "look: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
[ -d "$(dirname "$out")" ] || { echo "look: the folder of $out does not exist" >&2; exit 2; }
log="${out%.png}.log"

# Xvfb picks a free display itself and writes its number on the descriptor it is given.
fifo="$(mktemp -u /tmp/look-display.XXXXXX)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "${LOOK_SCREEN:-1280x800x24}" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
number=""
read -r -t 10 number <"$fifo" || true
rm -f "$fifo"
if [ -z "$number" ]; then
  kill "$xvfb" 2>/dev/null || true
  echo "look: the virtual display did not start" >&2
  exit 1
fi
export DISPLAY=":$number"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

app=""
desktop=()
cleanup() {
  if [ -n "$app" ]; then
    kill -TERM -- "-$app" 2>/dev/null || true
    # The program's exit steps (log-out, "MY" emptied) take a moment; then nothing is left behind.
    for _ in $(seq 50); do kill -0 -- "-$app" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$app" 2>/dev/null || true
  fi
  for pid in "${desktop[@]}"; do kill "$pid" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
if [ "${LOOK_WM:-0}" = 1 ]; then
  openbox >/dev/null 2>&1 &
  desktop+=($!)
  # The command's windows are to be managed from their first moment.
  for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
  tint2 >/dev/null 2>&1 &
  desktop+=($!)
  sleep 1
fi
setsid "$@" >"$log" 2>&1 &
app=$!
sleep "$seconds"
import -window root "$out"
echo "look: $out (output of the command: $log)"
n=1
for point in ${LOOK_CLICKS:-}; do
  xdotool mousemove "${point%,*}" "${point#*,}" click 1
  sleep 1
  shot="${out%.png}-$n.png"
  import -window root "$shot"
  echo "look: $shot after a click at $point"
  n=$((n + 1))
done

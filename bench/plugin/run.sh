#!/usr/bin/env bash
# The plug-in service under load, side by side with nginx serving the same answer.
#
#   bash bench/plugin/run.sh [--hidden] [--seconds S] [--rounds R]
#
# Starts the built program (its window shown on a virtual display; --hidden starts it in the
# tray) in a tree of its own with a local platform server, and nginx (one worker, no keep-alive,
# the same 83-byte answer and the same certificate), then runs plugin_load_client against both
# on the plain and the TLS port with 1, 16 and 64 clients, and prints the rates, the CPU time per
# answer of each server, and their ratios.
# Each setting runs R turns (default 6) of S seconds (default 2), the program and nginx loaded at
# the same time on the same processor, and prints the median of the turns' ratios. Every client
# makes a new connection (and a full TLS handshake) per request, as a page's call does.
set -euo pipefail
cd "$(dirname "$0")/../.."
top="$PWD"
seconds=2
rounds=6
mode=""
while [ $# -gt 0 ]; do
  case "$1" in
    --hidden) mode="hidden" ;;
    --seconds) seconds="$2"; shift ;;
    --rounds) rounds="$2"; shift ;;
    *) echo "usage: $0 [--hidden] [--seconds S] [--rounds R]" >&2; exit 2 ;;
  esac
  shift
done

bash bench/plugin/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j6 >/dev/null
bin="$top/build/default/bin"
client="$top/build/default/bench/plugin_load_client"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing answers on port $1" >&2
  return 1
}

# ---- the program, in a tree of its own ----
mkdir -p "$work/appdata/Config" "$work/root" "$work/tmp" "$work/sysfs/bus/usb/devices" "$work/home" \
  "$work/autostart"
chmod 700 "$work/tmp"
platform_port="$(free_port)"
"$bin/zeva-platform-server" --port "$platform_port" --event-every 0 >"$work/platform.log" 2>&1 &
pids+=($!)
sed -e "s/^\(INTERFACEPORT\|PLATFORMPORT\)=.*/\1=$platform_port/" -e "s/^DELAYPORT=.*/DELAYPORT=1/" \
  -e "s/^\(INTERFACEIP\|PLATFORMIP\|DELAYIP\)=.*/\1=127.0.0.1/" -e "s/^ProjectID=.*/ProjectID=DEMO/" \
  "$bin/config/ZEVA-MOLT.ini" >"$work/appdata/Config/ZEVA-MOLT.ini"
bash "$top/scripts/make-plugin-tls.sh" "$work/appdata"
plain_port="$(free_port)"
tls_port="$(free_port)"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(cat "$work/display")"

env -i PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" DISPLAY="$display" \
  ZEVA_CONFIG_HOME="$work/appdata" ZEVA_SYSTEM_ROOT="$work/root" ZEVA_TMP="$work/tmp" \
  ZEVA_SYSFS_ROOT="$work/sysfs" ZEVA_AUTOSTART_DIR="$work/autostart" \
  ZEVA_PLUGIN_PORT="$plain_port" ZEVA_PLUGIN_TLS_PORT="$tls_port" QTWEBENGINE_DISABLE_SANDBOX=1 \
  "$bin/zeva-molt" $mode >"$work/program.log" 2>&1 &
pids+=($!)
program_pid=$!
wait_port "$plain_port"
wait_port "$tls_port"

# ---- nginx with the same answer and certificate ----
ngx="$work/nginx"
mkdir -p "$ngx/logs" "$ngx/tmp"
cp "$work/appdata/Config/plugin-tls.crt" "$ngx/cert.pem"
sed -n 's/^SSL_SERVER_KEY_B64=//p' "$work/appdata/Config/plugin-tls.ini" | base64 -d |
  openssl rsa -inform DER -out "$ngx/key.pem" 2>/dev/null
chmod 600 "$ngx/key.pem"
ngx_plain="$(free_port)"
ngx_tls="$(free_port)"
cat >"$ngx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $ngx/nginx.pid;
error_log $ngx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log $ngx/logs/access.log;
  client_body_temp_path $ngx/tmp;
  keepalive_timeout 0;
  server_tokens off;
  ssl_protocols TLSv1.2 TLSv1.3;
  server {
    listen 127.0.0.1:$ngx_plain;
    listen 127.0.0.1:$ngx_tls ssl;
    ssl_certificate $ngx/cert.pem;
    ssl_certificate_key $ngx/key.pem;
    location / {
      default_type "application/json;charset=UTF-8";
      add_header Access-Control-Allow-Credentials true;
      add_header Access-Control-Allow-Origin *;
      return 200 '{
   "ErrMsg" : "Invalid FunctionID",
   "RetVal" : "",
   "ZEVAFunctionID" : 63
}
';
    }
  }
}
CONF
nginx -p "$ngx" -c "$ngx/nginx.conf" 2>"$ngx/logs/start.log" &
pids+=($!)
nginx_pid=$!
wait_port "$ngx_plain"
wait_port "$ngx_tls"

# CPU time (user + system, in clock ticks) of a process and every process under it.
cpu_ticks() {
  local total=0 p
  for p in $(tree_of "$1"); do
    total=$((total + $(awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
tree_of() {
  local p
  echo "$1"
  for p in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree_of "$p"; done
}
hz="$(getconf CLK_TCK)"

# Both servers share one processor and the load clients run on the others: the speed of a
# shared machine drifts by a third from one second to the next, which no alternation of turns
# evens out, but two servers on one processor at the same time meet the same speed, and the
# cheaper one answers more within its share.
cpus="$(nproc)"
if [ "$cpus" -lt 2 ]; then echo "the benchmark needs two processors" >&2; exit 1; fi
server_cpu=$((cpus - 1))
for p in $(tree_of "$program_pid") $(tree_of "$nginx_pid"); do taskset -a -p -c "$server_cpu" "$p" >/dev/null; done

# One turn: the load client runs against both servers at once; prints, for the program and then
# for nginx, the rate, the CPU time per answer in microseconds and the error count.
turn() {
  local port_a="$1" port_b="$2" flag="$3" clients="$4" a0 b0 a1 b1
  a0="$(cpu_ticks "$program_pid")"; b0="$(cpu_ticks "$nginx_pid")"
  taskset -c "0-$((server_cpu - 1))" "$client" --port "$port_a" $flag --clients "$clients" --seconds "$seconds" \
    >"$work/turn.a" &
  local pa=$!
  taskset -c "0-$((server_cpu - 1))" "$client" --port "$port_b" $flag --clients "$clients" --seconds "$seconds" \
    >"$work/turn.b" &
  wait $pa $!
  a1="$(cpu_ticks "$program_pid")"; b1="$(cpu_ticks "$nginx_pid")"
  awk -v ca="$((a1 - a0))" -v cb="$((b1 - b0))" -v hz="$hz" -v s="$seconds" '
    function per(ticks, rate) { return rate > 0 ? ticks / hz * 1e6 / (rate * s) : 0 }
    FNR == 1 && FILENAME ~ /a$/ { ra = $1; ea = $2 }
    FNR == 1 && FILENAME ~ /b$/ { rb = $1; eb = $2 }
    END { printf "%s %.3f %s %s %.3f %s\n", ra, per(ca, ra), ea, rb, per(cb, rb), eb }' "$work/turn.a" "$work/turn.b"
}

echo "plug-in service against nginx: $rounds turns of ${seconds}s, window ${mode:-shown}, both servers on processor $server_cpu"
echo "(cpu/answer: CPU time of the server's processes per answer, in microseconds; nginx logs every request;"
echo " ratios are the median over the turns, with the lowest and highest turn beside them)"
printf '%-6s %8s %10s %10s %18s %9s %9s %18s %s\n' port clients program/s nginx/s "rate ratio" "cpu/ans" "nginx" \
  "cpu ratio" errors
for kind in plain tls; do
  for n in 1 16 64; do
    if [ "$kind" = plain ]; then ours="$plain_port"; theirs="$ngx_plain"; flag=""; else
      ours="$tls_port"; theirs="$ngx_tls"; flag="--tls"; fi
    turns=""
    for _ in $(seq 1 "$rounds"); do turns+="$(turn "$ours" "$theirs" "$flag" "$n")"$'\n'; done
    printf '%s' "$turns" | python3 -c '
import statistics, sys
kind, clients = sys.argv[1], sys.argv[2]
rows = [[float(x) for x in line.split()] for line in sys.stdin if line.strip()]
def spread(values):
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))
rate = [a / b if b else 0 for a, _, _, b, _, _ in rows]
cpu = [pa / pb if pb else 0 for _, pa, _, _, pb, _ in rows]
mean = lambda i: statistics.fmean(r[i] for r in rows)
print("%-6s %8s %10.1f %10.1f %18s %9.1f %9.1f %18s %d/%d" % (kind, clients, mean(0), mean(3), spread(rate),
      mean(1), mean(4), spread(cpu), sum(r[2] for r in rows), sum(r[5] for r in rows)))
' "$kind" "$n"
  done
done

#!/usr/bin/env python3
"""The program as a resident tray program, each figure beside its reference in the same run.

  python3 bench/resident/measure.py [--runs N]

  - exec -> plain plug-in port open on a first start (no TLS identity yet), against nginx's
    exec -> port open (median of N runs each);
  - RSS and PSS of the whole process tree 8 s after a hidden start, against a bare Qt 6 window +
    tray program started hidden; and the number of browser-engine processes;
  - RSS and PSS 8 s after the window is shown (a second start restores it) and every tab visited
    (with xdotool), against a bare QtWebEngine program showing one page.
  Each program is measured alone: run side by side, two programs split the pages of the libraries
  they share, and both PSS figures come out low.
  - RSS growth over 20,000 plug-in calls that reach a component plus 200 calls with a
    100,000-character argument.

Runs on a virtual display (Xvfb) with every folder of the program in a scratch tree and a local
platform server; build first (cmake --build --preset default).
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.path.join(TOP, "build", "default", "bin")
BENCH = os.path.join(TOP, "build", "default", "bench")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def wait_port(port, timeout=30.0, step=0.0005):
    end = time.perf_counter() + timeout
    while time.perf_counter() < end:
        if port_open(port):
            return time.perf_counter()
        time.sleep(step)
    return None


def tree_pids(root):
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        rest = stat[stat.rfind(")") + 2:].split()
        parents[int(name)] = int(rest[1])
    pids, todo = [], [root]
    while todo:
        p = todo.pop()
        pids.append(p)
        todo.extend(c for c, pp in parents.items() if pp == p)
    return pids


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def pss_mb(root):
    total = 0
    for pid in tree_pids(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024.0


def rss_tree_mb(root):
    return sum(rss_mb(pid) for pid in tree_pids(root))


def settled(proc, settle):
    """(RSS, PSS) of the process tree of `proc` after `settle` seconds."""
    time.sleep(settle)
    return rss_tree_mb(proc.pid), pss_mb(proc.pid)


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def engine_processes(root):
    return sum(1 for p in tree_pids(root) if comm(p).startswith("QtWebEngine"))


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            for p in reversed(tree_pids(proc.pid)):
                try:
                    os.kill(p, signal.SIGKILL)
                except OSError:
                    pass
            proc.wait()


class Tree:
    """Every folder of the program in a scratch tree, settings pointing at the platform server."""

    def __init__(self, work, platform_port, display):
        self.dir = tempfile.mkdtemp(dir=work)
        for sub in ("appdata/Config", "root", "tmp", "sysfs/bus/usb/devices", "home", "autostart"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        os.chmod(os.path.join(self.dir, "tmp"), 0o700)
        with open(os.path.join(BIN, "config", "ZEVA-MOLT.ini"), encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().splitlines()
        out = []
        for line in lines:
            key = line.split("=", 1)[0]
            if key in ("INTERFACEPORT", "PLATFORMPORT"):
                line = f"{key}={platform_port}"
            elif key in ("INTERFACEIP", "PLATFORMIP", "DELAYIP"):
                line = f"{key}=127.0.0.1"
            elif key == "ProjectID":
                line = "ProjectID=DEMO"
            elif key == "DELAYPORT":
                line = "DELAYPORT=1"
            out.append(line)
        with open(os.path.join(self.dir, "appdata/Config/ZEVA-MOLT.ini"), "w", encoding="utf-8",
                  errors="surrogateescape") as f:
            f.write("\n".join(out) + "\n")
        self.plain = free_port()
        self.tls = free_port()
        d = self.dir
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": f"{d}/home",
            "XDG_CONFIG_HOME": f"{d}/home/.config", "XDG_DATA_HOME": f"{d}/home/.local/share",
            "DISPLAY": display, "ZEVA_CONFIG_HOME": f"{d}/appdata", "ZEVA_SYSTEM_ROOT": f"{d}/root",
            "ZEVA_TMP": f"{d}/tmp", "ZEVA_SYSFS_ROOT": f"{d}/sysfs", "ZEVA_AUTOSTART_DIR": f"{d}/autostart",
            "ZEVA_PLUGIN_PORT": str(self.plain), "ZEVA_PLUGIN_TLS_PORT": str(self.tls),
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
        }

    extra = {}

    def start(self, *args):
        return subprocess.Popen([os.path.join(BIN, "zeva-molt"), *args], env={**self.env, **self.extra}, cwd=self.dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def reference(path, *args, env=None):
    return subprocess.Popen([path, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def request(port, body):
    data = (f"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(body)}\r\n\r\n{body}").encode()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(data)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    return got


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=8.0)
    parser.add_argument("--program-env", action="append", default=[], metavar="NAME=VALUE",
                        help="an extra environment variable for the program (to try a setting)")
    parser.add_argument("--skip-growth", action="store_true")
    opts = parser.parse_args()
    Tree.extra = dict(kv.split("=", 1) for kv in opts.program_env)
    work = tempfile.mkdtemp(prefix="zeva-resident.")
    procs = []
    try:
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        os.close(wfd)
        display = ":" + os.read(rfd, 64).decode().split()[0]
        os.close(rfd)
        platform_port = free_port()
        server = subprocess.Popen([os.path.join(BIN, "zeva-platform-server"), "--port", str(platform_port),
                                   "--event-every", "0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(server)
        wait_port(platform_port)
        ref_env = {"PATH": os.environ.get("PATH", ""), "DISPLAY": display, "HOME": work,
                   "QTWEBENGINE_DISABLE_SANDBOX": "1"}

        # ---- exec -> plain port open, first start; nginx beside it ----
        ours, theirs, tls_after = [], [], []
        for _ in range(opts.runs):
            tree = Tree(work, platform_port, display)
            t0 = time.perf_counter()
            p = tree.start("hidden")
            t1 = wait_port(tree.plain)
            t2 = wait_port(tree.tls)
            stop(p)
            if t1 is None:
                sys.exit("the program's plain port never opened")
            ours.append((t1 - t0) * 1000)
            tls_after.append(((t2 or t1) - t0) * 1000)

            ngx = os.path.join(work, f"nginx{_}")
            os.makedirs(os.path.join(ngx, "logs"))
            port = free_port()
            with open(os.path.join(ngx, "nginx.conf"), "w") as f:
                f.write(f"daemon off; worker_processes 1; pid {ngx}/nginx.pid; error_log {ngx}/logs/error.log;\n"
                        f"events {{ worker_connections 64; }}\n"
                        f"http {{ access_log {ngx}/logs/access.log; client_body_temp_path {ngx}; "
                        f"server {{ listen 127.0.0.1:{port}; location / {{ return 200 'x'; }} }} }}\n")
            t0 = time.perf_counter()
            n = subprocess.Popen(["nginx", "-p", ngx, "-c", f"{ngx}/nginx.conf"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            t1 = wait_port(port)
            stop(n)
            theirs.append((t1 - t0) * 1000 if t1 else float("nan"))
        a, b = statistics.median(ours), statistics.median(theirs)
        print(f"exec -> plain port open (first start, median of {opts.runs}): program {a:.1f} ms, "
              f"nginx {b:.1f} ms, ratio {a / b:.2f}; TLS port open {statistics.median(tls_after):.1f} ms")
        print(f"  program runs: {', '.join(f'{x:.1f}' for x in ours)} ms")

        # ---- hidden start, after the settle time; the bare window + tray program alone before it ----
        bare = reference(os.path.join(BENCH, "bench_bare_tray"), "hidden", env=ref_env)
        procs.append(bare)
        bare_rss, bare_pss = settled(bare, opts.settle)
        stop(bare)
        tree = Tree(work, platform_port, display)
        prog = tree.start("hidden")
        procs.append(prog)
        wait_port(tree.plain)
        rss, pss = settled(prog, opts.settle)
        print(f"hidden start, each alone, after {opts.settle:.0f} s: program RSS {rss:.1f} MB, PSS {pss:.1f} MB "
              f"({engine_processes(prog.pid)} browser-engine processes, {len(tree_pids(prog.pid))} processes); "
              f"bare Qt window + tray RSS {bare_rss:.1f} MB, PSS {bare_pss:.1f} MB; "
              f"difference RSS {rss - bare_rss:+.1f} MB, PSS {pss - bare_pss:+.1f} MB")

        # ---- the window shown (a second start restores it); the bare QtWebEngine program after ----
        second = tree.start()
        second.wait(30)
        # Every tab visited: the window is centred on the 1280x800 screen and its four visible tab
        # buttons (85 x 78) start 159 px from its left, 22 px from its top.
        visited = 0
        if shutil.which("xdotool"):
            time.sleep(2)
            left, top = (1280 - 900) // 2, (800 - 600) // 2
            for column in (1, 2, 3, 0):
                x, y = left + 159 + column * 85 + 42, top + 22 + 39
                done = subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                                      env={"DISPLAY": display, "PATH": os.environ.get("PATH", "")},
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                visited += done.returncode == 0
                time.sleep(2)
        rss, pss = settled(prog, opts.settle)
        engines = engine_processes(prog.pid)

        # ---- growth over component calls ----
        if not opts.skip_growth:
            for _ in range(200):
                request(tree.plain, '{"ZEVAFunctionID":2,"parameterValue1":"warm"}')
            before = rss_mb(prog.pid)
            t0 = time.perf_counter()
            for i in range(20000):
                request(tree.plain, '{"ZEVAFunctionID":2,"parameterValue1":"call %d"}' % i)
            long_arg = "x" * 100000
            for _ in range(200):
                request(tree.plain, '{"ZEVAFunctionID":2,"parameterValue1":"%s"}' % long_arg)
            after = rss_mb(prog.pid)
            print(f"RSS growth over 20,000 component calls + 200 with a 100,000-character argument: "
                  f"{after - before:+.2f} MB (RSS {before:.1f} -> {after:.1f} MB, {time.perf_counter() - t0:.1f} s)")
        stop(prog)

        page = os.path.join(work, "page.html")
        with open(page, "w") as f:
            f.write("<html><body><p>notice</p></body></html>")
        web = reference(os.path.join(BENCH, "bench_bare_webengine"), page, env=ref_env)
        procs.append(web)
        web_rss, web_pss = settled(web, opts.settle)
        stop(web)
        print(f"window shown, {visited} tabs visited, each alone, after {opts.settle:.0f} s: program RSS {rss:.1f} MB, "
              f"PSS {pss:.1f} MB ({engines} browser-engine processes); bare QtWebEngine page RSS {web_rss:.1f} MB, "
              f"PSS {web_pss:.1f} MB; difference RSS {rss - web_rss:+.1f} MB, PSS {pss - web_pss:+.1f} MB")
    finally:
        for p in reversed(procs):
            try:
                stop(p)
            except Exception:
                pass
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

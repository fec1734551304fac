#!/usr/bin/env python3
"""Live updates under load, measured through `skimdex-cli watch` itself.

  watch_bench.py sustained --cli CLI --tree TREE [--rate 2000] [--seconds 60] [--work DIR]
  watch_bench.py latency   --cli CLI --tree TREE [--count 100] [--work DIR]
  watch_bench.py budget    [FOLDER...]            (default: /usr and /)

sustained: `watch --quiet` (as a daemon runs) serves TREE (a real tree;
`bench_util.py make-tree` of a gen_names.py listing makes one) while files
are created under TREE/_load at RATE per second, SECONDS without searches and
SECONDS more with searches back to back. Printed, each beside its baseline
from the same run: watch's processor use (utime+stime from /proc/PID/stat)
idle and under load without searches, i.e. the watcher and the batches
alone, vs the half-core goal (and with searches, whose work runs on watch's
threads too); search p50/p95 (`skimdex-cli search` as a process, answered by
watch's server) idle vs under load; watch's resident memory idle, at its peak
and after, vs `skimdex-cli serve` holding the same index file as stored (the
static index); how long the last file created took to be found.

latency: COUNT times, one new file with a unique name under TREE/_lat, then
`skimdex-cli search` through watch's server until it is found; p50/p95/max
of the time from the creation to the first answer that has it. The polling
runs searches back to back, so a figure includes up to one search's time.

budget: the inotify watches a watch of each FOLDER needs (one per folder a
scan enters, counted as `find FOLDER -xdev -type d`, which enters the same
folders on one file system) and the kernel memory they pin
(INOTIFY_WATCH_COST, fs/notify/inotify/inotify_user.c: the mark plus twice an
inode, about 1 KiB on 64-bit; the figure shown is the one this kernel implies
through its default limit, 1% of memory / cost, when the limit is the
default), against /proc/sys/fs/inotify/max_user_watches. With --cli it also
runs watch on /usr and counts the watches it really holds (the `inotify wd:`
lines of its descriptor in /proc/PID/fdinfo).

Everything goes through the command line and the index file, so the same
script measures any version of the live index. Nothing is asserted: read the
ratios, and the load average printed before and after.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

QUERIES = ["report", "img 2024 jpg", "controller", "meeting notes final", "报告", "zzqqxx"]


def uptime():
    with open("/proc/loadavg") as f:
        return "load average " + " ".join(f.read().split()[:3])


def pct(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 (utime, stime), counted from the state as field 3.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid, key="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Daemon:
    """skimdex-cli watch or serve, with its stderr in a file."""

    def __init__(self, cli, args, work, tag, env):
        self.err_path = os.path.join(work, tag + ".err")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([cli] + args, stdout=subprocess.DEVNULL, stderr=self.err, env=env)

    def wait_for(self, text, timeout=1800):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(self.err_path, "rb") as f:
                if text.encode() in f.read():
                    return True
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        with open(self.err_path, "rb") as f:
            sys.exit("%s did not say %r:\n%s" % (self.proc.args, text, f.read().decode(errors="replace")))

    def lines(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace").splitlines()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=600)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.err.close()


def search_ms(cli, index, query, env):
    t = time.monotonic()
    r = subprocess.run([cli, "search", "--index", index, query], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, env=env)
    return (time.monotonic() - t) * 1000, r.returncode, r.stdout


def bench_env(work):
    env = dict(os.environ)
    # A short private runtime folder: socket paths are limited to about 100 bytes.
    rt = os.path.join(work, "rt")
    os.makedirs(rt, mode=0o700, exist_ok=True)
    env["XDG_RUNTIME_DIR"] = rt
    return env


def start_watch(cli, tree, work, env, quiet=True):
    """watch of tree, once its refresh is saved; quiet skips the per-batch counts, as a daemon would."""
    index = os.path.join(work, "watch.gob")
    t = time.monotonic()
    stored = os.path.exists(index)
    w = Daemon(cli, ["watch"] + (["--quiet"] if quiet else []) + ["--index", index, tree], work, "watch", env)
    if quiet:
        wall = time.time()
        while not (os.path.exists(index) and os.stat(index).st_mtime >= wall - 1):
            if w.proc.poll() is not None:
                sys.exit("watch ended: " + "\n".join(w.lines()))
            time.sleep(0.05)
    else:
        w.wait_for("watching ")
    index_entries = subprocess.run([cli, "info", "--index", index], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL).stdout.decode(errors="replace").strip()
    print("watch ready in %.1f s (%s a stored index): %s" %
          (time.monotonic() - t, "from" if stored else "without", index_entries.replace("\n", "; ")))
    return w, index


def searches(cli, index, env, stop=None, rounds=5):
    """Search times (ms), back to back, `rounds` passes over QUERIES or until stop is set."""
    out = []
    while True:
        for q in QUERIES:
            ms, rc, _ = search_ms(cli, index, q, env)
            if rc not in (0, 1):
                sys.exit("search %r failed with %d" % (q, rc))
            out.append(ms)
        rounds -= 1
        if (stop is None and rounds <= 0) or (stop is not None and stop.is_set()):
            return out


def sustained(a):
    work, env = a.work, bench_env(a.work)
    loaddir = os.path.join(a.tree, "_load")
    shutil.rmtree(loaddir, ignore_errors=True)
    os.makedirs(loaddir)
    folders = [os.path.join(loaddir, "d%03d" % i) for i in range(100)]
    for d in folders:
        os.makedirs(d)
    print(uptime())
    w, index = start_watch(a.cli, a.tree, work, env)
    static = os.path.join(work, "static.gob")
    shutil.copyfile(index, static)
    s = Daemon(a.cli, ["serve", "--index", static], work, "serve", env)
    s.wait_for("serving")
    time.sleep(3)  # let watch settle after start-up
    rss_static = rss_kib(s.proc.pid)
    s.stop()

    pid = w.proc.pid
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(5)
    idle_cpu = (cpu_seconds(pid) - c0) / (time.monotonic() - t0)
    idle = searches(a.cli, index, env)
    rss_idle = rss_kib(pid)
    made = [0]
    peak = [rss_idle]

    def load(phase, with_searches):
        """Creates files for a.seconds; returns watch's cores used and the search times meanwhile."""
        stop = threading.Event()

        def create():
            start = time.monotonic()
            n = made[0]
            first = n
            while True:
                elapsed = time.monotonic() - start
                if elapsed >= a.seconds:
                    break
                due = first + int(elapsed * a.rate)
                while n < due:
                    open(os.path.join(folders[n % len(folders)], "load-%07d.txt" % n), "wb").close()
                    n += 1
                time.sleep(0.005)
            made[0] = n
            stop.set()

        def sample():
            while not stop.is_set():
                peak[0] = max(peak[0], rss_kib(pid))
                time.sleep(0.25)

        creator = threading.Thread(target=create)
        sampler = threading.Thread(target=sample)
        c0, t0 = cpu_seconds(pid), time.monotonic()
        creator.start()
        sampler.start()
        times = searches(a.cli, index, env, stop) if with_searches else []
        creator.join()
        sampler.join()
        cores = (cpu_seconds(pid) - c0) / (time.monotonic() - t0)
        print("  %s: %d files so far, %s" % (phase, made[0], uptime()))
        return cores, times

    # Without searches, the processor time is the watcher's and the batches' alone
    # (the server runs each search on watch's own threads).
    load_cpu, _ = load("load without searches", False)
    load_cpu2, busy = load("load with searches", True)
    # Caught up: the last file is found (or give up after a few minutes).
    last = "load-%07d" % (made[0] - 1)
    t = time.monotonic()
    found = False
    while time.monotonic() - t < 300:
        _, rc, _ = search_ms(a.cli, index, last, env)
        if rc == 0:
            found = True
            break
        time.sleep(0.2)
    catch_up = time.monotonic() - t
    rss_end = rss_kib(pid)
    hwm = rss_kib(pid, "VmHWM")
    w.stop()
    shutil.rmtree(loaddir, ignore_errors=True)

    print("created %d files in 2 x %d s (%.0f/s) under %s" % (made[0], a.seconds, made[0] / a.seconds / 2, loaddir))
    print("search through watch's server, ms   p50      p95   (n)")
    print("  idle                            %7.1f  %7.1f  (%d)" % (pct(idle, 50), pct(idle, 95), len(idle)))
    print("  under load                      %7.1f  %7.1f  (%d)" % (pct(busy, 50), pct(busy, 95), len(busy)))
    print("watch's processor use, cores: idle %.2f, under load %.2f (goal: below 0.50); with the searches "
          "it also answered %.2f" % (idle_cpu, load_cpu, load_cpu2))
    print("resident memory, MiB: static index (serve) %.0f; watch idle %.0f, peak under load %.0f, after %.0f, "
          "high-water %.0f" % (rss_static / 1024, rss_idle / 1024, peak[0] / 1024, rss_end / 1024, hwm / 1024))
    print("last file %s after the load: %.1f s" % ("found" if found else "NOT found", catch_up))
    print(uptime())


def latency(a):
    work, env = a.work, bench_env(a.work)
    lat = os.path.join(a.tree, "_lat")
    shutil.rmtree(lat, ignore_errors=True)
    os.makedirs(lat)
    print(uptime())
    w, index = start_watch(a.cli, a.tree, work, env)
    time.sleep(3)
    floor = searches(a.cli, index, env, rounds=3)
    times = []
    for i in range(a.count):
        name = "lat%05dqzx" % i
        t = time.monotonic()
        open(os.path.join(lat, name + ".txt"), "wb").close()
        while True:
            _, rc, _ = search_ms(a.cli, index, name, env)
            if rc == 0:
                break
            if time.monotonic() - t > 120:
                sys.exit("%s not found after 120 s" % name)
        times.append((time.monotonic() - t) * 1000)
    w.stop()
    shutil.rmtree(lat, ignore_errors=True)
    print("a created file is found by search after, ms: p50 %.0f, p95 %.0f, max %.0f (n=%d)" %
          (pct(times, 50), pct(times, 95), max(times), len(times)))
    print("one search alone (the polling step), ms: p50 %.1f, p95 %.1f" % (pct(floor, 50), pct(floor, 95)))
    print(uptime())


def count_dirs(folder):
    r = subprocess.run(["find", folder, "-xdev", "-type", "d"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    return r.stdout.count(b"\n")


def budget(a):
    with open("/proc/sys/fs/inotify/max_user_watches") as f:
        limit = int(f.read())
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) * 1024
    implied = mem // 100 // limit
    cost = implied if 8192 < limit < 1048576 else 1024
    print("max_user_watches here: %d (memory %.1f GiB; kernel cost per watch %s: %d bytes)" %
          (limit, mem / 2**30, "implied by the default limit" if cost == implied else "assumed", cost))
    print("folder          folders (= watches)   kernel memory   share of the limit")
    for folder in a.folders or ["/usr", "/"]:
        n = count_dirs(folder)
        print("%-15s %19d   %9.1f MiB   %6.1f%%" % (folder, n, n * cost / 2**20, 100.0 * n / limit))
    if a.cli:
        work = a.work
        env = bench_env(work)
        w = Daemon(a.cli, ["watch", "--quiet", "--index", os.path.join(work, "usr.gob"), "/usr"], work,
                   "usr", env)
        # --quiet says nothing when ready: wait for the index file.
        deadline = time.monotonic() + 600
        while not os.path.exists(os.path.join(work, "usr.gob")) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(1)
        watches = 0
        for fd in os.listdir("/proc/%d/fdinfo" % w.proc.pid):
            try:
                with open("/proc/%d/fdinfo/%s" % (w.proc.pid, fd)) as f:
                    watches += sum(1 for line in f if line.startswith("inotify wd:"))
            except OSError:
                pass
        w.stop()
        print("watch of /usr holds %d inotify watches (find counted %d folders)" % (watches, count_dirs("/usr")))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    for name in ("sustained", "latency"):
        s = sub.add_parser(name)
        s.add_argument("--cli", required=True)
        s.add_argument("--tree", required=True)
        s.add_argument("--work", default="/tmp/skimdex-watch-bench")
        s.add_argument("--rate", type=int, default=2000)
        s.add_argument("--seconds", type=int, default=60)
        s.add_argument("--count", type=int, default=100)
    b = sub.add_parser("budget")
    b.add_argument("folders", nargs="*")
    b.add_argument("--cli")
    b.add_argument("--work", default="/tmp/skimdex-watch-bench")
    a = p.parse_args()
    a.work = os.path.abspath(a.work)
    os.makedirs(a.work, exist_ok=True)
    a.cli = os.path.abspath(a.cli) if a.cli else None
    {"sustained": sustained, "latency": latency, "budget": budget}[a.cmd](a)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Helpers for bench/run.sh: timing the peers, building trees, printing tables.

usage:
  bench_util.py search-table OURS.json PATHS.txt PLOCATE.db PEER_RUNS PER_CLASS GOAL_P95_MS [PEERS]
      Times fzf and plocate on the queries of OURS.json (the output of
      `skimdex-cli bench --json`) and prints per-query and per-class tables.
      PER_CLASS > 0 limits the peers to that many queries of each class.
      PEERS (default fzf,plocate) names the peers to run; the others show "-".
  make-tree LISTING
      Creates the folders and empty files of a gen_names.py listing.
  scan-table HYPERFINE.json COUNTS
      Prints mean times, items/s and ratios to the first command; COUNTS holds
      one item count per command, in the same order.
  indexfile-table OUT...
      Sums up index_file_bench outputs, one file per index.
  cli-table CLI INDEX QUERIES PLOCATE.db RUNS [FILE_RUNS]
      Times `skimdex-cli search` as a process per query of QUERIES, answered
      by the server of INDEX (`skimdex-cli serve`, already running) and with
      --no-server (loading the file), beside plocate; medians of RUNS runs,
      of FILE_RUNS (default RUNS) for --no-server, whose load takes seconds
      on millions of entries. The served and plocate runs alternate, and
      each query says in how many of those pairs the served one was faster.
  contents-listing LISTING PATHS CONTENTS...
      Turns package Contents files (`PATH  SECTION/PACKAGE[,...]` lines, each
      file sorted by path; .gz, plain, or as apt keeps them under
      /var/lib/apt/lists, `*_Contents-*.lz4`, read through apt-helper) into a
      listing for `skimdex-cli index --from-list` and a path list for
      plocate-build: paths absolute, each once, every parent folder an entry
      of its own before its first child, sizes and times 0 so that the
      listing depends on the Contents alone.

Peers run as separate processes, so their times include start-up and reading
their data (fzf reads the whole path list from standard input on every query,
plocate opens its database); ours is the in-process pass over a loaded index,
which is what a user waits for while typing.
"""

import contextlib
import gzip
import heapq
import itertools
import json
import os
import re
import statistics
import subprocess
import sys
import time
import unicodedata


def class_order(rows):
    """The query classes of rows, in the order they first appear."""
    return list(dict.fromkeys(r["label"] for r in rows))


def run_counted(argv, stdin_path):
    """Runs once and returns the output line count and the milliseconds taken."""
    with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as f:
        t = time.perf_counter_ns()
        p = subprocess.Popen(argv, stdin=f, stdout=subprocess.PIPE)
        n = 0
        for chunk in iter(lambda: p.stdout.read(1 << 20), b""):
            n += chunk.count(b"\n")
        p.wait()
    return n, (time.perf_counter_ns() - t) / 1e6


def measure(argv, stdin_path, runs):
    """Line count and median milliseconds. With several runs the counted run
    only warms the caches; with one, it is also the timed run (slow peers at
    5M entries), and reading its output through a pipe is counted in."""
    n, ms = run_counted(argv, stdin_path)
    return n, (ms if runs <= 1 else time_ms(argv, stdin_path, runs))


def time_ms(argv, stdin_path, runs):
    return statistics.median(time_once(argv, stdin_path) for _ in range(runs))


def time_once(argv, stdin_path=None):
    with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as f:
        t = time.perf_counter_ns()
        subprocess.run(argv, stdin=f, stdout=subprocess.DEVNULL, check=False)
        return (time.perf_counter_ns() - t) / 1e6


def measure_paired(a, b, runs):
    """Line counts, median milliseconds of a and of b, and the runs a won.

    The runs of a and b alternate (a b, b a, a b, ...), each pair one right
    after the other. A shared machine's speed drifts (here a zero-result
    plocate query took 2.4 ms, and 4.7 ms eight minutes later), so a block
    of runs of one command and a block of the other some seconds later
    compare two moments as well as two programs; alternating halved the
    spread of the ratio between rounds. Warm-up as in measure()."""
    na, ta = run_counted(a, None)
    nb, tb = run_counted(b, None)
    if runs <= 1:
        return na, nb, ta, tb, int(ta < tb)
    sa, sb = [], []
    for i in range(runs):
        for argv, samples in ((a, sa), (b, sb)) if i % 2 == 0 else ((b, sb), (a, sa)):
            samples.append(time_once(argv))
    return na, nb, statistics.median(sa), statistics.median(sb), sum(x < y for x, y in zip(sa, sb))


def pad(text, width):
    """Left-aligns text in width terminal columns; CJK characters take two."""
    cols = sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)
    return text + " " * max(0, width - cols)


def ratio(a, b):
    return "%.1fx" % (a / b) if a and b else "-"


def search_table(ours_json, paths, db, peer_runs, per_class, goal_p95, peers=("fzf", "plocate")):
    with open(ours_json, encoding="utf-8") as f:
        ours = json.load(f)
    floor = ours["floor_ms"]
    rows = []
    taken = {}
    for q in ours["queries"]:
        label = q.get("label", "")
        words = q["query"].split()  # Unicode white space, like our keyword split
        row = dict(q, label=label, fzf=None, plocate=None, fzf_n=None, plocate_n=None)
        sorted_query = "@" in label  # the peers have no sort
        if not sorted_query and (per_class <= 0 or taken.get(label, 0) < per_class):
            taken[label] = taken.get(label, 0) + 1
            row["ran"] = True
            if "fzf" in peers:
                fzf = ["fzf", "--filter=" + " ".join(words)]
                row["fzf_n"], row["fzf"] = measure(fzf, paths, peer_runs)
            if "plocate" in peers:
                plo = ["plocate", "-d", db, "-i"] + words
                row["plocate_n"], row["plocate"] = measure(plo, None, peer_runs)
        rows.append(row)

    print("entries %d, memchr floor %.3f ms; ours p50/p95 over the runs of skimdex-cli bench, peers median of %d runs"
          % (ours["entries"], floor, peer_runs))
    print("%-8s %-22s %7s %8s %8s %7s | %8s %8s %8s | %8s %8s %8s" % (
        "class", "query", "ours_n", "p50_ms", "p95_ms", "p95/fl", "fzf_n", "fzf_ms", "fzf/ours",
        "ploc_n", "ploc_ms", "ploc/ours"))
    for r in rows:
        peer = lambda k: "%8.1f" % r[k] if r[k] is not None else "%8s" % "-"
        cnt = lambda k: "%8d" % r[k] if r[k] is not None else "%8s" % "-"
        print("%-8s %s %7d %8.3f %8.3f %7.2f | %s %s %8s | %s %s %8s" % (
            r["label"], pad(r["query"], 22), r["collected"], r["p50_ms"], r["p95_ms"], r["p95_ms"] / floor if floor else 0,
            cnt("fzf_n"), peer("fzf"), ratio(r["fzf"], r["p50_ms"]),
            cnt("plocate_n"), peer("plocate"), ratio(r["plocate"], r["p50_ms"])))

    print()
    print("per class (p50: mean over its queries; p95: worst; ratios: sum of peer medians / sum of our p50s "
          "over the queries both ran)")
    print("%-8s %3s %8s %8s %8s | %8s %8s | %9s %9s" % (
        "class", "n", "p50_ms", "p95_ms", "p95/fl", "fzf_ms", "ploc_ms", "fzf/ours", "ploc/ours"))
    for c in class_order(rows):
        rs = [r for r in rows if r["label"] == c]
        both = [r for r in rs if r.get("ran")]
        ours_both = sum(r["p50_ms"] for r in both)
        worst = max(r["p95_ms"] for r in rs)
        mean = lambda k: "%8.1f" % statistics.mean(r[k] for r in both) if both and k in peers else "%8s" % "-"
        total = lambda k: sum(r[k] for r in both) if k in peers else 0
        print("%-8s %3d %8.3f %8.3f %8.2f | %s %s | %9s %9s" % (
            c, len(rs), statistics.mean(r["p50_ms"] for r in rs), worst, worst / floor if floor else 0,
            mean("fzf"), mean("plocate"), ratio(total("fzf"), ours_both), ratio(total("plocate"), ours_both)))

    worst = max(rows, key=lambda r: r["p95_ms"])
    scan = [r for r in rows if r["label"] == "scan"]
    print()
    print("goal p95 <= %g ms: worst p95 %.3f ms (%s %r) -> %s" % (
        goal_p95, worst["p95_ms"], worst["label"], worst["query"], "met" if worst["p95_ms"] <= goal_p95 else "MISSED"))
    if scan and floor:
        w = max(r["p95_ms"] for r in scan) / floor
        print("goal scan class p95 <= 3x floor: worst %.2fx -> %s" % (w, "met" if w <= 3 else "MISSED"))
    none = [r["p95_ms"] for r in rows if r["label"] == "none"]
    sorted_rows = [r for r in rows if "@" in r["label"]]
    if none and sorted_rows:
        worst = max(sorted_rows, key=lambda r: r["p95_ms"])
        w = worst["p95_ms"] / max(none)
        print("goal sorted p95 <= 3x none p95: worst %.2fx (%s %r) -> %s" % (
            w, worst["label"], worst["query"], "met" if w <= 3 else "MISSED"))


def make_tree(listing):
    n = 0
    with open(listing, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            path, _, _, kind = line.rstrip("\n").split("\t")
            if kind == "d":
                os.makedirs(path, exist_ok=True)
            else:
                open(path, "wb").close()
            n += 1
    print("made %d items" % n)


def scan_table(hf_json, counts_file):
    with open(hf_json) as f:
        results = json.load(f)["results"]
    with open(counts_file) as f:
        counts = [int(x) for x in f.read().split()]
    base = results[0]["mean"]
    # cpu_ms (user + system) tells the work apart from the waiting on a shared machine.
    print("%-30s %9s %9s %9s %9s %11s %8s" % ("command", "items", "mean_ms", "sd_ms", "cpu_ms", "items/s", "vs_first"))
    for r, n in zip(results, counts):
        print("%-30s %9d %9.1f %9.1f %9.1f %11.0f %7.2fx" % (
            r["command"], n, r["mean"] * 1e3, r["stddev"] * 1e3, (r["user"] + r["system"]) * 1e3, n / r["mean"],
            r["mean"] / base))


def indexfile_table(outs):
    keys = {"load": r"^load .*?([\d.]+) ms\s+([\d.]+) MB/s", "decode": r"^decode\s+([\d.]+) ms\s+([\d.]+) MB/s",
            "encode": r"^encode\s+([\d.]+) ms\s+([\d.]+) MB/s", "save": r"^save .*?([\d.]+) ms\s+([\d.]+) MB/s",
            "lowers": r"^buildLowers\s+([\d.]+) ms"}
    print("%10s %8s %8s %9s %11s %8s %9s %9s %9s %8s" % (
        "entries", "file_MB", "load_ms", "load_MB/s", "decode_MB/s", "save_ms", "save_MB/s", "lowers_ms",
        "mem_MB", "B/entry"))
    for path in outs:
        text = open(path, encoding="utf-8").read()
        head = re.search(r"^index: .*, (\d+) entries, \d+ folders, ([\d.]+) MB", text, re.M)
        mem = re.search(r"^memory ([\d.]+) MB: ([\d.]+) bytes per entry", text, re.M)
        v = {k: re.search(p, text, re.M) for k, p in keys.items()}
        print("%10s %8s %8s %9s %11s %8s %9s %9s %9s %8s" % (
            head.group(1), head.group(2), v["load"].group(1), v["load"].group(2), v["decode"].group(2),
            v["save"].group(1), v["save"].group(2), v["lowers"].group(1), mem.group(1), mem.group(2)))


def cli_table(cli, index, queries, db, runs, file_runs=None):
    file_runs = runs if file_runs is None else file_runs
    rows = []
    with open(queries, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or "\t" not in line:
                continue
            label, query = line.rstrip("\n").split("\t", 1)
            if "@" in label:  # sorted: plocate has no sort to compare with
                continue
            words = query.split()
            search = [cli, "search", "--index", index] + words
            file_n, from_file = measure(search[:2] + ["--no-server"] + search[2:], None, file_runs)
            served_n, plocate_n, served, plocate, won = measure_paired(
                search, ["plocate", "-d", db, "-i"] + words, runs)
            if served_n != file_n:
                sys.exit("served and file answers differ for %r: %d vs %d lines" % (query, served_n, file_n))
            rows.append(dict(label=label, query=query, n=served_n, served=served, file=from_file,
                             plocate_n=plocate_n, plocate=plocate, won=won))

    print("skimdex-cli search per process, medians of %d runs (--no-server: %d): served (skimdex-cli serve "
          "running), --no-server (loads the file), plocate -i; served and plocate runs alternate, and "
          "won counts the pairs served was faster in" % (runs, file_runs))
    print("%-8s %-22s %6s %9s %9s %8s | %8s %9s %9s %5s" % (
        "class", "query", "lines", "served_ms", "file_ms", "file/srv", "ploc_n", "ploc_ms", "ploc/srv", "won"))
    for r in rows:
        print("%-8s %s %6d %9.1f %9.1f %8s | %8d %9.1f %9s %5s" % (
            r["label"], pad(r["query"], 22), r["n"], r["served"], r["file"], ratio(r["file"], r["served"]),
            r["plocate_n"], r["plocate"], ratio(r["plocate"], r["served"]), "%d/%d" % (r["won"], max(runs, 1))))
    print()
    print("per class (medians over its queries)")
    print("%-8s %3s %9s %9s %9s" % ("class", "n", "served_ms", "file_ms", "ploc_ms"))
    for c in class_order(rows):
        rs = [r for r in rows if r["label"] == c]
        med = lambda k: statistics.median(r[k] for r in rs)
        print("%-8s %3d %9.1f %9.1f %9.1f" % (c, len(rs), med("served"), med("file"), med("plocate")))


@contextlib.contextmanager
def open_contents(path):
    """The bytes of a Contents file. apt compresses its lists as it chooses
    (lz4 today); apt-helper cat-file reads whatever it chose."""
    if path.endswith(".gz"):
        with gzip.open(path, "rb") as f:
            yield f
    elif path.endswith((".lz4", ".xz", ".zst", ".bz2")):
        p = subprocess.Popen(["/usr/lib/apt/apt-helper", "cat-file", path], stdout=subprocess.PIPE)
        try:
            yield p.stdout
        finally:
            p.stdout.close()
            if p.wait() not in (0, -13):  # -13: closed early (SIGPIPE)
                sys.exit("contents-listing: apt-helper cat-file %s failed" % path)
    else:
        with open(path, "rb") as f:
            yield f


def contents_paths(path):
    """The paths of a Contents file, in its order. The path may hold spaces:
    only the last white-space-separated field (the packages) is dropped."""
    with open_contents(path) as f:
        # Contents files of old releases open with some lines of free text
        # that end in a "FILE  LOCATION" header; current ones start at once.
        head = list(itertools.islice(f, 100))
        for i, line in enumerate(head):
            if line.split() == [b"FILE", b"LOCATION"]:
                del head[:i + 1]
                break
        for line in itertools.chain(head, f):
            fields = line.rsplit(None, 1)
            if len(fields) == 2:
                yield fields[0].strip(b"/")


def contents_listing(listing, paths, contents):
    """Merges sorted Contents files into one listing without duplicates.

    Byte order puts everything below a folder in one run, so a stack of the
    open folders is enough to emit each folder once, before its first child,
    without remembering all paths. A path one package ships as a file and
    another as a folder (a link to a folder, say) stays a file: the folder
    entry is dropped and its children keep the path as their parent."""
    stack = []  # components of the folders open above the last path
    files = [set()]  # per open level, the names emitted there as files
    prev = None
    counts = {"files": 0, "folders": 0, "duplicates": 0, "file-and-folder": 0}
    with open(listing, "wb") as out, open(paths, "wb") as plist:
        def emit(path, kind):
            out.write(b"/%s\t0\t0\t%s\n" % (path, kind))
            plist.write(b"/%s\n" % path)

        for path in heapq.merge(*(contents_paths(c) for c in contents)):
            if path == prev:
                counts["duplicates"] += 1
                continue
            if prev is not None and path < prev:
                sys.exit("contents-listing: not sorted by path at %r" % path)
            prev = path
            parts = path.split(b"/")
            keep = 0
            while keep < len(stack) and keep < len(parts) - 1 and stack[keep] == parts[keep]:
                keep += 1
            del stack[keep:]
            del files[keep + 1:]
            for level in range(keep, len(parts) - 1):
                stack.append(parts[level])
                if parts[level] in files[level]:
                    counts["file-and-folder"] += 1
                else:
                    emit(b"/".join(parts[:level + 1]), b"d")
                    counts["folders"] += 1
                files.append(set())
            files[len(parts) - 1].add(parts[-1])
            emit(path, b"f")
            counts["files"] += 1
    print("contents-listing: " + ", ".join("%d %s" % (v, k) for k, v in counts.items()), file=sys.stderr)


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "search-table":
        search_table(args[0], args[1], args[2], int(args[3]), int(args[4]), float(args[5]),
                     *([tuple(args[6].split(","))] if len(args) > 6 else []))
    elif cmd == "make-tree":
        make_tree(args[0])
    elif cmd == "scan-table":
        scan_table(args[0], args[1])
    elif cmd == "indexfile-table":
        indexfile_table(args)
    elif cmd == "cli-table":
        cli_table(args[0], args[1], args[2], args[3], *(int(a) for a in args[4:6]))
    elif cmd == "contents-listing":
        contents_listing(args[0], args[1], args[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

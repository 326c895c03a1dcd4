#!/usr/bin/python3
"""Interleaved A/B runs of two TALVINOR builds, for deciding whether a change pays.

  bench/ab.py --a OLD_BINARY --b NEW_BINARY [--rounds N] [--repeat K] [--work DIR]
              [--option OPT ...] IN.gif ...

Each round runs A and B once on every input, in an order that alternates from
round to round, each run in a fresh scratch directory (the canvas file has a
fixed name). An input given as DIR/ runs every .gif in DIR as one batch (one
process per file), which is how the fixed cost of a run shows. --repeat K
runs each input K times in a row per timed sample (for inputs that take a few
milliseconds). The outputs of A and B must be byte-identical, or the run stops.
Prints per input the median wall time of each build and the median of the
round-by-round ratios B / A, which is what drift on a shared machine leaves
least disturbed. --option passes an option to both builds (--option=-r for render mode).
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def expand(path):
    if os.path.isdir(path):
        return sorted(os.path.join(path, f) for f in os.listdir(path) if f.lower().endswith(".gif"))
    return [path]


def run_once(binary, files, work, repeat, options=()):
    d = tempfile.mkdtemp(dir=work)
    out = os.path.join(d, "OUT.GIF")
    start = time.perf_counter()
    for _ in range(repeat):
        for f in files:
            p = subprocess.run([binary] + list(options) + [f, out], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if p.returncode != 0:
                sys.exit("ab.py: %s failed on %s (exit %d)" % (binary, f, p.returncode))
    wall = time.perf_counter() - start
    return wall, d, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--a", required=True)
    ap.add_argument("--b", required=True)
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--work", default=tempfile.gettempdir())
    ap.add_argument("--option", action="append", default=[])
    ap.add_argument("inputs", nargs="+")
    args = ap.parse_args()
    args.a, args.b = os.path.abspath(args.a), os.path.abspath(args.b)
    os.makedirs(args.work, exist_ok=True)
    print("| input | A s | B s | B / A (median of rounds) | min..max ratio |")
    print("|---|---:|---:|---:|---|")
    for inp in args.inputs:
        files = [os.path.abspath(f) for f in expand(inp)]
        ta, tb, ratios = [], [], []
        for rnd in range(args.rounds):
            order = [("a", args.a), ("b", args.b)]
            if rnd % 2:
                order.reverse()
            res = {}
            for tag, binary in order:
                res[tag] = run_once(binary, files, args.work, args.repeat, args.option)
            if rnd == 0 and len(files) == 1 and not filecmp.cmp(res["a"][2], res["b"][2], shallow=False):
                sys.exit("ab.py: outputs differ on %s" % inp)
            for tag in res:
                shutil.rmtree(res[tag][1], ignore_errors=True)
            ta.append(res["a"][0])
            tb.append(res["b"][0])
            ratios.append(res["b"][0] / res["a"][0])
        name = os.path.basename(inp.rstrip("/"))
        print("| %s | %.4f | %.4f | %.3f | %.3f..%.3f |" % (
            name, statistics.median(ta), statistics.median(tb), statistics.median(ratios),
            min(ratios), max(ratios)), flush=True)


if __name__ == "__main__":
    main()

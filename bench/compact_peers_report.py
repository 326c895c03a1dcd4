#!/usr/bin/python3
"""The markdown tables of compact mode's sizes against the peers, from compact_peers.sh's output.

    /usr/bin/python3 compact_peers_report.py SET=PEERS.tsv [SET=PEERS.tsv ...] [--worst N]
                                             [--per-file]

For each set (a name, such as "bench" or "corpus", and its TSV): how many inputs had no standard
peer output, how many compact outputs are within 2 % of the smallest standard peer output and how
many at most as large, the median, worst and total ratio, which peer was the smallest how often,
the peer outputs left out as non-standard streams (by fault), and how many compact outputs each
reader read as the designed picture. Then the N worst inputs of each set (default 10) and those
where compact mode is smaller than every standard peer output; with --per-file, every input.
"""

import statistics
import sys
from collections import Counter

PEERS = ["gifsicle", "pillow", "imagemagick"]
READERS = ["giflib", "pillow", "imagemagick", "gifsicle"]


def load(path):
    lines = open(path).read().splitlines()
    head = lines[0].split("\t")
    return [dict(zip(head, line.split("\t"))) for line in lines[1:]]


def short(name):
    for root in ("/shared/corpus/", "/in/"):
        if root in name:
            return name.split(root, 1)[1]
    return name


def row(r):
    cells = [r[p] for p in PEERS]
    return "| {} | {} | {} | {} | {} | {} | {} |".format(
        short(r["input"]), r["pixels"], r["compact"], " | ".join(cells), r["smallest_peer"],
        r["ratio"], "".join(("y" if r[k + "_reads"] == "y" else r[k + "_reads"])
                            for k in READERS))


HEAD = ("| input | pixels | compact | gifsicle -O3 | Pillow optimize | ImageMagick | smallest "
        "standard | ratio | read as designed (giflib, Pillow, IM, gifsicle) |\n"
        "|---|---:|---:|---:|---:|---:|---|---:|---|")


def main(argv):
    worst, per_file, sets = 10, False, []
    args = iter(argv)
    for a in args:
        if a == "--worst":
            worst = int(next(args))
        elif a == "--per-file":
            per_file = True
        else:
            name, path = a.split("=", 1)
            sets.append((name, load(path)))
    print("| set | inputs | no standard peer | within 2 % | at most the smallest | median ratio "
          "| worst ratio | total ratio | smallest peer (times) | peer outputs left out as "
          "non-standard | compact streams standard | read as designed: giflib, Pillow, "
          "ImageMagick, gifsicle (- the reader failed) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|---|---:|---|")
    for name, rows in sets:
        rated = [r for r in rows if r["ratio"] != "-"]
        ratios = [float(r["ratio"]) for r in rated]
        total = sum(int(r["compact"]) for r in rated) / sum(int(r["smallest"]) for r in rated)
        smallest = Counter(r["smallest_peer"] for r in rated)
        faults = Counter()
        for r in rows:
            for p in PEERS:
                if "(" in r[p]:
                    faults[p + ": " + r[p].split("(", 1)[1].rstrip(")")] += 1
        reads = []
        for k in READERS:
            c = Counter(r[k + "_reads"] for r in rows)
            reads.append("{} {}{}".format(k, c["y"], f" ({c['-']} -)" if c["-"] else "") +
                         (f", {c['n']} n" if c["n"] else ""))
        print("| {} | {} | {} | {} | {} | {:.4f} | {:.4f} | {:.4f} | {} | {} | {} | {} |".format(
            name, len(rows), len(rows) - len(rated), sum(x <= 1.02 for x in ratios),
            sum(x <= 1.0 for x in ratios), statistics.median(ratios), max(ratios), total,
            ", ".join(f"{p} {n}" for p, n in smallest.most_common()),
            ", ".join(f"{f} {n}" for f, n in faults.most_common()) or "none",
            sum(r["compact_stream"] == "standard" for r in rows), "; ".join(reads)))
    for name, rows in sets:
        rated = sorted((r for r in rows if r["ratio"] != "-"), key=lambda r: -float(r["ratio"]))
        print(f"\nWorst {min(worst, len(rated))} of {name} (file bytes; a peer's output in "
              "brackets is not a standard stream, - where it failed or showed another picture):\n")
        print(HEAD)
        for r in rated[:worst]:
            print(row(r))
        below = [r for r in rated if float(r["ratio"]) < 1.0]
        print(f"\n{name}: compact output smaller than every standard peer output "
              f"({len(below)} of {len(rated)}):\n")
        print(HEAD)
        for r in sorted(below, key=lambda r: float(r["ratio"])):
            print(row(r))
        if per_file:
            print(f"\nEvery input of {name}:\n")
            print(HEAD)
            for r in sorted(rows, key=lambda r: r["input"]):
                print(row(r))


if __name__ == "__main__":
    main(sys.argv[1:])

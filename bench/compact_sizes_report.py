#!/usr/bin/python3
"""The markdown tables of compact mode's sizes against the peers, from compact_sizes.sh's output.

    /usr/bin/python3 compact_sizes_report.py SET=SIZES.tsv [SET=SIZES.tsv ...] [--worst N]

For each set (a name, such as "bench" or "corpus", and its TSV): how many inputs every peer
left out, and for the whole files, for the image data alone, and for the image data against only
the peers whose output keeps the canvas's colour indices, the number of inputs whose compact
output is within 2 % of the smallest peer's, at most as large, the median and worst ratio, and
the total bytes of compact against the total of each input's smallest peer. Then the
N worst inputs of each set by image data (default 10), with every peer's figures.
"""

import statistics
import sys

PEERS = ["giflib", "gifsicle", "pillow", "imagemagick"]


def load(path):
    lines = open(path).read().splitlines()
    head = lines[0].split("\t")
    rows = []
    for line in lines[1:]:
        row = dict(zip(head, line.split("\t")))
        if row["ratio_data"] == "-":
            continue
        # The same against the peers whose output holds the canvas's own colour indices.
        renumbered = row["renumbered"].split(",")
        kept = [int(row[p + "_data"]) for p in PEERS if row[p] != "-" and p not in renumbered]
        if kept:
            row["smallest_peer_kept"] = str(min(kept))
            row["compact_kept"] = row["compact_data"]
            row["ratio_kept"] = "{:.4f}".format(int(row["compact_data"]) / min(kept))
        rows.append(row)
    return rows, len(lines) - 1


MEASURES = {"": "whole file", "_data": "image data",
            "_kept": "image data, peers that keep the indices"}


def summary(name, rows, total, key):
    rows = [r for r in rows if "ratio" + key in r]
    ratios = [float(r["ratio" + key]) for r in rows]
    compact = sum(int(r["compact" + key]) for r in rows)
    smallest = sum(int(r["smallest_peer" + key]) for r in rows)
    return "| {} | {} | {} of {} | {} | {} | {:.4f} | {:.4f} | {:.4f} |".format(
        name, MEASURES[key], sum(x <= 1.02 for x in ratios), len(rows),
        sum(x <= 1.0 for x in ratios), total - len(rows), statistics.median(ratios), max(ratios),
        compact / smallest)


def main(argv):
    worst = 10
    sets = []
    args = iter(argv)
    for a in args:
        if a == "--worst":
            worst = int(next(args))
        else:
            name, path = a.split("=", 1)
            sets.append((name, *load(path)))
    print("| set | measure | within 2 % | at most the smallest | no peer | median ratio "
          "| worst ratio | total ratio |")
    print("|---|---|---|---|---|---|---|---|")
    for name, rows, total in sets:
        for key in MEASURES:
            print(summary(name, rows, total, key))
    for name, rows, _ in sets:
        print()
        print(f"Worst {min(worst, len(rows))} of {name} by image data (bytes of image data; "
              "whole file in brackets; - where a peer failed or showed another picture):")
        print()
        print("| input | pixels | compact | " + " | ".join(PEERS) +
              " | ratio | file ratio | other indices |")
        print("|---|---|---|" + "---|" * len(PEERS) + "---|---|---|")
        rows = sorted(rows, key=lambda r: float(r["ratio_data"]), reverse=True)[:worst]
        for r in rows:
            cells = [f"{r[p + '_data']} ({r[p]})" if r[p] != "-" else "-" for p in PEERS]
            label = r["input"].split("/corpus/")[-1].split("/inputs/")[-1]
            print(f"| {label} | {r['pixels']} | {r['compact_data']} ({r['compact']}) | "
                  + " | ".join(cells) + f" | {r['ratio_data']} | {r['ratio']} | {r['renumbered']} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Render mode's benchmark: its time against the default mode's, and against the peers that
render the frame after the last image, and its peak memory.

Called by bench/run.sh --render, which builds the tools and generates the inputs. Per input:

1. Timed rounds of `talvinor IN OUT` and `talvinor -r IN OUT`, in an order rotated per
   round, each in a fresh scratch directory; wall time, CPU time and peak RSS come from
   wait4() through talvinor_bench_spawn. The report gives the ratios of the medians and of
   the best runs (the best run is the one least disturbed by other work on the machine).
2. For the inputs with peers (--peers-on, optanim by default), gifsicle -U, ImageMagick
   -coalesce and Pillow render the same frame. Their pictures are checked first against render
   mode's, pixel by pixel in RGB, a transparent pixel counting as the background colour; a
   peer whose picture differs, or that fails, is noted and not timed.

With --mode compact the same is done for compact mode (`talvinor -c IN OUT`) against the
peers that flatten and write the whole LZW table: `gifsicle -U -O3 IN '#-1'` and Pillow's
encoder (peers/pillow_flatten.py, given as --pillow).

With --mode reduced, on the inputs whose frame holds more colours than the output may
(REDUCED below), a reduced render (`talvinor -r [--colors N] IN OUT`, dithered and not) against
the exact render of the same screen: `talvinor -r` of the input itself where its frame holds at
most 256 colours (then N < 256), else of its exact twin (exact_twin.py: the same file, its
tables rewritten to show 240 colours). The peers do the same work on the inputs named with
--peers-on: ImageMagick composes the frame and reduces it (`-coalesce`, the last frame,
`-dither FloydSteinberg -colors N`), Pillow composes it and quantizes it (peers/pillow_reduce.py,
median cut and libimagequant, Floyd-Steinberg). Their pictures differ from ours by nature, so they
are not compared; the quality figures are tests/render/quantizer_test.cpp's. --peer-rounds
bounds the peers' rounds (on the 16000 x 12000 tiles they run once: Pillow takes some 40 s and
3 GiB there).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MAGICK = "/usr/bin/convert"
HERE = os.path.dirname(os.path.abspath(__file__))

# The colour cases: the colours the output may hold, whether the exact render of the same screen
# needs the twin (the input's own frame holding more than 256 colours), and the peers' rounds at
# most (Pillow takes some 40 s and 3 GiB on the tiles; None: --peer-rounds).
REDUCED = {
    "tiles16000x12000": (256, True, 1),
    "video300": (64, False, None),
}


def spawn(args, argv, cwd):
    """(exit status, wall s, cpu s, peak RSS KiB) of one run under talvinor_bench_spawn."""
    report = os.path.join(cwd, ".usage")
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        proc = subprocess.Popen([args.spawn, report] + argv, cwd=cwd, stdout=null, stderr=null)
        # A wait with a timeout polls in steps of up to 50 ms, which the short runs would show:
        # a timer kills an overlong run instead, and the wait blocks.
        timer = threading.Timer(args.timeout, proc.kill)
        timer.start()
        proc.wait()
        wall = time.perf_counter() - start
        timer.cancel()
    code, user, system, rss = open(report).read().split()
    return int(code), wall, float(user) + float(system), int(rss)


def exact_twin(args, name, path):
    twin = os.path.join(args.inputs_dir, name + "-exact.gif")
    if not os.path.exists(twin) or os.path.getmtime(twin) < os.path.getmtime(path):
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "exact_twin.py"), path, twin],
                       check=True)
    return twin


def reduced_tools(args, name, path):
    colors, twin, _ = REDUCED[name]
    exact = exact_twin(args, name, path) if twin else path
    limit = [] if colors == 256 else ["--colors", str(colors)]
    tools = [("exact", [args.talvinor, "-r", exact, "out.gif"]),
             ("reduced", [args.talvinor, "-r"] + limit + [path, "out.gif"]),
             ("reduced, --dither none", [args.talvinor, "-r", "--dither", "none"] + limit +
              [path, "out.gif"])]
    if name in args.peers_on:
        pillow = ["/usr/bin/python3", os.path.join(HERE, "peers", "pillow_reduce.py"), path,
                  "out.gif", str(colors)]
        tools += [("ImageMagick -coalesce -colors %d" % colors,
                   [MAGICK, path, "-coalesce", "(", "-clone", "-1", ")", "-delete", "0--2",
                    "+repage", "-dither", "FloydSteinberg", "-colors", str(colors), "out.gif"]),
                  ("Pillow median cut", pillow),
                  ("Pillow libimagequant", pillow + ["libimagequant"])]
    return tools


def tools_for(args, name, path):
    if args.mode == "reduced":
        return reduced_tools(args, name, path)
    tools = [("default", [args.talvinor, path, "out.gif"])]
    if args.mode == "compact":
        tools.append(("compact", [args.talvinor, "-c", path, "out.gif"]))
        if name in args.peers_on:
            tools += [("gifsicle -U -O3", ["gifsicle", "-U", "-O3", path, "#-1", "-o", "out.gif"]),
                      ("Pillow", ["/usr/bin/python3", os.path.abspath(args.pillow), path,
                                  "out.gif"])]
        return tools
    tools.append(("render", [args.talvinor, "-r", path, "out.gif"]))
    if name in args.peers_on:
        tools += [("gifsicle -U", ["gifsicle", "-U", path, "#-1", "-o", "out.gif"]),
                  ("ImageMagick -coalesce", [MAGICK, path, "-coalesce", "(", "-clone", "-1", ")",
                                             "-delete", "0--2", "+repage", "out.png"]),
                  ("Pillow", ["/usr/bin/python3", os.path.abspath(args.pillow), path, "out.png"])]
    return tools


def picture(path, background):
    from PIL import Image

    with Image.open(path) as im:
        rgba = im.convert("RGBA").tobytes()
    out = bytearray()
    for i in range(0, len(rgba), 4):
        out += rgba[i:i + 3] if rgba[i + 3] else background
    return bytes(out)


def background_of(path):
    with open(path, "rb") as f:
        head = f.read(13)
        table = f.read(768) if head[10] & 0x80 else b""
    at = 3 * head[11]
    return table[at:at + 3] if at + 3 <= len(table) else b"\0\0\0"


def bench_input(args, name):
    path = os.path.join(args.inputs_dir, name + ".gif")
    tools = tools_for(args, name, path)
    notes = []
    mode = args.mode
    if name in args.peers_on and mode != "reduced":
        bg = background_of(path)
        pictures = {}
        for label, argv in tools[1:]:
            work = tempfile.mkdtemp(dir=args.work)
            code = spawn(args, argv, work)[0]
            out = [os.path.join(work, n) for n in ("out.gif", "out.png")
                   if os.path.exists(os.path.join(work, n))]
            pictures[label] = picture(out[0], bg) if code == 0 and out else None
            shutil.rmtree(work)
        ours = pictures[mode]
        for label, pic in pictures.items():
            if label != mode:
                diff = -1 if pic is None or ours is None else sum(
                    1 for i in range(0, len(ours), 3) if ours[i:i + 3] != pic[i:i + 3])
                notes.append("%s: %s" % (label, "failed" if diff < 0 else
                                         "same picture" if diff == 0 else
                                         "%d pixels differ" % diff))
                if diff != 0:
                    tools = [t for t in tools if t[0] != label]
    runs = {label: [] for label, _ in tools}
    ours = {label for label, argv in tools if argv[0] == args.talvinor}
    peer_rounds = args.peer_rounds
    if mode == "reduced" and REDUCED[name][2] is not None:
        peer_rounds = min(peer_rounds, REDUCED[name][2])
    for k in range(args.rounds):
        order = tools[k % len(tools):] + tools[:k % len(tools)]
        for label, argv in order:
            if label not in ours and len(runs[label]) >= peer_rounds:
                continue
            work = tempfile.mkdtemp(dir=args.work)
            runs[label].append(spawn(args, argv, work))
            shutil.rmtree(work)
    return tools, runs, notes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--talvinor", required=True)
    parser.add_argument("--spawn", required=True)
    parser.add_argument("--pillow", required=True, help="peers/pillow_render.py")
    parser.add_argument("--inputs-dir", required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--timeout", type=int, default=900)
    parser.add_argument("--mode", choices=("render", "compact", "reduced"), default="render")
    parser.add_argument("--peer-rounds", type=int, default=None,
                        help="timed rounds of each peer at most (default: --rounds)")
    parser.add_argument("--peers-on", default="optanim",
                        help="comma-separated inputs on which the peers run too")
    args = parser.parse_args()
    args.peers_on = set(args.peers_on.split(","))
    if args.peer_rounds is None:
        args.peer_rounds = args.rounds
    mode = args.mode
    base = "exact" if mode == "reduced" else "default"
    unknown = [n for n in args.inputs.split(",") if mode == "reduced" and n not in REDUCED]
    if unknown:
        sys.exit("render.py: no colour case for %s (the cases: %s)" % (
            ", ".join(unknown), ", ".join(sorted(REDUCED))))
    os.makedirs(args.work, exist_ok=True)
    print("| input | tool | wall s (median) | wall s (best) | CPU s (median) | peak RSS KiB "
          "| %s / %s: median wall | best wall | median CPU |" % (mode, base))
    print("|---|---|---|---|---|---|---|---|---|")
    all_notes = []
    for name in args.inputs.split(","):
        tools, runs, notes = bench_input(args, name)
        tools = [t for t in tools if runs[t[0]]]
        runs = {label: rs for label, rs in runs.items() if rs}
        med = {label: statistics.median(r[1] for r in rs) for label, rs in runs.items()}
        best = {label: min(r[1] for r in rs) for label, rs in runs.items()}
        cpu = {label: statistics.median(r[2] for r in rs) for label, rs in runs.items()}
        for label, _ in tools:
            rs = runs[label]
            bad = [r[0] for r in rs if r[0] != 0]
            ratios = ["", "", ""]
            if label != base and (label == mode or label.startswith(mode + ",")):
                ratios = ["%.2f" % (med[label] / med[base]),
                          "%.2f" % (best[label] / best[base]),
                          "%.2f" % (cpu[label] / cpu[base]) if cpu[base] else ""]
            print("| %s | %s%s | %.3f | %.3f | %.3f | %d | %s |" % (
                name, label, " (exit %s)" % bad[0] if bad else "", med[label], best[label],
                cpu[label], max(r[3] for r in rs), " | ".join(ratios)), flush=True)
        if mode == "reduced":
            for label, argv in tools:
                if argv[0] == args.talvinor:
                    continue
                failed = [r[0] for r in runs[label] if r[0] != 0]
                notes.append("%s failed (exit %d): no figure" % (label, failed[0]) if failed else
                             "reduced / %s: %.3f (median wall), %.3f (median CPU)" % (
                                 label, med[mode] / med[label],
                                 cpu[mode] / cpu[label] if cpu[label] else 0))
        all_notes += ["%s: %s" % (name, n) for n in notes]
    for n in all_notes:
        print("\n- " + n, end="")
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The benchmark of render mode (-r), compact mode (-c) and both (-r -c): each mode's time against
the default mode's, and against the peers doing the same work, with peak memory.

Called by bench/run.sh --render / --compact / --render-compact, which build the tools and
generate the inputs. Per input:

1. Untimed, the mode's output and each peer's are compared in RGB (numpy over Pillow's
   decoding), a transparent pixel counting as the background colour; a peer whose picture
   differs, or that fails, is noted and not timed.
2. Timed rounds: the default mode, the mode and every peer once a round, in an order rotated
   from round to round, each run in a fresh scratch directory; wall time, CPU time and peak
   RSS come from wait4() through talvinor_bench_spawn (a pipeline runs under one shell, whose
   figures include its children's).

The ratios are medians of the round-by-round ratios, which drift on a shared machine disturbs
least: mode / default, and each peer / the mode (above 1: the peer is slower). The summary
gives the mode / the fastest peer, the inverse of the fastest peer's ratio.

The peers (IN, OUT stand for the files):

  render          giflib peer: talvinor_bench_flatten --render IN OUT
                  gifsicle -U IN '#-1' -o OUT
                  ImageMagick: convert IN -coalesce ( -clone -1 ) -delete 0--2 +repage OUT
                  Pillow: peers/pillow_render.py IN OUT
  render-compact  the same with gifsicle -U -O3 and pillow_render.py --optimize (giflib and
                  ImageMagick write the whole LZW table anyway)
  compact         giflib peer: talvinor_bench_flatten IN OUT
                  gifsicle -U -O3 IN '#-1' -o OUT
                  ImageMagick: convert IN -background COLOR0 -layers flatten +dither -colors 256 OUT
                  Pillow: peers/pillow_flatten.py --optimize IN OUT

gifsicle will not unoptimise frames with local tables: for an input with local tables its
command reads `gifsicle --colors=256 IN | gifsicle ...`, which puts every frame on one table
first, as in measure.py. Every output is a GIF.

With --mode reduced (bench/run.sh --reduced), on the inputs whose frame holds more colours than
the output may (REDUCED below), a reduced render (`talvinor -r [--colors N] IN OUT`, dithered and
not) against the exact render of the same screen: `talvinor -r` of the input itself where its
frame holds at most 256 colours (then N < 256), else of its exact twin (exact_twin.py: the same
file, its tables rewritten to show 240 colours). The peers do the same work on the inputs named
with --peers-on: ImageMagick composes the frame and reduces it (`-coalesce`, the last frame,
`-dither FloydSteinberg -colors N`), Pillow composes it and quantizes it (peers/pillow_reduce.py,
median cut and libimagequant, Floyd-Steinberg). Their pictures differ from ours by nature, so they
are not compared; the quality figures are tests/render/quantizer_test.cpp's. --peer-rounds
bounds the peers' rounds (on the 16000 x 12000 tiles they run once: Pillow takes some 40 s and
3 GiB there). The ratios against the exact render are medians of round-by-round ratios, and the
notes give the reduced render over each peer as a ratio of medians.
"""

import argparse
import datetime
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MAGICK = "/usr/bin/convert"
# Under Debian's /etc/ImageMagick-6/policy.xml ImageMagick fails from 64 Mpixel up, after minutes
# in its disk pixel cache: it is not run on larger screens.
MAGICK_MAX_PIXELS = 64_000_000
PY = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
OPTIONS = {"render": ["-r"], "compact": ["-c"], "render-compact": ["-r", "-c"], "reduced": ["-r"]}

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
    try:
        code, user, system, rss, began, ended = open(report).read().split()
    except (OSError, ValueError):
        return -1, wall, 0.0, 0
    # The spawner's own wall time: the one taken here also counts the spawner's start.
    return int(code), float(ended) - float(began), float(user) + float(system), int(rss)


def exact_twin(args, name, path):
    twin = os.path.join(args.inputs_dir, name + "-exact.gif")
    if not os.path.exists(twin) or os.path.getmtime(twin) < os.path.getmtime(path):
        subprocess.run([PY, os.path.join(HERE, "exact_twin.py"), path, twin], check=True)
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
        pillow = [PY, os.path.join(HERE, "peers", "pillow_reduce.py"), path, "out.gif",
                  str(colors)]
        tools += [("ImageMagick -coalesce -colors %d" % colors,
                   [MAGICK, path, "-coalesce", "(", "-clone", "-1", ")", "-delete", "0--2",
                    "+repage", "-dither", "FloydSteinberg", "-colors", str(colors), "out.gif"]),
                  ("Pillow median cut", pillow),
                  ("Pillow libimagequant", pillow + ["libimagequant"])]
    return tools


def local_tables(name, inputs_dir):
    """Whether the input has local tables: the generator's .tsv says (sixth field)."""
    try:
        return int(open(os.path.join(inputs_dir, name + ".tsv")).read().split()[5]) > 0
    except (OSError, IndexError, ValueError):
        return True  # unknown: the pipeline works either way


def colour0(path):
    with open(path, "rb") as f:
        head = f.read(16)
    return "rgb(%d,%d,%d)" % (head[13], head[14], head[15])


def gifsicle(path, local, flags):
    """gifsicle's command, through one table first when the input has local tables."""
    if not local:
        return ["gifsicle"] + flags + [path, "#-1", "-o", "out.gif"]
    return ["/bin/sh", "-c", 'gifsicle --colors=256 "$1" | gifsicle %s "#-1" -o out.gif'
            % " ".join(flags), "sh", path]


def screen_pixels(path):
    with open(path, "rb") as f:
        head = f.read(10)
    return (head[6] | head[7] << 8) * (head[8] | head[9] << 8)


def tools_for(args, name, path):
    mode = args.mode
    if mode == "reduced":
        return reduced_tools(args, name, path)
    tools = [("default", [args.talvinor, path, "out.gif"]),
             (mode, [args.talvinor] + OPTIONS[mode] + [path, "out.gif"])]
    if name not in args.peers_on:
        return tools
    local = local_tables(name, args.inputs_dir)
    here = os.path.dirname(os.path.abspath(__file__))
    if mode == "compact":
        tools += [
            ("giflib peer", [args.flatten, path, "out.gif"]),
            ("gifsicle -O3", gifsicle(path, local, ["-U", "-O3"])),
            ("ImageMagick", [MAGICK, path, "-background", colour0(path), "-layers", "flatten",
                             "+dither", "-colors", "256", "out.gif"]),
            ("Pillow optimize", [PY, os.path.join(here, "peers/pillow_flatten.py"), "--optimize",
                                 path, "out.gif"])]
        return drop_magick(tools, path)
    compact = mode == "render-compact"
    tools += [
        ("giflib peer", [args.flatten, "--render", path, "out.gif"]),
        ("gifsicle -U -O3" if compact else "gifsicle -U",
         gifsicle(path, local, ["-U", "-O3"] if compact else ["-U"])),
        ("ImageMagick -coalesce", [MAGICK, path, "-coalesce", "(", "-clone", "-1", ")",
                                   "-delete", "0--2", "+repage", "out.gif"]),
        ("Pillow optimize" if compact else "Pillow",
         [PY, os.path.join(here, "peers/pillow_render.py")] + (["--optimize"] if compact else [])
         + [path, "out.gif"])]
    return drop_magick(tools, path)


def drop_magick(tools, path):
    if screen_pixels(path) < MAGICK_MAX_PIXELS:
        return tools
    return [t for t in tools if not t[0].startswith("ImageMagick")]


def picture(path, background):
    """The picture in RGB as a numpy array, a transparent pixel as the background colour."""
    import numpy
    from PIL import Image

    Image.MAX_IMAGE_PIXELS = None
    with Image.open(path) as im:
        rgba = numpy.asarray(im.convert("RGBA"))
    rgb = rgba[..., :3].copy()
    rgb[rgba[..., 3] == 0] = numpy.frombuffer(background, dtype=numpy.uint8)
    return rgb


def background_of(path):
    with open(path, "rb") as f:
        head = f.read(13)
        table = f.read(768) if head[10] & 0x80 else b""
    at = 3 * head[11]
    return table[at:at + 3] if at + 3 <= len(table) else b"\0\0\0"


def check_peers(args, name, path, tools):
    """The tools whose picture is the mode's, and a note for each peer."""
    mode = args.mode
    bg = background_of(path)
    pictures = {}
    for label, argv in tools[1:]:
        work = tempfile.mkdtemp(dir=args.work)
        code = spawn(args, argv, work)[0]
        out = os.path.join(work, "out.gif")
        try:
            pictures[label] = picture(out, bg) if code == 0 and os.path.exists(out) else None
        except (OSError, ValueError, MemoryError):
            pictures[label] = None
        shutil.rmtree(work)
    ours = pictures.pop(mode)
    notes = []
    kept = [t for t in tools if t[0] in ("default", mode)]
    for label, argv in tools[2:]:
        pic = pictures[label]
        if pic is None or ours is None:
            notes.append("%s: %s" % (label, "failed" if pic is None else "no output of %s" % mode))
            continue
        if pic.shape != ours.shape:
            notes.append("%s: picture of another size" % label)
            continue
        diff = int((pic != ours).any(axis=2).sum())
        if diff:
            notes.append("%s: %d pixels differ, left out" % (label, diff))
        else:
            kept.append((label, argv))
    del pictures, ours
    return kept, notes


def bench_input(args, name):
    path = os.path.join(args.inputs_dir, name + ".gif")
    tools = tools_for(args, name, path)
    notes = []
    if len(tools) > 2 and args.mode != "reduced":
        tools, notes = check_peers(args, name, path, tools)
        print("   %s: %s" % (name, "; ".join(notes) or "every peer gives the same picture"),
              file=sys.stderr, flush=True)
    runs = {label: [] for label, _ in tools}
    ours = {label for label, argv in tools if argv[0] == args.talvinor}
    peer_rounds = args.peer_rounds
    if args.mode == "reduced" and REDUCED[name][2] is not None:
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


def round_ratio(a, b):
    """The median of the round-by-round ratios of wall times a / b."""
    return statistics.median(x[1] / y[1] for x, y in zip(a, b))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--talvinor", required=True)
    parser.add_argument("--spawn", required=True)
    parser.add_argument("--flatten", required=True, help="talvinor_bench_flatten")
    parser.add_argument("--inputs-dir", required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--timeout", type=int, default=900)
    parser.add_argument("--mode", choices=sorted(OPTIONS), default="render")
    parser.add_argument("--peer-rounds", type=int, default=None,
                        help="timed rounds of each peer at most (default: --rounds)")
    parser.add_argument("--peers-on", default="",
                        help="comma-separated inputs on which the peers run (default: all)")
    parser.add_argument("--build-id", default="")
    args = parser.parse_args()
    # The runs start in scratch directories of their own.
    for field in ("talvinor", "spawn", "flatten", "inputs_dir", "work"):
        setattr(args, field, os.path.abspath(getattr(args, field)))
    names = args.inputs.split(",")
    args.peers_on = set(args.peers_on.split(",")) if args.peers_on else set(names)
    if args.peer_rounds is None:
        args.peer_rounds = args.rounds
    mode = args.mode
    base = "exact" if mode == "reduced" else "default"
    unknown = [n for n in names if mode == "reduced" and n not in REDUCED]
    if unknown:
        sys.exit("render.py: no colour case for %s (the cases: %s)" % (
            ", ".join(unknown), ", ".join(sorted(REDUCED))))
    os.makedirs(args.work, exist_ok=True)
    started = datetime.datetime.now(datetime.timezone.utc)
    load_before = os.getloadavg()[0]
    print("%s mode (`talvinor %s`), %d rounds, started %s; TALVINOR build: %s" % (
        mode, " ".join(OPTIONS[mode]), args.rounds, started.strftime("%Y-%m-%d %H:%M UTC"),
        args.build_id or args.talvinor))
    print()
    print("| input | tool | wall s (median) | CPU s (median) | peak RSS KiB | %s / %s "
          "(wall, CPU) | peer / %s (wall) |" % (mode, base, mode))
    print("|---|---|---:|---:|---:|---:|---:|")
    summary = []
    all_notes = []
    for name in names:
        tools, runs, notes = bench_input(args, name)
        tools = [t for t in tools if runs[t[0]]]
        failed = {label for label, rs in runs.items() if any(r[0] != 0 for r in rs)}
        ours = {label for label, argv in tools if argv[0] == args.talvinor}
        for label, _ in tools:
            rs = runs[label]
            wall = statistics.median(r[1] for r in rs)
            cpu = statistics.median(r[2] for r in rs)
            cells = ["", ""]
            if label != base and label in ours:
                cpu_base = statistics.median(r[2] for r in runs[base])
                cells[0] = "%.2f, %.2f" % (round_ratio(rs, runs[base]),
                                           cpu / cpu_base if cpu_base else float("nan"))
            elif label != base:
                cells[1] = "%.2f" % round_ratio(rs, runs[mode])
            print("| %s | %s%s | %.4f | %.4f | %d | %s |" % (
                name, label, " (failed)" if label in failed else "", wall, cpu,
                max(r[3] for r in rs), " | ".join(cells)), flush=True)
        if mode == "reduced":
            med_mode = statistics.median(r[1] for r in runs[mode])
            cpu_mode = statistics.median(r[2] for r in runs[mode])
            for label, _ in tools:
                if label in ours:
                    continue
                med = statistics.median(r[1] for r in runs[label])
                cpu = statistics.median(r[2] for r in runs[label])
                codes = [r[0] for r in runs[label] if r[0] != 0]
                notes.append("%s failed (exit %d): no figure" % (label, codes[0]) if codes else
                             "reduced / %s: %.3f (median wall), %.3f (median CPU)" % (
                                 label, med_mode / med, cpu_mode / cpu if cpu else 0))
        peers = [label for label, _ in tools if label not in ours and label not in failed]
        if peers:
            fastest = min(peers, key=lambda p: statistics.median(r[1] for r in runs[p]))
            ratios = [x[1] / y[1] for x, y in zip(runs[mode], runs[fastest])]
            summary.append((name, fastest, statistics.median(r[1] for r in runs[fastest]),
                            statistics.median(ratios), min(ratios), max(ratios)))
        all_notes += ["%s: %s" % (name, n) for n in notes]
    print()
    print("| input | fastest peer | its wall s | %s / fastest peer (median of rounds) | range |"
          % mode)
    print("|---|---|---:|---:|---|")
    for name, fastest, wall, ratio, low, high in summary:
        print("| %s | %s | %.4f | %.3f | %.3f..%.3f |" % (name, fastest, wall, ratio, low, high))
    print()
    print("Load average (1 min) at the start %.1f, at the end %.1f." % (
        load_before, os.getloadavg()[0]))
    for n in all_notes:
        print("\n- " + n, end="")
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Runs TALVINOR and its peers on the benchmark inputs and prints a markdown report.

Called by bench/run.sh, which builds the tools and generates the inputs; see
that script for the options. Per input:

1. Check, untimed: TALVINOR runs once (exit 0, " done. " printed, nothing but
   its output left in its folder); every peer runs once and its output is compared in RGB
   with TALVINOR's (with the giflib peer's when TALVINOR is not available).
   A peer that fails or shows a different picture is left out of that input
   and the reason goes into the notes. This run also warms the page cache.
2. Timed rounds: every tool once per round, in an order rotated per round;
   each run in a fresh scratch directory, where TALVINOR must leave nothing
   but its output.
   Wall time, CPU time (user+sys) and peak RSS come from wait4() on the child.
"""

import argparse
import datetime
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# What run_tool itself keeps in a run folder beside the output.
BOOKKEEPING = (".stdout", ".stderr", ".usage")
LADDER = ["ladder1000", "ladder2000", "ladder4000", "ladder8000", "ladder16000"]


class Input:
    def __init__(self, path, tsv):
        fields = open(tsv).read().split()
        self.name = fields[0]
        self.width, self.height = int(fields[1]), int(fields[2])
        self.images, self.interlaced, self.local = int(fields[3]), int(fields[4]), int(fields[5])
        self.bytes = int(fields[6])
        self.path = path
        with open(path, "rb") as f:
            head = f.read(16)
        # The color the flattening leaves where no image paints: entry 0 of the
        # global table (every benchmark input has one).
        self.color0 = "rgb(%d,%d,%d)" % (head[13], head[14], head[15])

    @property
    def pixels(self):
        return self.width * self.height


class Tool:
    """A way to turn IN into OUT: one command or a pipeline of commands."""

    def __init__(self, name, label, stages, note=""):
        self.name, self.label, self.stages, self.note = name, label, stages, note

    def shell_text(self):
        def quote(a):
            return "'%s'" % a if any(c in a for c in " #()") else a
        return " | ".join(" ".join(quote(a) for a in argv) for argv in self.stages)


def make_tools(args, inp, out):
    """The command lines that give the same picture as TALVINOR (found by trial; see docs)."""
    tools = []
    if args.talvinor:
        tools.append(Tool("talvinor", "TALVINOR", [[args.talvinor, inp.path, out]]))
    tools.append(Tool("giflib", "giflib peer", [[args.flatten, inp.path, out]]))
    if inp.local:
        # gifsicle refuses to unoptimize frames with local tables ("too complex");
        # a --colors=256 pass first puts every frame on one table.
        tools.append(Tool("gifsicle", "gifsicle", [
            ["gifsicle", "--colors=256", inp.path],
            ["gifsicle", "-U", "#-1", "-o", out]]))
    else:
        tools.append(Tool("gifsicle", "gifsicle", [["gifsicle", "-U", inp.path, "#-1", "-o", out]]))
    # Both Magicks fill what no frame covers with -background (white by
    # default); the flattening leaves index 0 there, so ask for its color.
    tools.append(Tool("imagemagick", "ImageMagick", [[
        "convert", inp.path, "-background", inp.color0, "-layers", "flatten",
        "+dither", "-colors", "256", out]]))
    tools.append(Tool("graphicsmagick", "GraphicsMagick", [[
        "gm", "convert", inp.path, "-background", inp.color0, "-mosaic",
        "+dither", "-colors", "256", out]]))
    tools.append(Tool("pillow", "Pillow", [["/usr/bin/python3", args.pillow, inp.path, out]]))
    return [t for t in tools if t.name in args.tools or t.name == "talvinor"]


class Run:
    def __init__(self):
        self.status = []      # exit code per stage (negative: killed by that signal)
        self.wall = 0.0
        self.cpu = 0.0
        self.rss_kib = 0      # sum over stages (a pipeline's stages live at the same time)
        self.stdout = ""
        self.stderr = ""
        self.timed_out = False
        self.leftover = []  # what TALVINOR left in its folder besides its output

    @property
    def ok(self):
        return not self.timed_out and not self.leftover and all(s == 0 for s in self.status)

    def why(self):
        if self.timed_out:
            return "timed out"
        if self.leftover:
            return "left %s behind" % ", ".join(self.leftover)
        # The first line that is not a traceback frame names the failure for
        # the Magicks; Python's exception comes last.
        lines = [x.strip() for x in self.stderr.splitlines()
                 if x.strip() and not x.startswith(("Traceback", " "))]
        picked = lines[:1] + [x for x in lines[-1:] if x not in lines[:1]]
        codes = ",".join(str(s) for s in self.status)
        return "exit %s%s" % (codes, (": " + " / ".join(x[:160] for x in picked)) if picked else "")


def run_tool(args, tool, cwd):
    """Starts the stages chained by pipes, each under talvinor_bench_spawn.

    The stages share one process group, so a run that overstays the timeout
    is killed whole. CPU time and peak RSS come from wait4() in the spawner,
    and so does wall time: from the first stage's fork to the last stage's
    exit on the monotonic clock (the time taken here, which also counts the
    spawners' own starts, only when a report is missing).
    """
    r = Run()
    out_path = os.path.join(cwd, ".stdout")
    err_path = os.path.join(cwd, ".stderr")
    reports = [os.path.join(cwd, ".usage%d" % i) for i in range(len(tool.stages))]
    with open(out_path, "wb") as fout, open(err_path, "wb") as ferr:
        procs = []
        start = time.perf_counter()
        prev = subprocess.DEVNULL
        for i, argv in enumerate(tool.stages):
            last = i == len(tool.stages) - 1
            p = subprocess.Popen([args.spawn, reports[i]] + argv, cwd=cwd, stdin=prev,
                                 stdout=fout if last else subprocess.PIPE, stderr=ferr,
                                 process_group=procs[0].pid if procs else 0)
            if prev is not subprocess.DEVNULL:
                prev.close()
            prev = p.stdout if not last else None
            procs.append(p)

        def kill():
            r.timed_out = True
            try:
                os.killpg(procs[0].pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(args.timeout, kill)
        timer.start()
        for p in procs:
            p.wait()
        r.wall = time.perf_counter() - start
        timer.cancel()
    starts, ends = [], []
    for p, rep in zip(procs, reports):
        try:
            code, user, system, rss, began, ended = open(rep).read().split()
        except (OSError, ValueError):
            r.status.append(-1000 - p.returncode)  # the spawner itself failed or was killed
            continue
        r.status.append(int(code))
        r.cpu += float(user) + float(system)
        r.rss_kib += int(rss)
        starts.append(float(began))
        ends.append(float(ended))
    if len(starts) == len(procs):
        r.wall = max(ends) - min(starts)
    with open(out_path, "rb") as f:
        r.stdout = f.read().decode("latin-1")
    with open(err_path, "rb") as f:
        r.stderr = f.read().decode("latin-1")
    return r


def leftovers(folder, output):
    """The files in a run folder that are neither the output nor run_tool's own."""
    return sorted(n for n in os.listdir(folder)
                  if n != os.path.basename(output) and not n.startswith(BOOKKEEPING))


def compare(args, a, b):
    p = subprocess.run([args.compare, a, b], capture_output=True, text=True)
    return p.returncode == 0, p.stdout.strip()


def fmt_s(v):
    return "%.3f" % v if v < 10 else "%.2f" % v if v < 100 else "%.1f" % v


def bench_input(args, inp, report):
    work = tempfile.mkdtemp(prefix="in-%s-" % inp.name, dir=args.work)
    notes = {}
    # Untimed check, which also decides which tools take part.
    ref_dir = tempfile.mkdtemp(prefix="ref-", dir=work)
    ref_out = os.path.join(ref_dir, "OUT.GIF")
    tools = make_tools(args, inp, ref_out)
    ref_tool = tools[0]
    print("== %s (%dx%d, %d images): checking with %s" % (inp.name, inp.width, inp.height,
                                                        inp.images, ref_tool.label), flush=True)
    r = run_tool(args, ref_tool, ref_dir)
    ref_ok = r.ok
    if ref_tool.name == "talvinor":
        if not r.ok:
            notes["talvinor"] = "failed: " + r.why()
        elif " done. " not in r.stdout:
            notes["talvinor"] = "no \" done. \" in its output"
            ref_ok = False
        left = leftovers(ref_dir, ref_out)
        if left:
            notes["talvinor"] = notes.get("talvinor", "") + " left %s behind" % ", ".join(left)
            ref_ok = False
    elif not r.ok:
        notes[ref_tool.name] = "failed: " + r.why()
    if not ref_ok:
        print("   reference run failed: %s" % notes.get(ref_tool.name, r.why()), flush=True)
    taking_part = [ref_tool] if ref_ok else []
    for tool in tools[1:]:
        d = tempfile.mkdtemp(prefix="chk-", dir=work)
        out = os.path.join(d, "OUT.GIF")
        t = make_tools(args, inp, out)
        t = next(x for x in t if x.name == tool.name)
        pr = run_tool(args, t, d)
        if not pr.ok:
            notes[tool.name] = "fails: " + pr.why()
        elif not ref_ok:
            notes[tool.name] = "not compared (no reference output)"
            taking_part.append(tool)
        else:
            same, text = compare(args, ref_out, out)
            if same:
                taking_part.append(tool)
            else:
                notes[tool.name] = "left out, picture differs from %s's: %s" % (ref_tool.label, text)
        print("   %-15s %s" % (tool.label, notes.get(tool.name, "same picture")), flush=True)
        shutil.rmtree(d, ignore_errors=True)
    shutil.rmtree(ref_dir, ignore_errors=True)

    runs = {t.name: [] for t in taking_part}
    for rnd in range(args.rounds):
        k = rnd % max(1, len(taking_part))
        order = taking_part[k:] + taking_part[:k]
        for tool in order:
            if tool.name not in runs:
                continue
            d = tempfile.mkdtemp(prefix="run-", dir=work)
            out = os.path.join(d, "OUT.GIF")
            t = next(x for x in make_tools(args, inp, out) if x.name == tool.name)
            rr = run_tool(args, t, d)
            if tool.name == "talvinor":
                rr.leftover = leftovers(d, out)
            shutil.rmtree(d, ignore_errors=True)
            if not rr.ok:
                notes[tool.name] = "failed in round %d: %s" % (rnd + 1, rr.why())
                del runs[tool.name]
                continue
            runs[tool.name].append(rr)
        print("   round %d/%d done" % (rnd + 1, args.rounds), flush=True)
    shutil.rmtree(work, ignore_errors=True)

    rows = []
    base = runs.get("talvinor")
    for tool in tools:
        rs = runs.get(tool.name)
        if not rs:
            rows.append((tool, None, notes.get(tool.name, "")))
            continue
        wall = statistics.median(x.wall for x in rs)
        cpu = statistics.median(x.cpu for x in rs)
        rss = max(x.rss_kib for x in rs) / 1024.0
        ratio = None
        if base and tool.name != "talvinor" and len(base) == len(rs):
            ratio = statistics.median(x.wall / b.wall for x, b in zip(rs, base))
        rows.append((tool, (wall, cpu, rss, ratio, len(rs)), notes.get(tool.name, "")))
    for name, note in notes.items():
        notes[name] = note.replace(inp.path, inp.name + ".gif").replace(work + "/", "")
    rows = [(tool, stats, notes.get(tool.name, note)) for tool, stats, note in rows]
    report.append((inp, rows, tools))


def machine_facts():
    facts = []
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    mem = ""
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal"):
                mem = "%.1f GiB" % (int(line.split()[1]) / 1024 / 1024)
    facts.append("Machine: %d CPUs (nproc), %s, %s RAM, Linux %s" % (
        len(os.sched_getaffinity(0)), model or "unknown CPU", mem, os.uname().release))

    def first_line(argv):
        try:
            p = subprocess.run(argv, capture_output=True, text=True)
            return (p.stdout or p.stderr).strip().splitlines()[0]
        except (OSError, IndexError):
            return "not available"

    def pkg(name):
        p = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", name], capture_output=True, text=True)
        return p.stdout.strip() if p.returncode == 0 else "?"

    facts.append("Tools: %s; %s; %s; Pillow %s (python3-pil %s); giflib %s (libgif7); %s" % (
        first_line(["gifsicle", "--version"]),
        first_line(["convert", "-version"]).replace("Version: ", ""),
        first_line(["gm", "version"]),
        first_line(["/usr/bin/python3", "-c", "import PIL; print(PIL.__version__)"]), pkg("python3-pil"),
        pkg("libgif7"), first_line(["g++", "--version"])))
    return facts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--talvinor", default="")
    ap.add_argument("--flatten", required=True)
    ap.add_argument("--compare", required=True)
    ap.add_argument("--spawn", required=True)
    ap.add_argument("--pillow", required=True)
    ap.add_argument("--inputs-dir", required=True)
    ap.add_argument("--inputs", default="")
    ap.add_argument("--tools", default="giflib,gifsicle,imagemagick,graphicsmagick,pillow")
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=900)
    ap.add_argument("--build-id", default="")
    ap.add_argument("--report", default="")
    args = ap.parse_args()
    args.tools = args.tools.split(",")
    peers = {"giflib", "gifsicle", "imagemagick", "graphicsmagick", "pillow"}
    unknown = [t for t in args.tools if t not in peers]
    if unknown:
        sys.exit("measure.py: unknown tool(s) %s; the peers are %s" % (
            ",".join(unknown), ",".join(sorted(peers))))

    names = args.inputs.split(",") if args.inputs else sorted(
        f[:-4] for f in os.listdir(args.inputs_dir) if f.endswith(".tsv"))
    order = ["anim", "fullscreen120", "dither6000i", "flat4096", "sparse16000x12000",
             "tiles2000"] + LADDER
    names.sort(key=lambda n: order.index(n) if n in order else len(order))
    inputs = [Input(os.path.join(args.inputs_dir, n + ".gif"), os.path.join(args.inputs_dir, n + ".tsv"))
              for n in names]
    os.makedirs(args.work, exist_ok=True)

    started = datetime.datetime.now().astimezone()
    load_before = os.getloadavg()
    report = []
    for inp in inputs:
        bench_input(args, inp, report)
    load_after = os.getloadavg()
    minutes = (datetime.datetime.now().astimezone() - started).total_seconds() / 60

    lines = []
    w = lines.append
    w("## Run of %s" % started.strftime("%Y-%m-%d %H:%M %Z"))
    w("")
    if args.talvinor:
        w("TALVINOR build: %s" % (args.build_id or args.talvinor))
    else:
        w("TALVINOR: not built (peers only; pictures checked against the giflib peer)")
    for fact in machine_facts():
        w(fact + "  ")
    w("Load average (1 min) at start %.1f, at end %.1f; the run took %.0f minutes.  " % (
        load_before[0], load_after[0], minutes))
    w("Rounds: %d per input and tool (medians below)." % args.rounds)
    w("")
    w("| input | screen | images | interlaced | local tables | file MB |")
    w("|---|---|---|---|---|---|")
    for inp in inputs:
        w("| %s | %dx%d | %d | %d | %d | %.2f |" % (inp.name, inp.width, inp.height, inp.images,
                                                  inp.interlaced, inp.local, inp.bytes / 1e6))
    w("")
    w("| input | tool | wall s | CPU s | peak RSS MiB | wall / TALVINOR | notes |")
    w("|---|---|---:|---:|---:|---:|---|")
    for inp, rows, _ in report:
        for tool, stats, note in rows:
            if stats is None:
                w("| %s | %s | - | - | - | - | %s |" % (inp.name, tool.label, note or "not run"))
                continue
            wall, cpu, rss, ratio, n = stats
            extra = [note] if note else []
            if len(tool.stages) > 1:
                extra.append("pipeline: CPU and RSS summed over its processes")
            if n != args.rounds:
                extra.append("%d rounds" % n)
            w("| %s | %s | %s | %s | %s | %s | %s |" % (
                inp.name, tool.label, fmt_s(wall), fmt_s(cpu), "%.1f" % rss if rss < 10 else "%.0f" % rss,
                "%.2f" % ratio if ratio is not None else "-", "; ".join(extra)))
    w("")
    ladder = [(inp, rows) for inp, rows, _ in report if inp.name in LADDER]
    if ladder:
        w("Time per pixel on the size ladder (dithered full-screen image, median wall and CPU):")
        w("")
        w("| screen | Mpixel | input bytes/pixel | TALVINOR wall ns/px | TALVINOR CPU ns/px | giflib peer wall ns/px |")
        w("|---|---:|---:|---:|---:|---:|")
        for inp, rows in ladder:
            cells = {}
            for tool, stats, _ in rows:
                if stats:
                    cells[tool.name] = stats
            t = cells.get("talvinor")
            g = cells.get("giflib")
            w("| %dx%d | %.0f | %.3f | %s | %s | %s |" % (
                inp.width, inp.height, inp.pixels / 1e6, inp.bytes / inp.pixels,
                "%.1f" % (t[0] / inp.pixels * 1e9) if t else "-",
                "%.1f" % (t[1] / inp.pixels * 1e9) if t else "-",
                "%.1f" % (g[0] / inp.pixels * 1e9) if g else "-"))
        w("")
    w("Command lines (IN, OUT stand for the files; COLOR0 for entry 0 of the input's global table):")
    w("")
    seen = set()
    for inp, rows, tools in report:
        for tool in tools:
            text = tool.shell_text().replace(inp.path, "IN").replace(inp.color0, "COLOR0")
            for part in tool.stages:
                for a in part:
                    if a.endswith("OUT.GIF"):
                        text = text.replace(a, "OUT")
            if args.talvinor:
                text = text.replace(args.talvinor, "talvinor")
            text = text.replace(args.flatten, "talvinor_bench_flatten").replace(args.pillow, "pillow_flatten.py")
            if (tool.name, text) in seen:
                continue
            seen.add((tool.name, text))
            w("- %s%s: `%s`" % (tool.label, " (inputs with local tables)" if tool.name == "gifsicle" and len(tool.stages) > 1 else "", text))
    text = "\n".join(lines) + "\n"
    print()
    print(text)
    if args.report:
        with open(args.report, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()

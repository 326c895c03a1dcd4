#!/usr/bin/python3
"""Runs talvinor over every GIF of one folder and judges each run.

Each input is converted in a fresh temporary working directory (the canvas
file has a fixed name there) under a time limit. A run passes when

  * the program ends with status 0 and its output passes `gif_oracle check`
    (for an input that giflib refuses: the output's layout is sound), gifsicle
    has no warning about the output, and the output matches every reference
    picture the suite ships for that input; or
  * the program ends with status 1 after one of its own messages;

and in either case it left nothing behind but a complete output. A signal, a hang, any
other status or a missing output is a failure. Known, deliberate differences
are listed by file in allowlist.tsv; nothing else is excused.

Prints one line per file and a closing "N passed, N failed, N skipped" line.
Exit 0 when nothing failed, 1 otherwise, 77 when the folder is absent.

Needs /usr/bin/python3 with Pillow (Debian: python3-pil) only for the wuffs
PNG reference; gifsicle and giftext (Debian: gifsicle, giflib-tools) are used
when installed.
"""

import argparse
import configparser
import fnmatch
import os
import shutil
import signal
import subprocess
import sys
import tempfile

SKIP = 77
HUGE_PIXELS = 50_000_000
OUTPUT = "out.gif"

# The program's ways of ending with status 1; %s is the file concerned.
REFUSALS = (
    " Oops - I cannot open %s as a GIF file",
    " Oops - I cannot write %s",
    " Oops - %s is the input file",
    "\a***  Cannot Open the temporary file! ***",
    "\a***  Cannot write the temporary file (disk full?) ***",
)
DONE = " " * 39 + "\r done. \n"

# pygif cases whose final frame, read through the global table, is exactly
# what this tool paints (the corpus README gives the list and the reasons).
PYGIF_COMPARABLE = """
depth1 depth2 depth3 depth4 depth5 depth6 depth7 depth8 four-colors
invalid-background all-reds all-greens all-blues interlace images-combine
images-overlap extra-pixels extra-data no-clear no-eoi no-clear-and-eoi
many-clears double-clears max-width max-height 4095-codes-clear 4095-codes
255-codes large-codes invalid-transparent disabled-transparent
unset-transparent loop-* animation animation-speed animation-no-delays
animation-zero-delays dispose-none dispose-keep animation-multi-image
animation-multi-image-explicit-zero-delay comment large-comment nul-comment
invalid-ascii-comment invalid-utf8-comment xmp-data xmp-data-empty
icc-color-profile icc-color-profile-empty unknown-extension
unknown-application-extension nul-application-extension gif87a
gif87a-animation
""".split()

# giflib's tests/<stem>.rgb is gif2rgb's picture of pic/<stem>.gif; for these
# the background is index 0 and there are no local tables.
GIFLIB_RGB = "fire gifgrid porsche solid2 treescap treescap-interlaced x-trans".split()


def read_screen(path):
    with open(path, "rb") as f:
        head = f.read(10)
    if len(head) < 10:
        return 0, 0
    return head[6] | head[7] << 8, head[8] | head[9] << 8


def is_huge(path):
    w, h = read_screen(path)
    return w * h > HUGE_PIXELS


def gifs_under(folder):
    found = []
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if name.lower().endswith(".gif"):
                found.append(os.path.join(base, name))
    return found


class Scratch:
    """Where derived reference files of one input are written."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def write(self, data, suffix):
        self.count += 1
        path = os.path.join(self.folder, "ref%d.%s" % (self.count, suffix))
        with open(path, "wb") as f:
            f.write(data)
        return path


def gifbuild_indexes(ico_path):
    """The index map of a `gifbuild -d` dump: one key character per pixel."""
    keys, rows, in_raster = {}, [], False
    index = 0
    with open(ico_path) as f:
        for line in f:
            words = line.split()
            if words[:1] and words[0].startswith("#"):
                continue
            if not in_raster and words[:1] == ["rgb"]:
                if "is" in words:
                    keys[words[words.index("is") + 1]] = index
                index += 1
            elif words[:2] == ["image", "bits"]:
                in_raster = True
            elif in_raster and words:
                rows.append(bytes(keys[c] for c in words[0]))
    return b"".join(rows)


def references(suite, folder, rel, scratch):
    """Yields (label, kind, path) for what the suite says this input must give.

    kind is a gif_oracle expect format (indexes, rgb, rgba) or "same-as",
    which means the output must pass `gif_oracle check` against the other input.
    """
    stem = os.path.splitext(os.path.basename(rel))[0]
    if suite == "pygif-test-suite" and any(fnmatch.fnmatch(stem, p) for p in PYGIF_COMPARABLE):
        conf = configparser.ConfigParser()
        conf.read(os.path.join(folder, stem + ".conf"))
        frames = [s.strip() for s in conf["config"].get("frames", "").split(",") if s.strip()]
        if frames:
            pixels = conf[frames[-1]]["pixels"]
            yield "final frame " + pixels, "rgba", os.path.join(folder, pixels)
    elif suite == "wuffs":
        if rel in ("bricks-dither.gif", "bricks-gray.gif", "bricks-nodither.gif"):
            yield stem + ".indexes", "indexes", os.path.join(folder, stem + ".indexes")
        elif rel == "muybridge.gif":
            yield "muybridge-frame-014.indexes", "indexes", os.path.join(folder, "muybridge-frame-014.indexes")
        elif rel == "pjw-thumbnail.gif":
            from PIL import Image  # only here: the one PNG reference

            with Image.open(os.path.join(folder, "pjw-thumbnail.png")) as im:
                data = im.convert("RGBA").tobytes()
            yield "pjw-thumbnail.png", "rgba", scratch.write(data, "rgba")
    elif suite == "giflib" and rel.startswith("pic/"):
        if stem in GIFLIB_RGB:
            yield "tests/%s.rgb" % stem, "rgb", os.path.join(folder, "tests", stem + ".rgb")
        if stem in ("treescap", "treescap-interlaced"):
            ico = os.path.join(folder, "tests", "treescap.ico")
            yield "tests/treescap.ico", "indexes", scratch.write(gifbuild_indexes(ico), "indexes")
    elif suite == "pillow" and os.path.basename(rel) == "hopper_zero_comment_subblocks.gif":
        yield "same as hopper.gif", "same-as", os.path.join(folder, os.path.dirname(rel), "hopper.gif")
    elif suite.startswith("fixtures/"):
        indexes = os.path.splitext(os.path.join(folder, rel))[0] + ".indexes"
        if os.path.exists(indexes):
            yield os.path.basename(indexes), "indexes", indexes
        pairs = os.path.join(folder, "..", "same-picture.tsv")
        if os.path.exists(pairs):
            group = suite.split("/", 1)[1]
            with open(pairs) as f:
                for line in f:
                    cols = line.rstrip("\n").split("\t")
                    if len(cols) == 2 and cols[0] == group + "/" + rel:
                        yield "same as " + cols[1], "same-as", os.path.join(folder, "..", cols[1])


def load_allowlist(path):
    allowed = {}
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                if not line.strip() or line.startswith("#"):
                    continue
                cols = line.rstrip("\n").split("\t")
                if len(cols) >= 3:
                    allowed[(cols[0], cols[1])] = cols[2]
    return allowed


def last_line(text):
    """The last non-empty line as a terminal shows it (after any carriage return)."""
    lines = [l.rsplit("\r", 1)[-1] for l in text.split("\n")]
    lines = [l for l in lines if l.strip()]
    return lines[-1] if lines else ""


def run_program(program, input_path, workdir, timeout):
    proc = subprocess.Popen([program, input_path, OUTPUT], cwd=workdir, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
        return proc.returncode, out.decode("latin-1"), err.decode("latin-1"), False
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        return None, out.decode("latin-1"), err.decode("latin-1"), True


def tool(args, timeout=300):
    """Runs a helper; returns (status, stdout + stderr text) or (None, why)."""
    try:
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except FileNotFoundError:
        return None, "not installed"
    except subprocess.TimeoutExpired:
        return None, "timed out"
    return r.returncode, (r.stdout + r.stderr).decode("latin-1").strip()


def judge(args, suite, folder, path, allowed, huge):
    """Returns (verdict, detail, record) with verdict PASS, FAIL or SKIP."""
    rel = os.path.relpath(path, folder)
    key = suite + "/" + rel
    rec = {"file": key, "status": "", "message": "", "warning": "", "oracle": "", "gifsicle": "",
           "giftext": "", "references": "", "verdict": "", "excused": ""}
    if huge:
        w, h = read_screen(path)
        return "SKIP", "screen %dx%d is above %d pixels (TALVINOR_HUGE_TESTS)" % (w, h, HUGE_PIXELS), rec

    problems, notes = [], []

    def excuse(check, text):
        reason = allowed.get((key, check))
        if reason:
            notes.append("%s: deliberate difference (%s)" % (check, reason))
            rec["excused"] = (rec["excused"] + ", " if rec["excused"] else "") + check
        else:
            problems.append(text)

    workdir = tempfile.mkdtemp(prefix="talvinor-corpus-")
    try:
        status, out, err, hung = run_program(args.program, os.path.abspath(path), workdir, args.timeout)
        output = os.path.join(workdir, OUTPUT)
        rec["status"] = "hang" if hung else str(status)
        rec["message"] = last_line(out).strip().replace(os.path.abspath(path), "INPUT")
        rec["warning"] = " ".join(l.rsplit("\r", 1)[-1].strip().replace(os.path.abspath(path), "INPUT")
                                  for l in out.split("\n") if "Warning" in l)
        if hung:
            problems.append("no end after %d s" % args.timeout)
        elif status is not None and status < 0:
            problems.append("killed by signal %s" % signal.Signals(-status).name)
        left = sorted(set(os.listdir(workdir)) - {OUTPUT})
        if left:
            problems.append("left behind: " + ", ".join(left))
        if status == 1 and os.path.exists(output):
            problems.append("status 1 but a file under the output's name")
        # A failed run says why on standard error, in one line naming the program and the file.
        stray = [l for l in err.splitlines() if not (status == 1 and l.startswith("talvinor: "))]
        if stray or (status == 1 and len(err.splitlines()) != 1):
            problems.append("wrote to standard error: " + err.strip()[:120])

        if status == 0:
            if not out.endswith(DONE):
                problems.append("status 0 without the closing ' done. ' line")
            if not os.path.exists(output):
                problems.append("status 0 but no output file")
            else:
                code, text = tool([args.oracle, "check", path, output])
                rec["oracle"] = "match" if code == 0 else text
                if code == 2:
                    notes.append("giflib refuses the input: layout checked only")
                elif code != 0:
                    excuse("oracle", "oracle: " + text)
                if shutil.which("gifsicle"):
                    # gifsicle reports what it finds odd on standard error
                    try:
                        r = subprocess.run(["gifsicle", "--info", output], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE, timeout=300)
                        warnings, failed = r.stderr.decode("latin-1").strip(), r.returncode != 0
                    except subprocess.TimeoutExpired:
                        warnings, failed = "timed out", True
                    warnings = warnings.replace(output, OUTPUT)
                    rec["gifsicle"] = warnings.replace("\n", "; ") if warnings or failed else "clean"
                    if warnings or failed:
                        excuse("gifsicle", "gifsicle: " + (warnings or "non-zero status"))
                if shutil.which("giftext"):
                    code, text = tool(["giftext", output])
                    rec["giftext"] = "clean" if code == 0 else "status %s: %s" % (code, text.splitlines()[-1:])
                    if code != 0:
                        excuse("giftext", "giftext: status %s" % code)
                seen = []
                for label, kind, ref in references(suite, folder, rel, Scratch(workdir)):
                    if kind == "same-as":
                        code, text = tool([args.oracle, "check", ref, output])
                    else:
                        code, text = tool([args.oracle, "expect", output, kind, ref])
                    seen.append("%s: %s" % (label, "match" if code == 0 else text))
                    if code != 0:
                        excuse("ref:" + label, "reference %s: %s" % (label, text))
                rec["references"] = "; ".join(seen)
                matched = sum(1 for s in seen if s.endswith(": match"))
                if matched:
                    notes.append("matches %s" % ", ".join(s[:-len(": match")] for s in seen if s.endswith(": match")))
        elif status == 1:
            line = last_line(out)
            names = (os.path.abspath(path), OUTPUT)
            known = any(line == m % n if "%s" in m else line == m for m in REFUSALS for n in names)
            if not known:
                problems.append("status 1 without one of the program's messages (last line %r)" % line)
        elif status is not None and status > 0:
            problems.append("exit status %d" % status)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    detail = "status %s" % rec["status"]
    if rec["status"] == "1":
        detail += ", " + rec["message"]
    if rec["warning"]:
        detail += " (%s)" % rec["warning"]
    if problems:
        rec["verdict"] = "FAIL: " + "; ".join(problems)
        return "FAIL", detail + ": " + "; ".join(problems + notes), rec
    rec["verdict"] = "PASS" + (" (" + "; ".join(notes) + ")" if notes else "")
    return "PASS", "; ".join([detail] + notes), rec


def write_markdown(path, suite, records, counts):
    def cell(text):
        return text.replace("|", "\\|").replace("\a", "BEL ").strip() or "-"

    with open(path, "a") as f:
        f.write("### %s\n\n%d passed, %d failed, %d skipped\n\n" %
                (suite, counts["PASS"], counts["FAIL"], counts["SKIP"]))
        f.write("| file | talvinor | gif_oracle check | gifsicle --info | giftext | suite reference | verdict |\n")
        f.write("| --- | --- | --- | --- | --- | --- | --- |\n")
        for r in records:
            ran = r["status"] + (": " + r["message"] if r["status"] == "1" else "")
            if r["status"] == "0" and "Warning" in r.get("warning", ""):
                ran += " (" + r["warning"] + ")"
            name = r["file"].split("/", 2)[-1] if r["file"].startswith("fixtures/") else r["file"].split("/", 1)[-1]
            verdict = r["verdict"]
            if verdict.startswith("PASS"):
                verdict = "PASS" + (" (allow-listed: %s)" % r["excused"] if r["excused"] else "")
            f.write("| %s |\n" % " | ".join(cell(x) for x in (
                name, ran, r["oracle"], r["gifsicle"], r["giftext"], r["references"], verdict)))
        f.write("\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("folder", nargs="?")
    ap.add_argument("--program")
    ap.add_argument("--oracle")
    ap.add_argument("--suite", help="name used in lines and in the allow-list (default: folder name)")
    ap.add_argument("--allow", help="allow-list: suite/path, check, reason (tab-separated)")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds per program run")
    ap.add_argument("--huge", choices=("skip", "only", "all"), default="skip",
                    help="screens above %d pixels: skip them (default), run only them, or run all" % HUGE_PIXELS)
    ap.add_argument("--only", action="append", help="judge just this file (repeatable)")
    ap.add_argument("--report", help="append one tab-separated record per file here")
    ap.add_argument("--markdown", help="append a markdown table of the runs here (for docs/parity.md)")
    ap.add_argument("--list-huge", metavar="CORPUS", help="print the huge inputs under CORPUS and exit")
    args = ap.parse_args()

    if args.list_huge:
        for path in gifs_under(args.list_huge):
            if is_huge(path):
                print(os.path.relpath(path, args.list_huge))
        return 0
    if not args.folder or not args.program or not args.oracle:
        ap.error("folder, --program and --oracle are needed")
    suite = args.suite or os.path.basename(os.path.normpath(args.folder))
    if not os.path.isdir(args.folder):
        print("%s: folder %s is absent; skipped" % (suite, args.folder))
        return SKIP

    allowed = load_allowlist(args.allow)
    only = {os.path.abspath(p) for p in args.only or []}
    counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}
    records = []
    report = open(args.report, "a") if args.report else None
    for path in gifs_under(args.folder):
        if only and os.path.abspath(path) not in only:
            continue
        huge = is_huge(path)
        if args.huge == "only" and not huge:
            continue
        verdict, detail, rec = judge(args, suite, args.folder, path, allowed, huge and args.huge == "skip")
        counts[verdict] += 1
        if verdict == "SKIP":
            rec["verdict"] = "SKIP: " + detail
        records.append(rec)
        print("%-4s %s/%s: %s" % (verdict, suite, os.path.relpath(path, args.folder), detail), flush=True)
        if report and verdict != "SKIP":
            report.write("\t".join(rec[k].replace("\t", " ").replace("\n", " ") for k in
                                   ("file", "status", "message", "oracle", "gifsicle", "giftext",
                                    "references", "verdict")) + "\n")
    if report:
        report.close()
    if args.markdown:
        write_markdown(args.markdown, suite, records, counts)
    line = "%d passed, %d failed" % (counts["PASS"], counts["FAIL"])
    if counts["SKIP"]:
        line += ", %d skipped" % counts["SKIP"]
    print(line)
    if counts["FAIL"]:
        return 1
    if counts["PASS"] == 0 and counts["SKIP"] > 0:
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Checks that the program's output bytes and console bytes have not changed.

    check_digests.py --program P --list L.sha256 [--console L.console.sha256] --inputs DIR
    check_digests.py --program P --list bench.sha256 --generator G
    check_digests.py --program P --list bench.sha256 --made DIR
    ... [--option OPT ...]

Each line of the output list is "<sha256>  <name>": the SHA-256 of the file
the program wrote ("-" when it wrote none). Each line of the console list is
"<sha256>  <status>  <name>": the SHA-256 of everything the program printed on
standard output, and its exit status. With --inputs, a name is a GIF under DIR;
with --generator, a name is one of the benchmark inputs, made with
`G --seed 1 --out WORK NAME` just before it is converted and removed after;
with --made, a benchmark input that `G --seed 1 --out DIR` made beforehand, as
DIR/NAME.gif (the test suite makes them once for the four modes' lists).

Every input is converted in a fresh working directory, as `P in.gif out.gif`
with in.gif a link to the input, so that what is printed does not depend on
where the inputs lie. --option, once for each, puts options before the names
(`--option=-r --option=-c` checks render mode with the compact encoder). A
changed digest or status is a failure; without a console list, so is a run
that does not end with status 0. Prints one line per
input and a closing "N passed, N failed" line; exits 0 when everything
matched, 1 otherwise, and 77 when the --inputs folder is absent.

--emulator WORD, once for each word of a command, runs the program through
that command (Wine for a Windows build). --text-console takes standard output as a
console in text mode writes it: every line feed must arrive as CR LF, and the
digest is that of the text with each CR LF back to a line feed.

--write records the lists anew instead of checking them, for a deliberate
change of output. With --inputs the names are then every *.gif under DIR
(screens above 50 Mpixel left out: their canvas files reach gigabytes); with
--generator or --made, the names already in the list.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
HUGE_PIXELS = 50_000_000


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


class Run:
    def __init__(self, output, console, status, why):
        self.output = output    # the output's digest, or "-"
        self.console = console  # the digest of standard output
        self.status = status
        self.why = why          # standard error, for a failure report


def from_text_mode(printed):
    """The designed bytes of what a text-mode console printed, or None when a line feed came
    without its CR."""
    if printed.count(b"\n") != printed.count(b"\r\n"):
        return None
    return printed.replace(b"\r\n", b"\n")


def convert(command, source, work, text_console):
    os.symlink(source, os.path.join(work, "in.gif"))
    run = subprocess.run(command + ["in.gif", "out.gif"], cwd=work, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=600, check=False)
    out = os.path.join(work, "out.gif")
    printed = run.stdout
    if text_console:
        printed = from_text_mode(printed)
        if printed is None:
            printed = b"a line feed without its CR: " + run.stdout
    return Run(digest(out) if os.path.exists(out) else "-",
               hashlib.sha256(printed).hexdigest(), run.returncode,
               run.stderr.decode(errors="replace").strip())


def read_list(path, columns):
    entries = {}
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                cols = line.split()
                if len(cols) == columns:
                    entries[cols[-1]] = cols[:-1]
    return entries


def screen_pixels(path):
    with open(path, "rb") as f:
        head = f.read(10)
    return (head[6] | head[7] << 8) * (head[8] | head[9] << 8) if len(head) >= 10 else 0


def gifs_under(folder):
    found = []
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            if name.lower().endswith(".gif") and screen_pixels(path) <= HUGE_PIXELS:
                found.append(os.path.relpath(path, folder))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--list", required=True)
    parser.add_argument("--console")
    parser.add_argument("--inputs")
    parser.add_argument("--generator")
    parser.add_argument("--made")
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--option", action="append", default=[])
    parser.add_argument("--text-console", action="store_true")
    parser.add_argument("--write", action="store_true")
    args = parser.parse_args()
    if [args.inputs, args.generator, args.made].count(None) != 2:
        parser.error("give one of --inputs, --generator and --made")
    program = os.path.abspath(args.program)
    command = args.emulator + [program] + args.option
    if args.inputs is not None and not os.path.isdir(args.inputs):
        print("%s is absent: skipped" % args.inputs)
        return SKIP

    outputs = read_list(args.list, 2)
    consoles = read_list(args.console, 3)
    if args.write and args.inputs:
        names = gifs_under(args.inputs)
    else:
        with open(args.list) as f:
            names = [line.split()[-1] for line in f if line.strip()]

    runs = {}
    failed = 0
    for name in names:
        work = tempfile.mkdtemp(prefix="talvinor-digest-")
        try:
            if args.generator:
                subprocess.run([args.generator, "--seed", "1", "--out", work, name], check=True,
                               stdout=subprocess.DEVNULL)
                source = os.path.join(work, name + ".gif")
            elif args.made:
                source = os.path.abspath(os.path.join(args.made, name + ".gif"))
                if not os.path.exists(source):
                    print("no input %s: the benchmark inputs were not made" % source)
                    return 1
            else:
                source = os.path.abspath(os.path.join(args.inputs, name))
            run = convert(command, source, work, args.text_console)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        runs[name] = run
        if args.write:
            continue
        faults = []
        if run.output != outputs[name][0]:
            faults.append("output %s, recorded %s" % (run.output, outputs[name][0]))
        if args.console:
            recorded = consoles.get(name)
            if recorded is None:
                faults.append("no console digest recorded")
            elif [run.console, str(run.status)] != recorded:
                faults.append("console %s status %d, recorded %s status %s"
                              % (run.console, run.status, recorded[0], recorded[1]))
        elif run.status != 0:
            faults.append("status %d %s" % (run.status, run.why))
        if faults:
            failed += 1
            print("CHANGED  %s: %s" % (name, "; ".join(faults)))
        else:
            print("same     %s" % name)

    if args.write:
        with open(args.list, "w") as f:
            f.writelines("%s  %s\n" % (runs[n].output, n) for n in names)
        if args.console:
            with open(args.console, "w") as f:
                f.writelines("%s  %d  %s\n" % (runs[n].console, runs[n].status, n) for n in names)
        print("recorded %d inputs" % len(names))
        return 0
    print("%d passed, %d failed" % (len(names) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

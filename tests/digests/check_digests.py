#!/usr/bin/python3
"""Checks that the program's output bytes have not changed.

    check_digests.py --program P --list fixtures.sha256 --inputs DIR
    check_digests.py --program P --list bench.sha256 --generator G

Each line of the list is "<sha256>  <name>". With --inputs, a name is a file
under DIR; with --generator, a name is one of the benchmark inputs, made with
`G --seed 1 --out WORK NAME` just before it is converted and removed after.
Every input is converted in a fresh working directory and the SHA-256 of the
output is compared with the list. Speed-ups must keep every byte: a changed
digest is a failure, as is a failed run. Prints one line per input and exits 0
when every digest matched.

--write prints the list as it stands instead, for recording a deliberate
change of output.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def convert(program, source, work):
    """The output's digest, or a reason why there is none."""
    run = subprocess.run([program, source, "out.gif"], cwd=work, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, timeout=600, check=False)
    if run.returncode != 0:
        return None, "status %d %s" % (run.returncode, run.stderr.decode(errors="replace").strip())
    return digest(os.path.join(work, "out.gif")), ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--list", required=True)
    parser.add_argument("--inputs")
    parser.add_argument("--generator")
    parser.add_argument("--write", action="store_true")
    args = parser.parse_args()
    if (args.inputs is None) == (args.generator is None):
        parser.error("give one of --inputs and --generator")
    program = os.path.abspath(args.program)

    with open(args.list) as f:
        entries = [line.split() for line in f if line.strip()]
    failed = 0
    for expected, name in entries:
        work = tempfile.mkdtemp(prefix="talvinor-digest-")
        try:
            if args.generator:
                subprocess.run([args.generator, "--seed", "1", "--out", work, name], check=True,
                               stdout=subprocess.DEVNULL)
                source = os.path.join(work, name + ".gif")
            else:
                source = os.path.abspath(os.path.join(args.inputs, name))
            got, why = convert(program, source, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        if args.write:
            print("%s  %s" % (got or "-", name))
            continue
        if got == expected:
            print("same     %s" % name)
        else:
            failed += 1
            print("CHANGED  %s: %s, recorded %s" % (name, why or got, expected))
    if not args.write:
        print("%d of %d outputs unchanged" % (len(entries) - failed, len(entries)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""An interrupt at the console during a run of the Windows build, raised from outside Wine.

    interrupt_test.py --program talvinor.exe --wine-prefix DIR

Wine turns a SIGINT of the process that runs a Windows program into a console Ctrl-C; the
program is run by `wine` itself, whose process becomes the program's. The run
converts a large screen over an existing output; the interrupt comes during the zero-fill of the
canvas file, and again in another run during the encoding. Each time the run must end without
" done. ", with the status of an interrupted console program, leaving the folder holding the input
and the output as it was, and no temporary file of any name.
"""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

INTERRUPTED = 0xC000013A & 0xFF  # the low byte of STATUS_CONTROL_C_EXIT, as Wine's exit status


def big_screen_gif(side):
    """A side x side screen with a 2-colour table and one 1 x 1 image: codes 4 1 5 at 3 bits."""
    screen = b"GIF87a" + struct.pack("<HHBBB", side, side, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
    image = b"," + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x4c\x01\x00"
    return screen + image + b";"


def interrupted_run(command, env, folder, wait_for):
    """Starts the run, raises SIGINT once its console shows wait_for, and returns what it printed,
    its status, and whether the text was seen. The console is a file beside the folder: a pipe
    would be held open by the Wine services that outlive the program."""
    console = folder + ".console"
    with open(console, "wb") as out:
        run = subprocess.Popen(command + ["in.gif", "out.gif"], cwd=folder, env=env, stdout=out,
                               stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    seen = False
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and run.poll() is None:
        with open(console, "rb") as f:
            if wait_for in f.read():
                seen = True
                run.send_signal(signal.SIGINT)
                break
        time.sleep(0.01)
    status = run.wait(timeout=120)
    with open(console, "rb") as f:
        printed = f.read()
    os.remove(console)
    return printed, status, seen


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine-prefix", required=True)
    args = parser.parse_args()
    command = ["wine", os.path.abspath(args.program)]
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.setdefault("WINEPREFIX", os.path.abspath(args.wine_prefix))

    failed = 0
    for phase, wait_for in (("zero-fill", b" ... writing line 10 "),
                            ("encoding", b"  ... working on line 10 ")):
        folder = tempfile.mkdtemp(prefix="talvinor-interrupt-")
        try:
            with open(os.path.join(folder, "in.gif"), "wb") as f:
                f.write(big_screen_gif(12000))
            with open(os.path.join(folder, "out.gif"), "wb") as f:
                f.write(b"the output before the run")
            printed, status, seen = interrupted_run(command, env, folder, wait_for)
            with open(os.path.join(folder, "out.gif"), "rb") as f:
                output = f.read()
            faults = []
            if not seen:
                faults.append("the run never showed %r" % wait_for)
            if b" done. " in printed:
                faults.append("the run completed")
            if status != INTERRUPTED:
                faults.append("status %d, not %d" % (status, INTERRUPTED))
            # Wine's server closes an ended process's handles, and so removes its delete-on-close
            # files, just after the process's status is known.
            for _ in range(500):
                if sorted(os.listdir(folder)) == ["in.gif", "out.gif"]:
                    break
                time.sleep(0.01)
            if sorted(os.listdir(folder)) != ["in.gif", "out.gif"]:
                faults.append("left %s" % sorted(os.listdir(folder)))
            if output != b"the output before the run":
                faults.append("the output was changed")
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        if faults:
            failed += 1
            print("FAILED  interrupt during the %s: %s" % (phase, "; ".join(faults)))
        else:
            print("passed  interrupt during the %s" % phase)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Checks render mode against the pygif suite's expected frames.

Every .conf of the suite names the RGBA of each frame an animation shows. A frame is one
image, or several drawn with no delay between them (unless the file asks to show every image
as a frame), so frame k is talvinor's --frame N with N the last image of that frame, and the
last frame is -r. Where the expected pixel is opaque the output's RGB must equal it; where it
is transparent the output must show the background colour.

Where the frame holds more than 256 colours, the run's warning says it was reduced: its pixels
may differ, with a root mean square difference of at most REDUCED_RMS per channel (verdict
APPROX). Other files that cannot match are
listed with their reason in the exceptions file (one line each:
name <TAB> reason; the same list and reasons are in docs/parity.md): they are run, and must not
fail or crash, but their pixels are not judged.

Prints one line per file and a closing "N passed, N failed, N skipped" line. Exit 0 when
nothing failed, 1 otherwise, 77 when the suite or Pillow is absent.
"""

import argparse
import configparser
import os
import sys

from render_support import (REDUCED_RMS, SKIP, Gif, have_pillow, read_exceptions, reduced, render,
                            rms, summary)


def frame_ends(gif, force_animation):
    """For each frame, the number (from 1) of the image that completes it."""
    ends = []
    for n, image in enumerate(gif.images, start=1):
        if force_animation or image.delay > 0 or n == len(gif.images):
            ends.append(n)
    return ends or [0]  # no image: the one frame is the background


def compare(expected, got, background):
    """The number of pixels where got (RGB) breaks expected (RGBA), the first of them, and the
    root mean square of the channel differences."""
    bad, first, squares = 0, None, 0
    for i in range(len(expected) // 4):
        want = expected[4 * i:4 * i + 3] if expected[4 * i + 3] != 0 else background
        if got[3 * i:3 * i + 3] != want:
            bad += 1
            squares += sum((a - b) ** 2 for a, b in zip(got[3 * i:3 * i + 3], want))
            if first is None:
                first = (i, bytes(want).hex(), bytes(got[3 * i:3 * i + 3]).hex())
    return bad, first, rms(squares, 3 * (len(expected) // 4))


def check_file(program, folder, conf_name, exceptions):
    conf = configparser.ConfigParser()
    conf.read(os.path.join(folder, conf_name))
    config = conf["config"]
    stem = conf_name[:-5]
    frames = [s.strip() for s in config.get("frames", "").split(",") if s.strip()]
    if not frames:
        return "skip", "the suite expects no frame"
    gif = Gif(os.path.join(folder, config["input"]))
    if gif.huge():
        return "skip", "screen over %d pixels" % 50_000_000
    ends = frame_ends(gif, config.get("force-animation", "no") == "yes")
    if len(ends) != len(frames):
        return "fail", "%d frames listed, %d found by the walk" % (len(frames), len(ends))
    notes, approx = [], []
    for k, (section, end) in enumerate(zip(frames, ends)):
        last = k == len(frames) - 1
        status, text, got = render(program, os.path.join(folder, config["input"]),
                                   None if last else end)
        if got is None:
            return "fail", "frame %d: status %d, no output: %s" % (k, status, text.strip()[-200:])
        with open(os.path.join(folder, conf[section]["pixels"]), "rb") as f:
            expected = f.read()
        if len(expected) != 4 * len(got) // 3:
            return "fail", "frame %d: %d expected bytes for %d pixels" % (k, len(expected),
                                                                        len(got) // 3)
        bad, first, error = compare(expected, got, gif.background_rgb())
        if bad and reduced(text) and error <= REDUCED_RMS:
            approx.append("frame %d: reduced, %d pixels differ, RMS %.2f" % (k, bad, error))
        elif bad:
            notes.append("frame %d (image %d): %d pixels differ, first at %d: want %s got %s"
                         % (k, end, bad, *first))
    if stem in exceptions:
        return "excused", exceptions[stem] + ("" if notes else " (yet it matches)")
    if notes:
        return "fail", "; ".join(notes)
    return ("approx", "; ".join(approx)) if approx else ("pass", "%d frames" % len(frames))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--exceptions", required=True)
    parser.add_argument("folder")
    args = parser.parse_args()
    if not os.path.isdir(args.folder):
        print("pygif suite not found at %s: skipped" % args.folder)
        return SKIP
    if not have_pillow():
        print("Pillow (python3-pil) not found: skipped")
        return SKIP
    exceptions = read_exceptions(args.exceptions)
    counts = {"pass": 0, "fail": 0, "skip": 0, "excused": 0, "approx": 0}
    for name in sorted(os.listdir(args.folder)):
        if not name.endswith(".conf"):
            continue
        try:
            verdict, why = check_file(args.program, args.folder, name, exceptions)
        except Exception as e:  # a crash of the check is a failure of that file
            verdict, why = "fail", "check raised %r" % e
        counts[verdict] += 1
        print("%-8s %s: %s" % (verdict.upper(), name[:-5], why))
    return summary(counts)


if __name__ == "__main__":
    sys.exit(main())

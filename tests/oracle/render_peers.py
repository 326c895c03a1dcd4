#!/usr/bin/python3
"""Checks render mode against two peers that render GIFs: Pillow and ImageMagick's -coalesce.

For every GIF under the folders given (screens up to 50 Mpixel), the frame after the last
image (-r) and, for files of several images, the frames after the first and the middle image
(--frame N) are rendered by talvinor, by Pillow (seek to frame N - 1) and by ImageMagick
(convert -coalesce, frame N - 1). Wherever the two peers agree (both transparent, or both
opaque with the same RGB), the output's RGB must equal Pillow's, and the background colour
where they are transparent. Where the peers disagree nothing is judged; the count of such
pixels is printed, and the files where it is not 0 are listed in docs/parity.md with the side
the tool follows.

Where the frame holds more than 256 colours, the run's warning says it was reduced: its judged
pixels may differ, with a root mean square difference of at most REDUCED_RMS per channel
(verdict APPROX). Other files whose pixels
cannot match are listed in the exceptions file, one line each: suite/path <TAB> reason. They are run, and must not fail, but
their pixels are not judged.

Prints one line per file and a closing "N passed, N failed, N skipped" line. Exit 0 when
nothing failed, 1 otherwise, 77 when no folder exists or a peer is missing.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from render_support import (REDUCED_RMS, SKIP, Gif, have_pillow, read_exceptions, reduced, render,
                            rms, summary)

MAGICK = "/usr/bin/convert"  # by its Debian path: another `convert` may come first on PATH


def pillow_frame(path, index):
    from PIL import Image

    with Image.open(path) as im:
        im.seek(index)
        return im.convert("RGBA").tobytes()


def magick_frame(path, index, width, height):
    with tempfile.TemporaryDirectory(prefix="talvinor-peer-") as work:
        out = os.path.join(work, "frame.rgba")
        # The coalesced frames are as large as the screen; the one wanted is cloned to the end
        # and all others are dropped.
        subprocess.run([MAGICK, path, "-coalesce", "(", "-clone", str(index), ")",
                        "-delete", "0--2", "+repage", "-background", "none", "-extent",
                        "%dx%d" % (width, height), "-depth", "8", "RGBA:" + out],
                       check=True, capture_output=True, timeout=300)
        with open(out, "rb") as f:
            return f.read()[:4 * width * height]


def judge(ours, pil, magick, background):
    """(pixels judged and wrong, pixels where the peers disagree, first wrong pixel, root mean
    square of the channel differences over the pixels judged)."""
    wrong = disagree = squares = 0
    first = None
    for i in range(len(ours) // 3):
        # A transparent pixel shows the background colour, whichever peer leaves it so.
        want = pil[4 * i:4 * i + 3] if pil[4 * i + 3] != 0 else background
        if want != (magick[4 * i:4 * i + 3] if magick[4 * i + 3] != 0 else background):
            disagree += 1
            continue
        if ours[3 * i:3 * i + 3] != want:
            wrong += 1
            squares += sum((a - b) ** 2 for a, b in zip(ours[3 * i:3 * i + 3], want))
            if first is None:
                first = (i, bytes(want).hex(), ours[3 * i:3 * i + 3].hex())
    return wrong, disagree, first, rms(squares, 3 * (len(ours) // 3 - disagree))


def check_expected(program, path, expected_path):
    """A fixture's own RGB of the frame after its last image: the output must be exactly it."""
    status, text, ours = render(program, path)
    if ours is None:
        return "-r: status %d, no output: %s" % (status, text.strip()[-160:])
    with open(expected_path, "rb") as f:
        expected = f.read()
    if ours != expected:
        bad = [i for i in range(len(expected) // 3) if ours[3 * i:3 * i + 3] != expected[3 * i:3 * i + 3]]
        squares = sum((a - b) ** 2 for a, b in zip(ours, expected))
        if len(ours) == len(expected) and reduced(text) and rms(squares, len(ours)) <= REDUCED_RMS:
            return None  # a frame of more colours than a table, reduced: near, not exact
        return "-r: %d pixels differ from %s, first at %d" % (len(bad) or 1, os.path.basename(
            expected_path), bad[0] if bad else -1)
    return None


def check_file(program, path, key, exceptions):
    gif = Gif(path)
    if gif.huge():
        return "skip", "screen over 50 Mpixel"
    # Whatever the peers make of it, the run must end with one of the program's statuses.
    status, text, _ = render(program, path)
    if status not in (0, 1):
        return "fail", "-r: status %d: %s" % (status, text.strip()[-160:])
    expected = os.path.splitext(path)[0] + ".rgb"
    own = key.startswith("fixtures/") and os.path.exists(expected)
    if own:
        wrong = check_expected(program, path, expected)
        if wrong:
            return "fail", wrong
    verdict, why = check_peers(program, path, key, exceptions, gif)
    if own and verdict == "skip":
        return "pass", "matches its .rgb; " + why
    return verdict, why


def check_peers(program, path, key, exceptions, gif):
    try:
        from PIL import Image

        with Image.open(path) as im:
            frames = getattr(im, "n_frames", 1)
    except Exception as e:
        return "skip", "Pillow cannot read it (%s)" % type(e).__name__
    if gif.width * gif.height == 0:
        return "skip", "empty screen"
    picks = sorted({frames, 1, (frames + 1) // 2})
    notes, disagreements, approx = [], [], []
    for n in picks:
        status, text, ours = render(program, path, None if n == frames else n)
        if ours is None:
            return "fail", "--frame %d: status %d, no output: %s" % (n, status, text.strip()[-160:])
        try:
            pil = pillow_frame(path, n - 1)
            magick = magick_frame(path, n - 1, gif.width, gif.height)
        except Exception as e:
            return "skip", "a peer cannot render frame %d (%s)" % (n, type(e).__name__)
        if len(pil) != 4 * gif.width * gif.height or len(magick) != len(pil):
            return "skip", "a peer's frame %d is not the screen's size" % n
        wrong, disagree, first, error = judge(ours, pil, magick, gif.background_rgb())
        if disagree:
            disagreements.append("frame %d: peers disagree on %d pixels" % (n, disagree))
        if wrong and reduced(text) and error <= REDUCED_RMS:
            approx.append("frame %d: reduced, %d pixels differ, RMS %.2f" % (n, wrong, error))
        elif wrong:
            notes.append("frame %d: %d pixels differ from both peers, first at %d: want %s got %s"
                         % (n, wrong, *first))
    detail = "; ".join(disagreements)
    if key in exceptions:
        return "excused", exceptions[key] + ("" if notes else " (yet it matches)")
    if notes:
        return "fail", "; ".join(notes + disagreements)
    if approx:
        return "approx", "; ".join(approx + disagreements)
    return "pass", "frames %s%s" % (",".join(map(str, picks)), "; " + detail if detail else "")


def gifs_under(folder):
    found = []
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        found += [os.path.join(base, n) for n in sorted(files) if n.lower().endswith(".gif")]
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--exceptions", required=True)
    parser.add_argument("--skip-suite", action="append", default=[],
                        help="a subfolder name left out (judged by its own test)")
    parser.add_argument("folders", nargs="+", help="LABEL=FOLDER")
    args = parser.parse_args()
    if not have_pillow() or not os.path.exists(MAGICK):
        print("Pillow (python3-pil) or ImageMagick (imagemagick) not found: skipped")
        return SKIP
    exceptions = read_exceptions(args.exceptions)
    counts = {"pass": 0, "fail": 0, "skip": 0, "excused": 0, "approx": 0}
    seen = False
    for given in args.folders:
        label, folder = given.split("=", 1)
        if not os.path.isdir(folder):
            continue
        seen = True
        for path in gifs_under(folder):
            rel = os.path.relpath(path, folder)
            if rel.split(os.sep, 1)[0] in args.skip_suite:
                continue
            key = label + "/" + rel
            try:
                verdict, why = check_file(args.program, path, key, exceptions)
            except Exception as e:
                verdict, why = "fail", "check raised %r" % e
            counts[verdict] += 1
            print("%-8s %s: %s" % (verdict.upper(), key, why), flush=True)
    if not seen:
        print("no folder found: skipped")
        return SKIP
    return summary(counts)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Compares talvinor --info=json with what giflib reads, over every GIF of some folders.

For each file, `gif_oracle info FILE` gives giflib's reading of the structure.
Where giflib opens the file, every field it read must equal talvinor's: the
screen, the global table's size and the background index; for each image giflib
read whole, its offset, size, interlacing, local table's size, LZW code size,
and the disposal, transparent index and delay of the graphic control before it.
Where giflib reads to the trailer, the image count, the comments' text, the
application extensions' names and the loop count must be equal too, and talvinor
must say that the trailer was read and give no warning. talvinor's document must
be valid JSON, and a file giflib cannot open must still be one talvinor reads or
refuses with status 1 and one line on standard error.

Prints one line per file that differs and a closing count. Exit 0 when nothing
differs, 1 otherwise, 77 when no folder exists.
"""

import argparse
import codecs
import json
import os
import subprocess
import sys

SKIP = 77
SHOWN_COMMENT_BYTES = 1024  # what talvinor shows of a comment's text
LOOPING = ("NETSCAPE2.0", "ANIMEXTS1.0")


def as_json_text(data):
    """The string talvinor's JSON gives for these bytes: UTF-8 where valid, Latin-1 elsewhere."""
    return data.decode("utf-8", errors="latin1-fallback")


codecs.register_error(
    "latin1-fallback", lambda e: (e.object[e.start:e.end].decode("latin-1"), e.end))


def compare(path, program, oracle):
    """The differences between talvinor's and giflib's readings of one file, as lines."""
    run = subprocess.run([program, "--info=json", path], capture_output=True, timeout=60)
    peer = subprocess.run([oracle, "info", path], capture_output=True, timeout=60)
    if run.returncode not in (0, 1):
        return ["talvinor --info ended with status %d" % run.returncode]
    try:
        ours = json.loads(run.stdout)
    except ValueError as error:
        return ["talvinor --info=json is not JSON: %s" % error]
    giflib = json.loads(peer.stdout)
    if "error" in ours and "width" not in ours:
        if run.returncode != 1 or run.stderr.count(b"\n") != 1:
            return ["a refused file needs status 1 and one line on standard error"]
        if "open_error" not in giflib:
            return ["talvinor refuses a file that giflib opens: %s" % ours["error"]]
        return []
    if "open_error" in giflib:
        return []  # nothing of giflib's to compare with
    compare.opened += 1
    compare.whole += giflib["trailer"]
    diffs = []

    def expect(what, mine, theirs):
        if mine != theirs:
            diffs.append("%s: talvinor %r, giflib %r" % (what, mine, theirs))

    expect("screen", (ours["screen"]["width"], ours["screen"]["height"]),
           (giflib["width"], giflib["height"]))
    expect("global table", ours["global_table"] or 0, giflib["global_table"])
    expect("background", ours["background"], giflib["background"])
    for number, theirs in enumerate(giflib["images"], 1):
        if number > len(ours["images"]):
            diffs.append("image %d: giflib reads it, talvinor does not" % number)
            break
        mine = ours["images"][number - 1]
        expect("image %d number" % number, mine["number"], number)
        for field in ("left", "top", "width", "height", "interlaced", "lzw_code_size",
                      "disposal", "delay"):
            expect("image %d %s" % (number, field), mine[field], theirs[field])
        expect("image %d local table" % number, mine["local_table"] or 0, theirs["local_table"])
        transparent = mine["transparent"] if mine["transparent"] is not None else -1
        expect("image %d transparent" % number, transparent, theirs["transparent"])
    if giflib["trailer"]:
        expect("image count", ours["image_count"], len(giflib["images"]))
        expect("trailer", ours["trailer"], True)
        expect("warnings", ours["warnings"], [])
        expect("comments",
               [(c["after_image"], c["text"]) for c in ours["comments"]],
               [(c["after_image"],
                 as_json_text(bytes.fromhex(c["hex"])[:SHOWN_COMMENT_BYTES]))
                for c in giflib["comments"]])
        names = [as_json_text(bytes.fromhex(a["name_hex"])[:11]) for a in giflib["applications"]]
        expect("applications", [(a["after_image"], a["name"]) for a in ours["applications"]],
               [(a["after_image"], n) for a, n in zip(giflib["applications"], names)])
        loop = None
        for app, name in zip(giflib["applications"], names):
            second = bytes.fromhex(app["second_hex"])
            if name in LOOPING and len(second) >= 3 and second[0] == 1:
                loop = second[1] | second[2] << 8
                break
        expect("loop count", ours["loop_count"], loop)
    return diffs


compare.opened = compare.whole = 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--oracle", required=True)
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    folders = [f for f in args.folders if os.path.isdir(f)]
    if not folders:
        print("no folder of GIFs: skipped")
        return SKIP
    checked = failed = 0
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                if not name.lower().endswith(".gif"):
                    continue
                path = os.path.join(root, name)
                diffs = compare(path, args.program, args.oracle)
                checked += 1
                if diffs:
                    failed += 1
                    print("FAIL %s: %s" % (path, "; ".join(diffs)))
    print("%d files (giflib opened %d, read %d to the trailer), %d differ from giflib"
          % (checked, compare.opened, compare.whole, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

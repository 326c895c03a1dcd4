#!/usr/bin/python3
"""Draws the README's before-and-after picture of a talvinor run.

    make_readme_picture.py INPUT.gif FLAT.gif [-o docs/images/before_after.png] [--scale 3]

Left: every image of INPUT on its own, at its offset on the logical screen and
in its own color table (the checkerboard is screen that the image does not
cover). Right, after an arrow: FLAT, the file talvinor wrote from INPUT. All
of it is scaled up with nearest-neighbour so that a small sample stays crisp.

Needs /usr/bin/python3 with Pillow (Debian package python3-pil); when run as
root it installs the package if it is missing.
"""

import argparse
import importlib.util
import io
import os
import subprocess
import sys


def ensure_pillow():
    if importlib.util.find_spec("PIL") is not None:
        return
    if os.geteuid() != 0:
        sys.exit("make_readme_picture.py: Pillow is missing; install it with: "
                 "apt-get install python3-pil")
    subprocess.run(["apt-get", "update"], check=True)
    subprocess.run(["apt-get", "install", "-y", "python3-pil"], check=True)


ensure_pillow()
from PIL import Image, ImageDraw, ImageFont  # noqa: E402

BACKGROUND = (246, 246, 246)
INK = (40, 40, 40)
MUTED = (110, 110, 110)
CHECKS = ((214, 214, 214), (236, 236, 236))
GAP = 24


class Frame:
    """One image of a GIF, as its own descriptor says."""

    def __init__(self, left, top, width, height, interlaced, local, picture):
        self.left, self.top = left, top
        self.width, self.height = width, height
        self.interlaced, self.local = interlaced, local
        self.picture = picture  # RGB, width x height, in the image's own color table


def table_bytes(packed):
    return 3 << ((packed & 7) + 1) if packed & 0x80 else 0


def read_frames(data):
    """Every image of a GIF stream, decoded on its own.

    Pillow composites frames as a viewer would; to show each image by itself,
    each one is wrapped into a GIF of its own (its color table as the global
    one, the image at 0,0) and that is decoded.
    """
    if data[:3] != b"GIF":
        raise SystemExit("not a GIF file")
    screen = (data[6] | data[7] << 8, data[8] | data[9] << 8)
    packed = data[10]
    global_table = data[13 : 13 + table_bytes(packed)]
    pos = 13 + len(global_table)
    frames = []
    while pos < len(data):
        introducer = data[pos]
        pos += 1
        if introducer == 0x3B:
            break
        if introducer == 0x21:
            pos += 1
            while pos < len(data) and data[pos]:
                pos += 1 + data[pos]
            pos += 1
            continue
        if introducer != 0x2C:
            continue  # stray bytes between blocks
        left, top, width, height = (data[pos + i] | data[pos + i + 1] << 8 for i in (0, 2, 4, 6))
        flags = data[pos + 8]
        pos += 9
        table = global_table
        if flags & 0x80:
            table = data[pos : pos + table_bytes(flags)]
            pos += len(table)
        start = pos
        pos += 1  # LZW minimum code size
        while pos < len(data) and data[pos]:
            pos += 1 + data[pos]
        pos += 1
        image_data = data[start:pos]
        if not table:  # no table at all: show the indices as grey levels
            table = bytes(v for i in range(256) for v in (i, i, i))
        bits = max(1, (len(table) // 3).bit_length() - 1)
        wrapped = (
            b"GIF89a"
            + bytes((width & 255, width >> 8, height & 255, height >> 8, 0x80 | (bits - 1), 0, 0))
            + table
            + b","
            + bytes((0, 0, 0, 0, width & 255, width >> 8, height & 255, height >> 8, flags & 0x40))
            + image_data
            + b";"
        )
        picture = Image.open(io.BytesIO(wrapped))
        picture.load()
        frames.append(Frame(left, top, width, height, bool(flags & 0x40), bool(flags & 0x80),
                            picture.convert("RGB")))
    return screen, frames


def checkerboard(size, cell):
    board = Image.new("RGB", size, CHECKS[0])
    d = ImageDraw.Draw(board)
    for y in range(0, size[1], cell):
        for x in range(0, size[0], cell):
            if (x // cell + y // cell) % 2:
                d.rectangle((x, y, x + cell - 1, y + cell - 1), fill=CHECKS[1])
    return board


def text_block(lines, color, zoom=2):
    """Lines of the built-in bitmap font, zoomed like the pixels."""
    font = ImageFont.load_default()
    height = 11
    width = max(int(font.getlength(t)) for t in lines) + 1
    small = Image.new("RGBA", (width, height * len(lines)), (0, 0, 0, 0))
    d = ImageDraw.Draw(small)
    for i, t in enumerate(lines):
        d.text((0, i * height), t, font=font, fill=color + (255,))
    return small.resize((small.width * zoom, small.height * zoom), Image.NEAREST)


def panel(screen, scale, frame=None, flat=None):
    """The logical screen, scaled, with one input image at its offset or the output."""
    size = (screen[0] * scale, screen[1] * scale)
    if flat is not None:
        body = flat.convert("RGB").resize(size, Image.NEAREST)
    else:
        body = checkerboard(size, max(scale * 4, 8))
        shown = frame.picture.crop((0, 0, max(0, min(frame.width, screen[0] - frame.left)),
                                    max(0, min(frame.height, screen[1] - frame.top))))
        if shown.width and shown.height:
            body.paste(shown.resize((shown.width * scale, shown.height * scale), Image.NEAREST),
                       (frame.left * scale, frame.top * scale))
    framed = Image.new("RGB", (size[0] + 2, size[1] + 2), INK)
    framed.paste(body, (1, 1))
    return framed


def arrow(height, label):
    words = text_block([label], INK)
    width = max(words.width, 72) + 8
    art = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    d = ImageDraw.Draw(art)
    mid = height // 2
    d.rectangle((4, mid - 5, width - 26, mid + 5), fill=INK)
    d.polygon([(width - 30, mid - 18), (width - 4, mid), (width - 30, mid + 18)], fill=INK)
    art.alpha_composite(words, ((width - words.width) // 2, mid - 22 - words.height))
    return art


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input", help="the GIF given to talvinor")
    parser.add_argument("flat", help="the GIF talvinor wrote from it")
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("-o", "--output",
                        default=os.path.join(here, "..", "docs", "images", "before_after.png"))
    parser.add_argument("--scale", type=int, default=3)
    args = parser.parse_args()

    screen, frames = read_frames(open(args.input, "rb").read())
    flat = Image.open(args.flat)
    flat.load()
    if flat.size != screen:
        sys.exit("the flattened file is %dx%d, the input's screen %dx%d"
                 % (flat.size + screen))
    if not frames:
        sys.exit("%s holds no image" % args.input)

    columns = []
    for n, f in enumerate(frames, 1):
        detail = "%dx%d at %d,%d" % (f.width, f.height, f.left, f.top)
        notes = ", ".join(x for x, on in (("interlaced", f.interlaced),
                                          ("local color table", f.local)) if on)
        columns.append((text_block(["input image %d" % n], INK), panel(screen, args.scale, f),
                        text_block([detail, notes or "global color table"], MUTED)))
    out_columns = [(text_block(["output"], INK), panel(screen, args.scale, flat=flat),
                    text_block(["one %dx%d image" % screen, "GIF87a, global table"], MUTED))]

    title_h = max(c[0].height for c in columns + out_columns)
    body_h = columns[0][1].height
    note_h = max(c[2].height for c in columns + out_columns)
    go = arrow(body_h, "talvinor")
    widths = [max(c[1].width, c[2].width) for c in columns + out_columns]
    total_w = GAP + sum(w + GAP for w in widths) + go.width + GAP
    total_h = GAP + title_h + 8 + body_h + 8 + note_h + GAP
    sheet = Image.new("RGBA", (total_w, total_h), BACKGROUND + (255,))

    x = GAP
    top = GAP + title_h + 8
    for i, (title, body, note) in enumerate(columns + out_columns):
        if i == len(columns):
            sheet.alpha_composite(go, (x, top))
            x += go.width + GAP
        sheet.alpha_composite(title, (x, GAP))
        sheet.paste(body, (x, top))
        sheet.alpha_composite(note, (x, top + body_h + 8))
        x += widths[i] + GAP

    args.output = os.path.normpath(args.output)
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    sheet.convert("RGB").save(args.output, optimize=True)
    print("%s: %dx%d" % (args.output, sheet.width, sheet.height))


if __name__ == "__main__":
    main()

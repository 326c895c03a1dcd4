#!/usr/bin/python3
"""The Pillow peer: flatten a GIF the way the tool does, with Pillow.

    /usr/bin/python3 pillow_flatten.py [--optimize] IN.gif OUT.gif

Pillow parses the blocks (seek from frame to frame) and its own LZW decoder
paints each frame's color indices at the frame's offset onto one zero canvas
of the screen's size. Pillow's own frame loading is bypassed on purpose: it
composites in RGB as soon as a frame carries a local table, and it applies
disposal, neither of which the flattening does. The canvas goes out with the
global table. Pillow's default limit on image size stays as it is: a screen
above it fails with DecompressionBombError, and the benchmark reports that.
With --optimize the canvas is saved with optimize=True (unused entries dropped, the smallest
table): compact mode's peer.
"""

import mmap
import sys

from PIL import Image

CHUNK = 65536  # what Pillow feeds its decoders per call


def paint(canvas, data, tile):
    _, (x0, y0, x1, y1), offset, args = tile
    bits, interlace = args[0], args[1]
    # No transparency: the tool paints every pixel, whatever a graphic
    # control extension says.
    decoder = Image._getdecoder("P", "gif", (bits, interlace, -1))
    w, h = canvas.size
    inside = x1 <= w and y1 <= h
    target = canvas if inside else Image.new("P", (x1 - x0, y1 - y0))
    decoder.setimage(target.im, (x0, y0, x1, y1) if inside else (0, 0, x1 - x0, y1 - y0))
    # Pillow's own feeding loop: the decoder hands back what it did not use.
    pos, pending = offset, b""
    while pos < len(data):
        pending += data[pos:pos + CHUNK]
        pos += CHUNK
        n, _ = decoder.decode(pending)
        if n < 0:  # end code reached, or the data is damaged
            break
        pending = pending[n:]
    decoder.cleanup()
    if not inside:
        canvas.paste(target, (x0, y0))  # paste clips to the canvas


def main():
    args = sys.argv[1:]
    optimize = bool(args) and args[0] == "--optimize"
    if optimize:
        args = args[1:]
    if len(args) != 2:
        sys.exit("usage: pillow_flatten.py [--optimize] IN.gif OUT.gif")
    src = Image.open(args[0])
    with open(args[0], "rb") as f:
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    canvas = Image.new("P", src.size, 0)
    palette = getattr(src, "global_palette", None)
    canvas.putpalette(palette.palette if palette is not None else bytes(6), "RGB")
    frame = 0
    while True:
        tile = src.tile[0]
        # Keep Pillow from decoding the frame itself on the next seek, and give
        # it a one-pixel stand-in for the picture it would have composited:
        # seeking past a frame with a local table converts that picture to RGB.
        src.tile = []
        src.im = Image.core.fill("P", (1, 1), 0)
        paint(canvas, data, tile)
        frame += 1
        try:
            src.seek(frame)
        except EOFError:
            break
    canvas.save(args[1], "GIF", optimize=optimize)


if __name__ == "__main__":
    main()

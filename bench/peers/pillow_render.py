#!/usr/bin/python3
"""The Pillow peer of render mode: the frame a viewer shows after the last image.

    /usr/bin/python3 pillow_render.py [--optimize] IN.gif OUT.gif|OUT.png

Pillow composes the frames itself (transparency, disposal, local tables). Frames stay in
palette mode while the palette does not change (RGB_AFTER_DIFFERENT_PALETTE_ONLY, Pillow's
fastest way there). The last one is written as GIF (with --optimize, Pillow's optimize=True:
unused entries dropped, the smallest table) or, for OUT.png, as PNG in RGBA.
"""

import sys

from PIL import GifImagePlugin, Image

args = sys.argv[1:]
optimize = bool(args) and args[0] == "--optimize"
if optimize:
    args = args[1:]
if len(args) != 2:
    sys.exit("usage: pillow_render.py [--optimize] IN.gif OUT.gif|OUT.png")
GifImagePlugin.LOADING_STRATEGY = GifImagePlugin.LoadingStrategy.RGB_AFTER_DIFFERENT_PALETTE_ONLY
with Image.open(args[0]) as im:
    im.seek(getattr(im, "n_frames", 1) - 1)
    if args[1].lower().endswith(".png"):
        im.convert("RGBA").save(args[1])
    else:
        im.save(args[1], "GIF", optimize=optimize)

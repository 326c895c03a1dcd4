#!/usr/bin/python3
"""The Pillow peer of render mode: the frame a viewer shows after the last image.

    /usr/bin/python3 pillow_render.py IN.gif OUT.png

Pillow composes the frames itself (transparency, disposal, local tables); the last one is
written as PNG, since in RGB it may hold more than one table's colours.
"""

import sys

from PIL import Image

with Image.open(sys.argv[1]) as im:
    im.seek(getattr(im, "n_frames", 1) - 1)
    im.convert("RGBA").save(sys.argv[2])

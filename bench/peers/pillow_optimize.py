#!/usr/bin/python3
"""The Pillow size peer: a plain one-image GIF saved again by Pillow with optimize=True.

    /usr/bin/python3 pillow_optimize.py IN.gif OUT.gif

optimize=True makes Pillow drop the palette entries no pixel uses and write the smallest table
that holds the rest. The size limit is lifted: the benchmark's largest screens are above it.
"""

import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None

if len(sys.argv) != 3:
    sys.exit("usage: pillow_optimize.py IN.gif OUT.gif")
Image.open(sys.argv[1]).save(sys.argv[2], "GIF", optimize=True)

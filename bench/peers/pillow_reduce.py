#!/usr/bin/python3
"""The Pillow peer of a colour-reduced render: the frame a viewer shows after the last image,
reduced to N colours with Floyd-Steinberg dithering, written as a GIF.

    /usr/bin/python3 pillow_reduce.py IN.gif OUT.gif N [mediancut|libimagequant]

Pillow composes the frames itself; its quantize chooses the colours (median cut by default, or
libimagequant where Pillow was built with it, as Debian's is) and dithers onto them.
"""

import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None
METHODS = {"mediancut": Image.Quantize.MEDIANCUT, "libimagequant": Image.Quantize.LIBIMAGEQUANT}

source, out, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
method = METHODS[sys.argv[4] if len(sys.argv) > 4 else "mediancut"]
with Image.open(source) as im:
    im.seek(getattr(im, "n_frames", 1) - 1)
    frame = im.convert("RGB")
frame.quantize(colors=n, method=method, dither=Image.Dither.FLOYDSTEINBERG).save(out)

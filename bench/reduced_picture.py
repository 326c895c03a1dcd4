#!/usr/bin/python3
"""Draws docs/images/reduced_frame.png: one frame of more than 256 colours (the last frame of
image-gif's sample_big.gif, a corner of it enlarged) as a viewer shows it (Pillow), as talvinor -r
writes it dithered and not, and as ImageMagick (-colors 256) and libimagequant (through Pillow)
write it, each with the RMS error of the whole frame (undithered: plain; dithered: after a
Gaussian blur of sigma 1, as tests/render/quality_cases.h measures).

    reduced_picture.py TALVINOR CORPUS_DIR OUT.png
"""

import math
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw

MAGICK = "/usr/bin/convert"
CROP = (40, 50, 190, 140)  # a corner with roofs, trees and sky
SCALE = 2


def blurred(im):
    w, h = im.size
    data = list(im.tobytes())
    taps = [math.exp(-0.5 * i * i) for i in range(-3, 4)]
    total = sum(taps)
    taps = [t / total for t in taps]
    across = [0.0] * len(data)
    for y in range(h):
        for x in range(w):
            for c in range(3):
                across[3 * (y * w + x) + c] = sum(
                    taps[i + 3] * data[3 * (y * w + min(max(x + i, 0), w - 1)) + c] for i in range(-3, 4))
    down = [0.0] * len(data)
    for y in range(h):
        for x in range(w):
            for c in range(3):
                down[3 * (y * w + x) + c] = sum(
                    taps[i + 3] * across[3 * (min(max(y + i, 0), h - 1) * w + x) + c] for i in range(-3, 4))
    return down


def rms(a, b):
    return math.sqrt(sum((p - q) ** 2 for p, q in zip(a, b)) / len(a))


def main():
    program, corpus, out = sys.argv[1:4]
    source = os.path.join(corpus, "image-gif/tests/samples/sample_big.gif")
    with Image.open(source) as im:
        im.seek(im.n_frames - 1)
        viewer = im.convert("RGB")
    with tempfile.TemporaryDirectory() as tmp:
        frames = [("viewer (Pillow)", viewer, None)]
        for label, dither in (("talvinor -r", "fs"), ("talvinor -r --dither none", "none")):
            path = os.path.join(tmp, dither + ".gif")
            subprocess.run([program, "-q", "-r", "--dither", dither, source, path], check=True,
                           capture_output=True)
            frames.append((label, Image.open(path).convert("RGB"), dither == "fs"))
        png = os.path.join(tmp, "viewer.png")
        viewer.save(png)
        for label, args, dithered in (("ImageMagick -colors 256", ["-colors", "256"], True),
                                      ("ImageMagick +dither -colors 256", ["+dither", "-colors", "256"], False)):
            path = os.path.join(tmp, "im.png")
            subprocess.run([MAGICK, png] + args + ["-type", "TrueColor", path], check=True)
            frames.append((label, Image.open(path).convert("RGB"), dithered))
        for label, dither, dithered in (("libimagequant (Pillow)", Image.Dither.FLOYDSTEINBERG, True),):
            q = viewer.quantize(256, method=Image.Quantize.LIBIMAGEQUANT, dither=dither)
            frames.append((label, q.convert("RGB"), dithered))
        original = list(viewer.tobytes())
        original_blurred = blurred(viewer)
        w = (CROP[2] - CROP[0]) * SCALE
        h = (CROP[3] - CROP[1]) * SCALE
        sheet = Image.new("RGB", (2 * w + 30, 3 * (h + 24) + 10), "white")
        draw = ImageDraw.Draw(sheet)
        for k, (label, frame, dithered) in enumerate(frames):
            if dithered is None:
                text = label
            elif dithered:
                text = "%s: RMS %.2f blurred" % (label, rms(original_blurred, blurred(frame)))
            else:
                text = "%s: RMS %.2f" % (label, rms(original, list(frame.tobytes())))
            print(text)
            x = 10 + (k % 2) * (w + 10)
            y = 5 + (k // 2) * (h + 24)
            draw.text((x, y), text, fill="black")
            sheet.paste(frame.crop(CROP).resize((w, h), Image.NEAREST), (x, y + 16))
        sheet.save(out, optimize=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The peers' errors on the quantizer's quality frames, computed once and recorded in
quality_test.cpp, so that the test needs no peer when it runs.

    peer_figures.py DUMP_QUALITY_FRAMES

runs the dumper (built with the tests) into a scratch folder, then for every frame:
ImageMagick `-colors N` (+dither, and -dither FloydSteinberg and Riemersma), Pillow's median cut
and fast octree, and libimagequant through Pillow, each undithered and dithered; for a fixed
palette ImageMagick `-remap` and Pillow's quantize onto it. The measures are those of
quality_cases.h: RMS of the channel differences undithered, and of the frames blurred with a
Gaussian of sigma 1 (taps -3..3, edges repeated) when dithered. Prints the table to paste, with
the best peer of each measure, and every peer's figures on standard error.
"""

import math
import os
import subprocess
import sys
import tempfile

from PIL import Image

MAGICK = "/usr/bin/convert"


def load_rgb(path):
    im = Image.open(path).convert("RGB")
    return im.size, list(im.tobytes())


def blurred(size, data):
    w, h = size
    taps = [math.exp(-0.5 * i * i) for i in range(-3, 4)]
    total = sum(taps)
    taps = [t / total for t in taps]
    across = [0.0] * len(data)
    for y in range(h):
        for x in range(w):
            for c in range(3):
                s = 0.0
                for i in range(-3, 4):
                    xx = min(max(x + i, 0), w - 1)
                    s += taps[i + 3] * data[3 * (y * w + xx) + c]
                across[3 * (y * w + x) + c] = s
    down = [0.0] * len(data)
    for y in range(h):
        for x in range(w):
            for c in range(3):
                s = 0.0
                for i in range(-3, 4):
                    yy = min(max(y + i, 0), h - 1)
                    s += taps[i + 3] * across[3 * (yy * w + x) + c]
                down[3 * (y * w + x) + c] = s
    return down


def rms(a, b):
    return math.sqrt(sum((p - q) ** 2 for p, q in zip(a, b)) / len(a))


def magick(src, out, args):
    subprocess.run([MAGICK, src] + args + ["-type", "TrueColor", out], check=True)
    return out


def pillow_quantize(src, out, colors, method, dither, palette=None):
    im = Image.open(src).convert("RGB")
    if palette is not None:
        pal_im = Image.open(palette).convert("RGB")
        entries = list(pal_im.tobytes())
        p = Image.new("P", (1, 1))
        # Unused entries repeat the first colour, so that they are never a nearer choice.
        p.putpalette(entries + entries[:3] * (256 - len(entries) // 3))
        q = im.quantize(palette=p, dither=dither)
    else:
        q = im.quantize(colors, method=method, dither=dither)
    q.convert("RGB").save(out)
    return out


def main():
    dumper = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        lines = subprocess.run([dumper, tmp], check=True, capture_output=True,
                               text=True).stdout.splitlines()
        none, fs = Image.Dither.NONE, Image.Dither.FLOYDSTEINBERG
        for line in lines:
            name, colors, ours_plain, ours_dithered = line.split("\t")
            colors = int(colors)
            src = os.path.join(tmp, name + ".ppm")
            size, original = load_rgb(src)
            original_blurred = blurred(size, original)
            plain, dithered = {}, {}
            out = os.path.join(tmp, "out.png")
            if colors > 0:
                runs = [
                    ("ImageMagick", False, lambda: magick(src, out, ["+dither", "-colors", str(colors)])),
                    ("ImageMagick FS", True, lambda: magick(src, out, ["-dither", "FloydSteinberg", "-colors", str(colors)])),
                    ("ImageMagick Riemersma", True, lambda: magick(src, out, ["-dither", "Riemersma", "-colors", str(colors)])),
                ]
                for label, method in (("median cut", Image.Quantize.MEDIANCUT),
                                      ("fast octree", Image.Quantize.FASTOCTREE),
                                      ("libimagequant", Image.Quantize.LIBIMAGEQUANT)):
                    runs.append(("Pillow " + label, False,
                                 lambda m=method: pillow_quantize(src, out, colors, m, none)))
                    runs.append(("Pillow " + label + " FS", True,
                                 lambda m=method: pillow_quantize(src, out, colors, m, fs)))
            else:
                pal = os.path.join(tmp, name + ".palette.ppm")
                runs = [
                    ("ImageMagick -remap", False, lambda: magick(src, out, ["+dither", "-remap", pal])),
                    ("ImageMagick -remap FS", True, lambda: magick(src, out, ["-dither", "FloydSteinberg", "-remap", pal])),
                    ("ImageMagick -remap Riemersma", True, lambda: magick(src, out, ["-dither", "Riemersma", "-remap", pal])),
                    ("Pillow", False, lambda: pillow_quantize(src, out, 0, None, none, pal)),
                    ("Pillow FS", True, lambda: pillow_quantize(src, out, 0, None, fs, pal)),
                ]
            for label, is_dithered, run in runs:
                try:
                    _, got = load_rgb(run())
                except (subprocess.CalledProcessError, ValueError, OSError) as failure:
                    print(f"{name}: {label} failed: {failure}", file=sys.stderr)
                    continue
                if is_dithered:
                    dithered[label] = rms(original_blurred, blurred(size, got))
                else:
                    plain[label] = rms(original, got)
            for label, value in sorted(plain.items()):
                print(f"{name}\tplain\t{label}\t{value:.4f}", file=sys.stderr)
            for label, value in sorted(dithered.items()):
                print(f"{name}\tdithered\t{label}\t{value:.4f}", file=sys.stderr)
            print(f"{name}\tours\t{ours_plain}\t{ours_dithered}", file=sys.stderr)
            best_plain = min(plain.items(), key=lambda kv: kv[1])
            best_dithered = min(dithered.items(), key=lambda kv: kv[1])
            print(f'    {{"{name}", {best_plain[1]:.4f}, "{best_plain[0]}", '
                  f'{best_dithered[1]:.4f}, "{best_dithered[0]}"}},')


if __name__ == "__main__":
    main()

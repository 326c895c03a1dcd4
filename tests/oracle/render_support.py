"""What the render-mode checks share: a walk over a GIF's blocks that lists its images, and
one run of talvinor in render mode that gives the picture it wrote as RGB bytes.

Needs /usr/bin/python3 with Pillow (Debian: python3-pil) to read the output back.
"""

import os
import re
import subprocess
import tempfile

SKIP = 77
HUGE_PIXELS = 50_000_000


class Image:
    def __init__(self, left, top, width, height, has_gce, delay, transparent, disposal):
        self.left, self.top, self.width, self.height = left, top, width, height
        self.has_gce, self.delay = has_gce, delay
        self.transparent, self.disposal = transparent, disposal


class Gif:
    """The facts of a GIF that the render checks need, read the way the block walk reads them."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        self.width = self.height = 0
        self.global_table = None
        self.background = 0
        self.images = []
        if len(data) < 13 or data[:3] != b"GIF":
            return
        self.width = data[6] | data[7] << 8
        self.height = data[8] | data[9] << 8
        packed, self.background = data[10], data[11]
        at = 13
        if packed & 0x80:
            n = 3 << ((packed & 7) + 1)
            self.global_table = data[at:at + n]
            at += n
        gce = None
        while at < len(data):
            introducer = data[at]
            at += 1
            if introducer == 0x3B:
                break
            if introducer == 0x21:
                if at >= len(data):
                    break
                label = data[at]
                at += 1
                first = True
                while at < len(data) and data[at] != 0:
                    size = data[at]
                    block = data[at + 1:at + 1 + size]
                    if label == 0xF9 and first and len(block) >= 4:
                        gce = (block[1] | block[2] << 8, block[3] if block[0] & 1 else None,
                               block[0] >> 2 & 7)
                    first = False
                    at += 1 + size
                at += 1
            elif introducer == 0x2C:
                if at + 9 > len(data):
                    break
                d = data[at:at + 9]
                at += 9
                if d[8] & 0x80:
                    at += 3 << ((d[8] & 7) + 1)
                delay, transparent, disposal = gce if gce else (0, None, 0)
                self.images.append(Image(d[0] | d[1] << 8, d[2] | d[3] << 8, d[4] | d[5] << 8,
                                         d[6] | d[7] << 8, gce is not None, delay, transparent,
                                         disposal))
                gce = None
                at += 1  # the minimum code size
                while at < len(data) and data[at] != 0:
                    at += 1 + data[at]
                at += 1

    def background_rgb(self):
        """The colour the canvas starts as: the global entry at the background index, else black."""
        table = self.global_table
        if table is None or 3 * self.background + 3 > len(table):
            return b"\0\0\0"
        return table[3 * self.background:3 * self.background + 3]

    def huge(self):
        return self.width * self.height > HUGE_PIXELS


def render(program, path, frame=None, timeout=120):
    """Runs talvinor in render mode (frame None: -r, else --frame frame) on path in a scratch
    folder. Gives (status, console text, RGB bytes of the output or None)."""
    from PIL import Image as PilImage

    with tempfile.TemporaryDirectory(prefix="talvinor-render-") as work:
        out = os.path.join(work, "out.gif")
        args = [os.path.abspath(program)] + (["-r"] if frame is None else ["--frame", str(frame)])
        proc = subprocess.run(args + [os.path.abspath(path), out], cwd=work,
                              capture_output=True, timeout=timeout)
        text = proc.stdout.decode("latin-1")
        if proc.returncode != 0 or not os.path.exists(out):
            return proc.returncode, text, None
        try:
            with PilImage.open(out) as im:
                return proc.returncode, text, im.convert("RGB").tobytes()
        except Exception:  # an output Pillow cannot read, such as a screen with no pixel
            return proc.returncode, text, None


# The warning of a frame that shows more colours than the output may hold: it is reduced and
# dithered, so single pixels differ, but not the frame as a whole.
REDUCED = re.compile(r" Warning - (the frame holds more than \d+ colours: reduced to|reduced to \d+ "
                     r"colours of the palette)")
# Root mean square of the channel differences a reduced frame may keep from the expected one:
# well above what the quantizer leaves on real frames (see docs/rendering.md), well below a colour
# cast (sample_big.gif's old 64 per channel).
REDUCED_RMS = 12.0


def reduced(text):
    """Whether a run's warning says the frame was reduced to fewer colours."""
    return REDUCED.search(text) is not None


def rms(squares, channels):
    """Root mean square from a sum of squared channel differences."""
    return (squares / channels) ** 0.5 if channels else 0.0


def have_pillow():
    try:
        import PIL  # noqa: F401
    except ImportError:
        return False
    return True


def read_exceptions(path):
    """The files a check excuses, with the reason: NAME, a tab, REASON a line; # starts a comment."""
    exceptions = {}
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, reason = line.rstrip("\n").split("\t", 1)
                exceptions[name] = reason
    return exceptions


def summary(counts):
    """Prints the tally of a check and gives its exit status: 1 when any file failed."""
    passed = counts["pass"] + counts["excused"] + counts["approx"]
    print("%d passed, %d failed, %d skipped" % (passed, counts["fail"], counts["skip"]))
    return 1 if counts["fail"] else 0

#!/bin/sh
# Rebuilds examples/sample.gif: a small GIF89a landscape of three images that
# exercises what talvinor flattens away.
#
#   image 1  the whole 96x64 screen (sky, sun, cloud, hills, a bush), plain
#   image 2  a house at an offset, interlaced
#   image 3  an autumn tree over the bush, at an offset, plain, with its own
#            local color table (orange and gold where the global table has
#            the bush's greens)
#
# plus a comment, a NETSCAPE2.0 loop extension and a graphic control extension
# (a delay; no transparency, no disposal) before each image.
#
# Pillow draws the pictures. gifsicle writes the file with the first two
# images (it sets the offset, the interlacing, the delays, the comment and the
# loop). gifsicle always merges every frame into one global table, so the tree
# is encoded by Pillow, whose frames after the first carry a local table, and
# its blocks are copied in front of gifsicle's trailer. The script then walks
# the result and fails if any of the features above is missing.
#
# Usage: examples/make_sample.sh [OUTPUT]    (default: sample.gif beside this script)
# Needs gifsicle and /usr/bin/python3 with Pillow (the `sample` lines of scripts/packages.txt).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/sample.gif"}
py=/usr/bin/python3

packages_sh=$here/../scripts/packages.sh
. "$packages_sh"
need_packages sample

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

# Pictures: the whole screen, the house's rectangle, and what the screen
# looks like once the house is on it.
"$py" - "$work" <<'EOF'
import sys
from PIL import Image, ImageDraw

work = sys.argv[1]
W, H = 96, 64
COLORS = {
    "sky": (120, 190, 240), "white": (255, 255, 255), "sun": (255, 205, 40),
    "grass": (70, 170, 60), "hills": (40, 120, 50), "walls": (190, 50, 45),
    "roof": (110, 55, 30), "door": (50, 35, 30), "leaves": (30, 130, 60),
    "light": (110, 200, 80),
}
names = list(COLORS)
palette = [c for n in names for c in COLORS[n]]
ix = {n: i for i, n in enumerate(names)}

screen = Image.new("P", (W, H), ix["sky"])
screen.putpalette(palette)
d = ImageDraw.Draw(screen)
d.ellipse((70, 4, 86, 20), fill=ix["sun"])
d.ellipse((8, 8, 26, 16), fill=ix["white"])
d.ellipse((18, 5, 34, 15), fill=ix["white"])
d.ellipse((-20, 36, 50, 70), fill=ix["hills"])
d.ellipse((40, 40, 120, 80), fill=ix["hills"])
d.rectangle((0, 50, W - 1, H - 1), fill=ix["grass"])
# A bush where the tree will stand: it keeps the greens in gifsicle's table,
# and it lies inside the tree's rectangle, which the tree's own table recolors.
d.ellipse((60, 47, 80, 58), fill=ix["leaves"])
d.ellipse((73, 49, 78, 53), fill=ix["light"])
screen.save(work + "/screen.gif")

with_house = screen.copy()
d = ImageDraw.Draw(with_house)
d.rectangle((16, 34, 40, 53), fill=ix["walls"])
d.polygon([(12, 34), (28, 21), (44, 34)], fill=ix["roof"])
d.rectangle((25, 42, 30, 53), fill=ix["door"])
d.rectangle((33, 38, 37, 42), fill=ix["white"])
with_house.crop((12, 21, 45, 54)).save(work + "/house.gif")
with_house.save(work + "/with_house.gif")
EOF

gifsicle --loopcount=forever --comment "talvinor sample: three images, one local color table" \
  -d 40 --no-interlace "$work/screen.gif" \
  -d 40 --interlace -p 12,21 "$work/house.gif" >"$work/two.gif"

"$py" - "$work" "$out" <<'EOF'
import sys
from PIL import Image, ImageDraw

work, out = sys.argv[1], sys.argv[2]


def blocks(data):
    """(kind, start, end) of every block after the screen's global table."""
    packed = data[10]
    pos = 13 + (3 << ((packed & 7) + 1) if packed & 0x80 else 0)
    while True:
        start, introducer = pos, data[pos]
        pos += 1
        if introducer == 0x3B:
            yield ("trailer", start, pos)
            return
        if introducer == 0x2C:
            flags = data[pos + 8]
            pos += 9
            if flags & 0x80:
                pos += 3 << ((flags & 7) + 1)
            pos += 1  # LZW minimum code size
            kind = "image"
        elif introducer == 0x21:
            pos += 1
            kind = "ext%02x" % data[start + 1]
        else:
            raise SystemExit("unexpected byte %02x at %d" % (introducer, start))
        while data[pos]:
            pos += 1 + data[pos]
        pos += 1  # the block terminator
        yield (kind, start, pos)


two = open(work + "/two.gif", "rb").read()
table = two[13 : 13 + (3 << ((two[10] & 7) + 1))]
rgb = [tuple(table[i : i + 3]) for i in range(0, len(table), 3)]
green, light = rgb.index((30, 130, 60)), rgb.index((110, 200, 80))
trunk = rgb.index((110, 55, 30))

# The screen with the house, in the indices of gifsicle's global table.
base = Image.open(work + "/with_house.gif").convert("RGB")
picture = Image.new("P", base.size)
picture.putpalette(table)
picture.putdata([rgb.index(p) for p in base.getdata()])

# The tree's local table is the global one with the two greens turned to
# autumn colors: a reader that honours local tables shows an orange tree, a
# copy that keeps only the global table shows it green.
local = bytearray(table)
local[3 * green : 3 * green + 3] = bytes((235, 120, 25))
local[3 * light : 3 * light + 3] = bytes((250, 190, 50))
with_tree = picture.copy()
with_tree.putpalette(local)
d = ImageDraw.Draw(with_tree)
d.rectangle((67, 40, 70, 55), fill=trunk)
d.ellipse((62, 20, 75, 44), fill=green)
d.ellipse((64, 23, 71, 32), fill=light)

# Pillow writes the second frame as the changed rectangle, at its offset,
# with its own table; take that frame's blocks (its graphic control
# extension and the image) from the file.
picture.save(work + "/tree.gif", save_all=True, append_images=[with_tree],
             optimize=False, duration=[400, 1200])
pillow = open(work + "/tree.gif", "rb").read()
spans = [b for b in blocks(pillow) if b[0] != "trailer"]
assert [k for k, _, _ in spans[-2:]] == ["extf9", "image"], spans
tree = pillow[spans[-2][1] : spans[-1][2]]

body = two[: [b for b in blocks(two) if b[0] == "trailer"][0][1]]
data = body + tree + b";"
open(out, "wb").write(data)

# Check what was written.
assert data[:6] == b"GIF89a", data[:6]
assert (data[6] | data[7] << 8, data[8] | data[9] << 8) == (96, 64)
images, kinds = [], []
for kind, start, end in blocks(data):
    kinds.append(kind)
    if kind == "extf9":
        assert not data[start + 3] & 0x1D, "transparency or disposal set"
    if kind == "image":
        left, top, w, h = (data[start + i] | data[start + i + 1] << 8 for i in (1, 3, 5, 7))
        flags = data[start + 9]
        images.append((left, top, w, h, bool(flags & 0x40), bool(flags & 0x80)))
assert len(images) == 3, images
assert sum(1 for i in images if i[0] or i[1]) >= 2, "two images at offsets"
assert any(i[4] for i in images) and not all(i[4] for i in images), "interlaced and plain"
assert images[-1][5], "the tree carries its local color table"
assert {"extf9", "extfe", "extff"} <= set(kinds), kinds
assert b"NETSCAPE2.0" in data
for i in images:
    print("image %dx%d at %d,%d%s%s" % (i[2], i[3], i[0], i[1],
          ", interlaced" if i[4] else "", ", local color table" if i[5] else ""))
print("%s: %d bytes" % (out, len(data)))
EOF

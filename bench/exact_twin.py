#!/usr/bin/python3
"""Makes the exact twin of a GIF whose tables together hold more than 256 colours: the same
blocks, the same LZW data (so decoding costs the same), but every local table rewritten so that
its entries hold only a few colours, distinct from every other table's, and one pixel more in
front: a 1 x 1 image at 0,0 with a table of 256 colours of its own, which the first image then
covers. The tables together still hold more than 256 colours, so render mode paints the twin in
true colour from its first image on, as it paints the original, but the frame shows at most 256
colours and is written exactly: the exact render of the same screen, against which a reduced
render's time is judged.

    exact_twin.py IN.gif OUT.gif

Each table's entry i takes the colour of group i * GROUPS // size, so the tiles of the benchmark
(48 tables) show 48 * 5 = 240 colours. The first image must cover 0,0.
"""

import sys

GROUPS = 5


def twin_table(size, serial):
    out = bytearray()
    for i in range(size):
        g = i * GROUPS // size
        n = serial * GROUPS + g  # distinct over every table of the file
        out += bytes((n, 64 + 32 * g, 255 - n))
    return bytes(out)


def covered_pixel():
    """A 1 x 1 image at 0,0, index 0 of a table of 256 colours none of the twin's tables hold
    (green 255, which twin_table never gives)."""
    table = b"".join(bytes((i, 255, 1)) for i in range(256))
    # LZW at code size 8: clear (256), 0, end (257), 9 bits each, least significant first.
    bits = 256 | 0 << 9 | 257 << 18
    data = bits.to_bytes(4, "little")
    return (b"\x2c" + (0).to_bytes(2, "little") * 2 + (1).to_bytes(2, "little") * 2 + b"\x87" +
            table + b"\x08" + bytes((len(data),)) + data + b"\x00")


def sub_blocks(data, at):
    """The offset just past a run of sub-blocks that starts at at."""
    while True:
        n = data[at]
        at += 1 + n
        if n == 0:
            return at


def main():
    src, dst = sys.argv[1:3]
    data = bytearray(open(src, "rb").read())
    if data[:3] != b"GIF":
        sys.exit("exact_twin.py: %s is not a GIF" % src)
    at = 13
    if data[10] & 0x80:
        at += 3 << ((data[10] & 7) + 1)
    serial = 0
    first = at
    while at < len(data):
        kind = data[at]
        if kind == 0x3B:
            break
        if kind == 0x21:
            at = sub_blocks(data, at + 2)
        elif kind == 0x2C:
            flags = data[at + 9]
            at += 10
            if flags & 0x80:
                size = 1 << ((flags & 7) + 1)
                data[at:at + 3 * size] = twin_table(size, serial)
                serial += 1
                at += 3 * size
            at = sub_blocks(data, at + 1)  # past the code size byte and the data
        else:
            sys.exit("exact_twin.py: unknown block 0x%02x at %d" % (kind, at))
    if serial * GROUPS > 256:
        sys.exit("exact_twin.py: %d tables would show more than 256 colours" % serial)
    data[first:first] = covered_pixel()
    open(dst, "wb").write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())

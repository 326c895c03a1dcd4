#!/usr/bin/python3
"""Bytes of a GIF's image data, for comparing encoders apart from their colour tables.

    /usr/bin/python3 gif_data_bytes.py FILE.gif

Prints one line: the file's size, the bytes of its colour tables (global and local), and the bytes
of its images' LZW data (each image's minimum code size byte, its sub-blocks with their size
bytes, and the terminator). Exit 1 when the block structure cannot be walked to the trailer.
"""

import sys


def main(path):
    data = open(path, "rb").read()
    tables = 0
    image_data = 0
    at = 13
    if len(data) < 13:
        return 1
    if data[10] & 0x80:
        tables += 3 << ((data[10] & 7) + 1)
    at += tables

    def sub_blocks(at):
        while at < len(data) and data[at] != 0:
            at += data[at] + 1
        return at + 1

    while at < len(data):
        introducer = data[at]
        if introducer == 0x3B:
            print(len(data), tables, image_data)
            return 0
        if introducer == 0x21:
            at = sub_blocks(at + 2)
        elif introducer == 0x2C:
            if at + 10 > len(data):
                return 1
            packed = data[at + 9]
            at += 10
            if packed & 0x80:
                local = 3 << ((packed & 7) + 1)
                tables += local
                at += local
            start = at
            at = sub_blocks(at + 1)
            image_data += at - start
        else:
            return 1
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

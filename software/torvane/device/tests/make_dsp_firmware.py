#!/usr/bin/env python3
"""Writes the DSP firmware stand-in res/PelmarDSP.bin.

The image only has to be one the loader accepts: an entry address, a code section in core 0's
local memory (which the loader mirrors into core 1), a data section in shared memory, and the
terminating zero count. All words are big-endian.
"""
import os
import struct
import sys

ENTRY = 0x00800000


def section(address, payload):
    padded = payload + b"\0" * (-len(payload) % 4)
    return struct.pack(">II", len(payload), address) + padded


def image():
    code = b"".join(struct.pack(">I", 0x10000000 + i) for i in range(8))  # eight code words
    data = b"PELMAR"  # six bytes, loaded as two words
    return struct.pack(">I", ENTRY) + section(0x00800000, code) + section(0x0C000100, data) + struct.pack(">I", 0)


def main():
    root = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "..", "..", "..", "..", "res", "PelmarDSP.bin")
    with open(out, "wb") as f:
        f.write(image())


if __name__ == "__main__":
    main()

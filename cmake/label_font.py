#!/usr/bin/env python3
"""Turns a PC console font (PSF2, as Debian's console-setup-linux installs
them) into a C++ header of the printable ASCII glyphs, one row a byte with
the leftmost dot in bit 7, for the labels the inside view draws.

usage: label_font.py FONT.psf.gz OUT.h
"""
import gzip
import struct
import sys


def glyphs_by_char(data):
    magic, version, header, flags, count, size, height, width = struct.unpack_from("<8I", data)
    if magic != 0x864AB572:
        raise SystemExit("not a PSF2 font")
    if width > 8:
        raise SystemExit("labels take fonts of at most 8 dots a row")
    bitmaps = [data[header + i * size: header + (i + 1) * size] for i in range(count)]
    chars = {}
    if flags & 1:
        # The Unicode table: per glyph, UTF-8 code points up to 0xFF, where
        # 0xFE starts sequences of combined characters (not wanted here).
        pos = header + count * size
        for glyph in range(count):
            end = data.index(b"\xff", pos)
            entry = data[pos:end].split(b"\xfe")[0]
            for ch in entry.decode("utf-8"):
                chars.setdefault(ord(ch), glyph)
            pos = end + 1
    else:
        chars = {c: c for c in range(count)}
    return bitmaps, chars, width, height


def main():
    font, out = sys.argv[1], sys.argv[2]
    bitmaps, chars, width, height = glyphs_by_char(gzip.open(font).read())
    rows = []
    for c in range(32, 127):
        if c not in chars:
            raise SystemExit("%s has no glyph for %r" % (font, chr(c)))
        rows.append("    {%s},  // %r" % (", ".join("0x%02X" % b for b in bitmaps[chars[c]][:height]), chr(c)))
    with open(out, "w") as f:
        f.write("// Made at build time by cmake/label_font.py from %s.\n" % font)
        f.write("#pragma once\n\n#include <cstdint>\n\nnamespace host::label_font {\n\n")
        f.write("constexpr int kWidth = %d;\nconstexpr int kHeight = %d;\n" % (width, height))
        f.write("// Characters 32 to 126, one byte a row, the leftmost dot in bit 7.\n")
        f.write("constexpr uint8_t kGlyphs[95][%d] = {\n%s\n};\n\n}  // namespace host::label_font\n" % (height, "\n".join(rows)))


main()

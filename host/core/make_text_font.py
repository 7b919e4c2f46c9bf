#!/usr/bin/env python3
"""Writes the text screen's 8x16 font as C++, in code page 437's order, from
a Linux console font (PSF 1 or 2, gzip-compressed or not) of the Debian
package console-setup-linux: each of the 256 characters takes the glyph
the font's Unicode table gives its code point, a blank where it has none.

usage: make_text_font.py FONT.psf.gz OUTPUT.cpp"""
import gzip
import struct
import sys


def read_psf(data, want_width=8, want_height=16):
    """(glyphs, {code point: glyph number}) of a PSF 1 or 2 font of 8x16
    glyphs (or of the size asked for), one byte a row."""
    if data[:2] == b'\x36\x04':
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        start, size, has_table, width = 4, height, mode & 2, 8
        table = data[start + count * size:]
        glyphs = [data[start + i * size:start + (i + 1) * size] for i in range(count)]
        mapping = {}
        glyph, at = 0, 0
        while has_table and glyph < count and at + 1 < len(table):
            value = struct.unpack_from('<H', table, at)[0]
            at += 2
            if value == 0xFFFF:
                glyph += 1
            elif value != 0xFFFE:
                mapping.setdefault(value, glyph)
    elif data[:4] == b'\x72\xb5\x4a\x86':
        _, header, flags, count, size, height, width = struct.unpack_from('<7I', data, 4)
        glyphs = [data[header + i * size:header + (i + 1) * size] for i in range(count)]
        table = data[header + count * size:]
        mapping = {}
        glyph, at = 0, 0
        while flags & 1 and glyph < count and at < len(table):
            if table[at] == 0xFF:
                glyph, at = glyph + 1, at + 1
                continue
            if table[at] == 0xFE:  # a sequence: its first code point would mislead
                end = table.index(0xFF, at)
                at = end
                continue
            length = 1 if table[at] < 0x80 else 2 if table[at] < 0xE0 else 3 if table[at] < 0xF0 else 4
            mapping.setdefault(ord(table[at:at + length].decode('utf-8')), glyph)
            at += length
    else:
        sys.exit('make_text_font.py: not a PSF font')
    if width != want_width or height != want_height:
        sys.exit('make_text_font.py: the font is %dx%d, not %dx%d' % (width, height, want_width, want_height))
    return glyphs, mapping


def read_psf_file(path, want_width=8, want_height=16):
    """read_psf of the font file at path, gzip-compressed or not."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:2] == b'\x1f\x8b':
        data = gzip.decompress(data)
    return read_psf(data, want_width, want_height)


def main():
    font, output = sys.argv[1], sys.argv[2]
    glyphs, mapping = read_psf_file(font)
    lines = ['// Made by host/core/make_text_font.py from %s; not edited by hand.' % font.split('/')[-1],
             '#include "host/core/text_screen.h"', '', 'namespace host {', '',
             'const uint8_t kTextFont[256][16] = {']
    for code in range(256):
        # 00h-1Fh are the PC's pictures (smileys, card suits), not controls.
        point = ord(bytes([code]).decode('cp437')) if code >= 0x20 else ord(
            ' ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼'[code])
        glyph = mapping.get(point)
        rows = glyphs[glyph] if glyph is not None else bytes(16)
        lines.append('    {%s},' % ', '.join('0x%02X' % b for b in rows))
    lines += ['};', '', '}  // namespace host', '']
    with open(output, 'w') as f:
        f.write('\n'.join(lines))


if __name__ == '__main__':
    main()

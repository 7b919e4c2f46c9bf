#!/usr/bin/env python3
"""Writes the inside view's label font as a C++ header: the printable ASCII
glyphs (32 to 126) of a 6x12 Linux console font of the Debian package
console-setup-linux, read as make_text_font.py reads the text screen's,
one row a byte with the leftmost dot in bit 7.

usage: make_label_font.py FONT.psf.gz OUTPUT.h"""
import os
import sys

sys.dont_write_bytecode = True  # nothing made in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_text_font import read_psf_file  # noqa: E402

WIDTH, HEIGHT = 6, 12


def main():
    font, output = sys.argv[1], sys.argv[2]
    glyphs, mapping = read_psf_file(font, WIDTH, HEIGHT)
    rows = []
    for code in range(32, 127):
        if code not in mapping:
            sys.exit('make_label_font.py: %s has no glyph for %r' % (font, chr(code)))
        rows.append('    {%s},  // %r' % (', '.join('0x%02X' % b for b in glyphs[mapping[code]][:HEIGHT]), chr(code)))
    lines = ['// Made by host/core/make_label_font.py from %s; not edited by hand.' % font.split('/')[-1],
             '#pragma once', '', '#include <cstdint>', '', 'namespace host::label_font {', '',
             'constexpr int kWidth = %d;' % WIDTH, 'constexpr int kHeight = %d;' % HEIGHT,
             '// Characters 32 to 126, one byte a row, the leftmost dot in bit 7.',
             'constexpr uint8_t kGlyphs[95][%d] = {' % HEIGHT] + rows + ['};', '', '}  // namespace host::label_font', '']
    with open(output, 'w') as f:
        f.write('\n'.join(lines))


if __name__ == '__main__':
    main()

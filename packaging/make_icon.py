#!/usr/bin/env python3
"""Draws the application icon from the stored model as the loader reads it.

Usage: make_icon.py UNCHAINED-3DS MODEL.3ds ICON.svg

The mesh is what `unchained-3ds MODEL.3ds --json` says the program's loader
reads from the file: its converted vertices and faces. It is turned a little
out of its own plane, so the extrusion shows, painter-sorted and flat-shaded
in the demo's green-blue on the demo's background blue, and written as SVG
polygons on a rounded tile. The PNG sizes are rasterised from this file.
"""
import json
import math
import subprocess
import sys

SIZE = 256  # the SVG's own units: the largest PNG maps one to one
MARGIN = 22
YAW = math.radians(-24)  # about the vertical axis (z), so the left end comes forward
PITCH = math.radians(14)  # the top tilted away, so the upper sides show
LIGHT = (-0.45, -0.55, 0.70)  # towards the viewer, from the upper left

# The demo's DAC: the background is entry 0 (0, 0, 15 of 63); the shades run
# along its green-blue wave (0, e, e/2), here taken from dark to bright.
BACKGROUND = (0, 0, 61)
DARK = (0, 64, 48)
BRIGHT = (40, 236, 170)


def Rotate(p):
    x, y, z = p
    # Turn about z, then tilt about x; depth grows away from the viewer.
    x, y = x * math.cos(YAW) - y * math.sin(YAW), x * math.sin(YAW) + y * math.cos(YAW)
    y, z = y * math.cos(PITCH) - z * math.sin(PITCH), y * math.sin(PITCH) + z * math.cos(PITCH)
    return (x, y, z)


def Normal(a, b, c):
    u = [b[i] - a[i] for i in range(3)]
    v = [c[i] - a[i] for i in range(3)]
    n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    length = math.sqrt(sum(k * k for k in n)) or 1.0
    return tuple(k / length for k in n)


def Colour(level):
    level = max(0.0, min(1.0, level))
    return "#%02x%02x%02x" % tuple(round(d + (b - d) * level) for d, b in zip(DARK, BRIGHT))


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: make_icon.py UNCHAINED-3DS MODEL.3ds ICON.svg")
    tool, model_file, icon_file = argv[1:]
    model = json.loads(subprocess.run([tool, model_file, "--json"], check=True, capture_output=True).stdout)
    vertices = [Rotate(p) for p in model["vertices"]]
    faces = model["faces"]
    if not vertices or not faces:
        sys.exit("make_icon.py: the loader reads no mesh from %s" % model_file)

    # Fit the turned mesh into the tile, centred, seen along +y (x to the
    # right, z up, as the model's outline is drawn).
    xs = [v[0] for v in vertices]
    zs = [v[2] for v in vertices]
    scale = (SIZE - 2 * MARGIN) / max(max(xs) - min(xs), max(zs) - min(zs))
    cx, cz = (max(xs) + min(xs)) / 2, (max(zs) + min(zs)) / 2

    def Screen(v):
        return (SIZE / 2 + (v[0] - cx) * scale, SIZE / 2 - (v[2] - cz) * scale)

    light_length = math.sqrt(sum(k * k for k in LIGHT))
    light = tuple(k / light_length for k in LIGHT)
    drawn = []
    for face in faces:
        a, b, c = (vertices[i] for i in face)
        n = Normal(a, b, c)
        # Faces of either winding show: the viewer is on the -y side, so a
        # normal is turned towards the viewer before it is lit.
        if n[1] > 0:
            n = tuple(-k for k in n)
        depth = (a[1] + b[1] + c[1]) / 3
        lit = max(0.0, n[0] * light[0] + n[1] * light[1] + n[2] * light[2])
        drawn.append((depth, Colour(0.25 + 0.75 * lit), [Screen(v) for v in (a, b, c)]))
    # Painter's order: the farthest first.
    drawn.sort(key=lambda d: -d[0])

    out = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">' % ((SIZE,) * 4),
        '<rect x="4" y="4" width="%d" height="%d" rx="36" fill="#%02x%02x%02x"/>' % ((SIZE - 8, SIZE - 8) + BACKGROUND),
        # A stroke of each face's own colour closes the hairlines that
        # anti-aliasing leaves between neighbouring polygons.
        '<g stroke-width="0.6" stroke-linejoin="round">',
    ]
    for _, colour, points in drawn:
        path = " ".join("%.2f,%.2f" % p for p in points)
        out.append('<polygon points="%s" fill="%s" stroke="%s"/>' % (path, colour, colour))
    out += ["</g>", "</svg>", ""]
    with open(icon_file, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/env python3
"""Draws the skin's images into img/ (python3 standard library only).

    python3 installer/skin/draw_images.py [output folder]

Shapes are signed distance functions rendered with one pixel of anti-aliasing; colours
are straight RGBA, composited premultiplied, written as 8-bit RGBA PNG files. The output
is deterministic, so a re-run changes no committed file.
"""

import math
import os
import struct
import sys
import zlib

BLUE = (0x00, 0x80, 0xFF)


def hex_rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


# --- distance functions (negative inside) -----------------------------------------

def sd_rrect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def f(px, py):
        qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
        out = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return out + min(max(qx, qy), 0.0) - r
    return f


def sd_circle(cx, cy, r):
    return lambda px, py: math.hypot(px - cx, py - cy) - r


def sd_segment(ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy or 1e-9

    def f(px, py):
        t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / ll))
        return math.hypot(px - ax - t * dx, py - ay - t * dy) - r
    return f


def sd_polyline(points, width):
    segs = [sd_segment(*points[i], *points[i + 1], width / 2) for i in range(len(points) - 1)]
    return lambda px, py: min(s(px, py) for s in segs)


def sd_arc(cx, cy, r, a0, a1, width, steps=24):
    pts = [(cx + r * math.cos(a0 + (a1 - a0) * i / steps), cy + r * math.sin(a0 + (a1 - a0) * i / steps))
           for i in range(steps + 1)]
    return sd_polyline(pts, width)


def sd_ring(f, width):
    return lambda px, py: abs(f(px, py) + width / 2) - width / 2


def sd_union(*fs):
    return lambda px, py: min(f(px, py) for f in fs)


def sd_subtract(a, b):
    return lambda px, py: max(a(px, py), -b(px, py))


def sd_triangle(p0, p1, p2):
    pts = [p0, p1, p2]

    def f(px, py):
        d = min(sd_segment(*pts[i], *pts[(i + 1) % 3], 0)(px, py) for i in range(3))
        s = [(pts[(i + 1) % 3][0] - pts[i][0]) * (py - pts[i][1]) -
             (pts[(i + 1) % 3][1] - pts[i][1]) * (px - pts[i][0]) for i in range(3)]
        inside = all(v >= 0 for v in s) or all(v <= 0 for v in s)
        return -d if inside else d
    return f


# --- canvas -----------------------------------------------------------------------

class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [0.0] * (w * h * 4)  # premultiplied r, g, b, a in 0..1

    def paint(self, sdf, colour, bbox=None, alpha=1.0):
        """colour: (r, g, b) 0..255, or a function (x, y) -> (r, g, b[, a])."""
        x0, y0, x1, y1 = bbox or (0, 0, self.w, self.h)
        x0, y0 = max(0, int(math.floor(x0)) - 1), max(0, int(math.floor(y0)) - 1)
        x1, y1 = min(self.w, int(math.ceil(x1)) + 1), min(self.h, int(math.ceil(y1)) + 1)
        for y in range(y0, y1):
            for x in range(x0, x1):
                cover = 0.5 - sdf(x + 0.5, y + 0.5)
                if cover <= 0:
                    continue
                cover = min(cover, 1.0)
                c = colour(x + 0.5, y + 0.5) if callable(colour) else colour
                a = (c[3] if len(c) > 3 else 1.0) * cover * alpha
                i = (y * self.w + x) * 4
                p = self.px
                for k in range(3):
                    p[i + k] = p[i + k] * (1 - a) + c[k] / 255.0 * a
                p[i + 3] = p[i + 3] * (1 - a) + a

    def save(self, path):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                i = (y * self.w + x) * 4
                a = self.px[i + 3]
                for k in range(3):
                    v = self.px[i + k] / a if a > 0 else 0.0
                    raw.append(max(0, min(255, int(round(v * 255)))))
                raw.append(max(0, min(255, int(round(a * 255)))))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        png += chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)


# --- the images -------------------------------------------------------------------

def panel(w, h, tint_depth):
    """The white rounded panel; 3 px are left around it for the window's shadow."""
    c = Canvas(w, h)
    inset, radius = 3, 10
    shape = sd_rrect(inset, inset, w - inset, h - inset, radius)
    tint = mix((255, 255, 255), BLUE, 0.07)

    def fill(x, y):
        t = min(1.0, max(0.0, (y - inset) / tint_depth))
        return mix(tint, (255, 255, 255), t * t * (3 - 2 * t))
    c.paint(shape, fill)
    c.paint(sd_ring(shape, 1.0), (0, 0, 0), alpha=0.06)
    return c


def button(w, h, radius, top, bottom, border=None, across=False):
    """A rounded bar filled from top to bottom colour (across: from left to right)."""
    c = Canvas(w, h)
    shape = sd_rrect(0.5, 0.5, w - 0.5, h - 0.5, radius)
    c.paint(shape, lambda x, y: mix(top, bottom, x / w if across else y / h))
    if border:
        c.paint(sd_ring(shape, 1.0), border)
    return c


def icon(size, sdf, colour, backdrop=None):
    c = Canvas(size, size)
    if backdrop:
        c.paint(sd_circle(size / 2, size / 2, size / 2), backdrop[0], alpha=backdrop[1])
    c.paint(sdf, colour)
    return c


def wordmark(c, x, y, h, colour, width):
    """'Korvane' in strokes; x, y: top-left corner, h: cap height. Units below are of h."""
    r = 0.26

    def ring(cx):
        return ("ring", cx)
    letters = [  # (advance, strokes)
        (0.55, [[(0, 0), (0, 1)], [(0.5, 0), (0.04, 0.58)], [(0.2, 0.38), (0.55, 1)]]),
        (0.56, [ring(0.28)]),
        (0.38, [[(0.03, 0.42), (0.03, 1)], [(0.03, 0.62), (0.12, 0.48), (0.26, 0.42), (0.38, 0.44)]]),
        (0.5, [[(0, 0.42), (0.25, 1), (0.5, 0.42)]]),
        (0.56, [ring(0.28), [(0.54, 0.44), (0.54, 1)]]),
        (0.5, [[(0.03, 0.42), (0.03, 1)],
               [(0.03, 0.6), (0.12, 0.47), (0.26, 0.42), (0.4, 0.45), (0.47, 0.56), (0.47, 1)]]),
        (0.56, [("e", 0.28)]),
    ]
    gap = 0.12
    fs = []
    pen = 0.0
    for advance, strokes in letters:
        for stroke in strokes:
            if stroke[0] == "ring":
                fs.append(sd_ring(sd_circle(x + (pen + stroke[1]) * h, y + 0.71 * h, r * h + width / 2), width))
            elif stroke[0] == "e":
                cx, cy = x + (pen + stroke[1]) * h, y + 0.71 * h
                fs.append(sd_arc(cx, cy, r * h, 0.2 * math.pi, 2.0 * math.pi, width))
                fs.append(sd_segment(cx - r * h, cy, cx + r * h, cy, width / 2))
            else:
                fs.append(sd_polyline([(x + (pen + u) * h, y + v * h) for u, v in stroke], width))
        pen += advance + gap
    c.paint(sd_union(*fs), colour, (x - 2, y - 2, x + pen * h + 2, y + h + 2))


def sd_intersect(a, b):
    return lambda px, py: max(a(px, py), b(px, py))


def logo():
    c = Canvas(120, 160)
    badge = sd_rrect(16, 8, 104, 96, 24)
    c.paint(badge, lambda x, y: mix(hex_rgb("#0080ff"), hex_rgb("#38b6ff"), ((x - 16) + (y - 8)) / 176))
    c.paint(sd_intersect(sd_circle(92, 20, 34), badge), (255, 255, 255), (58, 8, 104, 54), alpha=0.10)
    k = sd_union(sd_segment(45, 31, 45, 73, 5.5),
                 sd_segment(76, 31, 50, 55, 5.5),
                 sd_segment(57, 49, 78, 73, 5.5))
    c.paint(k, (255, 255, 255), (36, 22, 86, 82))
    wordmark(c, 11.5, 116, 22, hex_rgb("#1f1f1f"), 2.4)
    return c


def carousel(index):
    w, h = 504, 200
    c = Canvas(w, h)
    themes = [("#0080ff", "#5cb8ff"), ("#1769ff", "#6aa8ff"), ("#0a84ff", "#22c1ff"), ("#3d6dff", "#8fb0ff")]
    a, b = hex_rgb(themes[index][0]), hex_rgb(themes[index][1])
    frame = sd_rrect(0, 0, w, h, 10)
    c.paint(frame, lambda x, y: mix(a, b, (x / w) * 0.7 + (y / h) * 0.3))
    white = (255, 255, 255)
    # soft circles for depth
    c.paint(sd_circle(w - 40, 10, 90), white, (w - 130, 0, w, 100), alpha=0.08)
    c.paint(sd_circle(w - 150, h + 20, 80), white, (w - 230, h - 60, w - 70, h), alpha=0.06)
    # headline and text bars on the left
    c.paint(sd_rrect(36, 58, 196, 76, 9), white, (36, 58, 196, 76), alpha=0.95)
    c.paint(sd_rrect(36, 92, 236, 102, 5), white, (36, 92, 236, 102), alpha=0.55)
    c.paint(sd_rrect(36, 112, 176, 122, 5), white, (36, 112, 176, 122), alpha=0.55)
    c.paint(sd_rrect(36, 140, 116, 164, 12), white, (36, 140, 116, 164), alpha=0.95)
    # the picture on the right
    if index == 0:  # a monitor with a phone beside it
        mon = sd_rrect(300, 44, 440, 134, 8)
        c.paint(mon, white, (300, 44, 440, 134), alpha=0.95)
        c.paint(sd_rrect(308, 52, 432, 126, 4), a, (308, 52, 432, 126), alpha=0.35)
        c.paint(sd_rrect(360, 134, 380, 150, 2), white, (360, 134, 380, 150), alpha=0.9)
        c.paint(sd_rrect(340, 150, 400, 156, 3), white, (340, 150, 400, 156), alpha=0.9)
        phone = sd_rrect(420, 82, 464, 162, 8)
        c.paint(phone, (30, 40, 60), (420, 82, 464, 162), alpha=0.35)
        c.paint(sd_rrect(416, 78, 460, 158, 8), white, (416, 78, 460, 158))
        c.paint(sd_rrect(421, 86, 455, 146, 3), b, (421, 86, 455, 146), alpha=0.6)
        c.paint(sd_circle(438, 152, 2.5), a, (434, 148, 442, 156))
    elif index == 1:  # a grid of app tiles
        colours = ["#ffb020", "#22c55e", "#ef4444", "#a855f7", "#06b6d4", "#f97316"]
        for i in range(6):
            col, row = i % 3, i // 3
            x0, y0 = 300 + col * 56, 48 + row * 56
            c.paint(sd_rrect(x0, y0, x0 + 44, y0 + 44, 11), white, (x0, y0, x0 + 44, y0 + 44))
            c.paint(sd_circle(x0 + 22, y0 + 22, 11), hex_rgb(colours[i]), (x0 + 10, y0 + 10, x0 + 34, y0 + 34))
        c.paint(sd_rrect(300, 164, 456, 170, 3), white, (300, 164, 456, 170), alpha=0.5)
    elif index == 2:  # a speed gauge
        cx, cy = 380, 120
        c.paint(sd_arc(cx, cy, 62, math.pi, 2 * math.pi, 12), white, (310, 50, 450, 130), alpha=0.35)
        c.paint(sd_arc(cx, cy, 62, math.pi, 1.72 * math.pi, 12), white, (310, 50, 450, 130))
        c.paint(sd_segment(cx, cy, cx + 40 * math.cos(1.72 * math.pi), cy + 40 * math.sin(1.72 * math.pi), 3.5),
                white, (cx - 5, cy - 45, cx + 45, cy + 5))
        c.paint(sd_circle(cx, cy, 8), white, (cx - 9, cy - 9, cx + 9, cy + 9))
        for i in range(3):
            c.paint(sd_rrect(330 + i * 36, 146, 358 + i * 36, 154, 4), white, (330 + i * 36, 146, 358 + i * 36, 154),
                    alpha=0.9 - i * 0.25)
    else:  # a shield with a tick
        lens = sd_intersect(sd_circle(446, 56, 112), sd_circle(314, 56, 112))
        shield = sd_intersect(lens, sd_rrect(334, 38, 426, 220, 14))
        c.paint(shield, white, (330, 36, 430, 170), alpha=0.95)
        c.paint(sd_polyline([(356, 100), (374, 118), (406, 82)], 10), a, (350, 76, 412, 124))
        c.paint(sd_circle(300, 60, 6), white, (294, 54, 306, 66), alpha=0.6)
        c.paint(sd_circle(458, 140, 9), white, (449, 131, 467, 149), alpha=0.5)
    return c


def option(selected):
    c = Canvas(16, 16)
    box = sd_rrect(1, 1, 15, 15, 3.5)
    if selected:
        c.paint(box, BLUE)
        c.paint(sd_polyline([(4.2, 8.2), (7, 11), (11.8, 5.4)], 1.7), (255, 255, 255))
    else:
        c.paint(box, (255, 255, 255))
        c.paint(sd_ring(box, 1.0), hex_rgb("#b8b8b8"))
    return c


def feedback():
    c = Canvas(17, 17)
    bubble = sd_rrect(1.5, 2, 15.5, 12.5, 3)
    c.paint(sd_union(sd_ring(bubble, 1.4), sd_triangle((4, 11.8), (8, 11.8), (4.2, 15.6))), BLUE)
    for x in (5.5, 8.5, 11.5):
        c.paint(sd_circle(x, 7.3, 1.0), BLUE, (x - 2, 5, x + 2, 10))
    return c


def images():
    grey = hex_rgb("#8c8c8c")
    blue_top, blue_bottom = hex_rgb("#1a8cff"), hex_rgb("#0078f0")
    hover_top, hover_bottom = hex_rgb("#4da6ff"), hex_rgb("#2b95ff")
    minus = sd_segment(3.5, 8, 12.5, 8, 0.8)
    cross = sd_union(sd_segment(4, 4, 12, 12, 0.8), sd_segment(12, 4, 4, 12, 0.8))
    hover_disc = (hex_rgb("#e6f2ff"), 1.0)
    return {
        "bkg_main.png": panel(664, 480, 200),
        "bkg_custom_install.png": panel(664, 596, 200),
        "bkg_message.png": panel(464, 220, 110),
        "qzv.png": logo(),
        "minimum_btn_normal.png": icon(16, minus, grey),
        "minimum_btn_hover.png": icon(16, minus, BLUE, hover_disc),
        "close_btn_normal.png": icon(16, cross, grey),
        "close_btn_hover.png": icon(16, cross, BLUE, hover_disc),
        "carousel_0.png": carousel(0),
        "carousel_1.png": carousel(1),
        "carousel_2.png": carousel(2),
        "carousel_3.png": carousel(3),
        "carousel_enable_btn.png": icon(12, sd_circle(6, 6, 4), BLUE),
        "carousel_disable_btn.png": icon(12, sd_circle(6, 6, 4), hex_rgb("#d4d4d4")),
        "main_btn_normal.png": button(132, 40, 6, blue_top, blue_bottom),
        "main_btn_hover.png": button(132, 40, 6, hover_top, hover_bottom),
        "main_btn_disable.png": button(132, 40, 6, hex_rgb("#eeeeee"), hex_rgb("#e8e8e8")),
        "normal_opt.png": option(False),
        "select_opt.png": option(True),
        "expand_down_btn.png": icon(16, sd_polyline([(4, 6), (8, 10), (12, 6)], 1.6), BLUE),
        "expand_up_btn.png": icon(16, sd_polyline([(4, 10), (8, 6), (12, 10)], 1.6), BLUE),
        "custom_install_edit.png": button(614, 32, 4, hex_rgb("#f2f2f2"), hex_rgb("#f2f2f2"), hex_rgb("#e6e6e6")),
        "browse_btn_normal.png": button(72, 28, 4, (255, 255, 255), (255, 255, 255), BLUE),
        "browse_btn_hover.png": button(72, 28, 4, hex_rgb("#e6f2ff"), hex_rgb("#e6f2ff"), BLUE),
        "process_normal.png": button(614, 4, 2, hex_rgb("#e6e6e6"), hex_rgb("#e6e6e6")),
        "process_light.png": button(614, 4, 2, BLUE, hex_rgb("#33a3ff"), across=True),
        "feedback_icon.png": feedback(),
        "confirm_btn_normal.png": button(112, 40, 6, blue_top, blue_bottom),
        "confirm_btn_hover.png": button(112, 40, 6, hover_top, hover_bottom),
        "cancel_btn_normal.png": button(112, 40, 6, (255, 255, 255), (255, 255, 255), hex_rgb("#d9d9d9")),
        "cancel_btn_hover.png": button(112, 40, 6, hex_rgb("#f5f9ff"), hex_rgb("#f5f9ff"), BLUE),
    }


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "img")
    os.makedirs(out, exist_ok=True)
    for name, canvas in sorted(images().items()):
        canvas.save(os.path.join(out, name))
        print(name, canvas.w, "x", canvas.h)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Draws every picture of the front panel into this folder.

Run it with Debian's python3 and python3-pil (Pillow) and the DejaVu fonts
(fonts-dejavu-core):  /usr/bin/python3 resources/pictures/generate.py
The output is deterministic for a given Pillow and FreeType, so a rerun leaves the
committed PNGs unchanged.

Every picture of the panel (and the icon) is drawn twice: at its own size, and at twice
that size as name@2x.png for screens with a device pixel ratio of 2, where Qt takes the @2x
file in place of the plain one. The about picture's @2x is drawn at the size the about box
shows it at that ratio. Coordinates below are in final pixels at scale 1; K scales
them for the picture being drawn.

Shapes are drawn at SS times the final size and box-filtered down, which gives clean
anti-aliased edges; legends are drawn at the final size afterwards, so FreeType's hinting
keeps the small letters sharp. The 16-colour pictures are mapped onto a fixed palette of
their own without dithering, so they stay flat and small.
"""

import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_DIR = "/usr/share/fonts/truetype/dejavu"
SS = 4  # supersampling factor for shapes
K = 1  # scale of the picture being drawn: 1, or 2 for the @2x pictures

try:
    BOX = Image.Resampling.BOX
    NEAREST = Image.Resampling.NEAREST
except AttributeError:  # Pillow before 9.1
    BOX = Image.BOX
    NEAREST = Image.NEAREST

# Panel colours: anthracite keys on a slightly darker panel, white legends.
PANEL = (40, 42, 46)
PANEL_DARK = (28, 29, 32)
KEY_EDGE = (14, 15, 17)
KEY_LIGHT = (122, 126, 134)
KEY_SHADE = (20, 21, 24)
KEY_TOP = (82, 85, 91)
KEY_BOTTOM = (54, 56, 61)
LEGEND = (242, 242, 242)
LEGEND_DIM = (176, 180, 186)
ENGRAVE_DARK = (16, 17, 19)
ENGRAVE_LIGHT = (86, 89, 95)
AMBER = (255, 178, 28)


def font(name, size):
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


def save(img, name):
    img.save(os.path.join(HERE, name), optimize=True)


def canvas(w, h, colour):
    """A supersampled RGB canvas of final size w x h (at scale 1)."""
    return Image.new("RGB", (w * K * SS, h * K * SS), colour)


def down(img):
    return img.resize((img.width // SS, img.height // SS), BOX)


def s(*values):
    """Scales final-size coordinates to the supersampled canvas."""
    if len(values) == 1:
        return int(round(values[0] * SS * K))
    return [int(round(v * SS * K)) for v in values]


def k(*values):
    """Scales final-size coordinates at scale 1 to the picture being drawn."""
    if len(values) == 1:
        return values[0] * K
    return [v * K for v in values]


def font_k(name, size):
    """A font at scale 1 size `size`, for the picture being drawn."""
    return font(name, size * K)


def hline(d, x0, x1, y, colour):
    """A one-pixel line at scale 1 from (x0, y) to (x1, y), both ends included."""
    d.rectangle((x0 * K, y * K, (x1 + 1) * K - 1, (y + 1) * K - 1), fill=colour)


def vline(d, x, y0, y1, colour):
    d.rectangle((x * K, y0 * K, (x + 1) * K - 1, (y1 + 1) * K - 1), fill=colour)


def outline(d, x0, y0, x1, y1, colour):
    """A one-pixel rectangle outline at scale 1, corners included."""
    hline(d, x0, x1, y0, colour)
    hline(d, x0, x1, y1, colour)
    vline(d, x0, y0, y1, colour)
    vline(d, x1, y0, y1, colour)


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def vertical_gradient(size, top, bottom):
    w, h = size
    g = Image.new("RGB", size)
    d = ImageDraw.Draw(g)
    for y in range(h):
        d.line([(0, y), (w, y)], fill=lerp(top, bottom, y / max(1, h - 1)))
    return g


def rounded_mask(size, box, radius):
    m = Image.new("L", size, 0)
    ImageDraw.Draw(m).rounded_rectangle(box, radius=radius, fill=255)
    return m


def centred_text(draw, centre, text, fnt, fill):
    x0, y0, x1, y1 = draw.textbbox((0, 0), text, font=fnt)
    cx, cy = centre
    draw.text((cx - (x1 - x0) / 2 - x0, cy - (y1 - y0) / 2 - y0), text, font=fnt, fill=fill)


# ---------------------------------------------------------------------------------------
# Keys, 35 x 35, 24-bit


def draw_key_face(img, box, radius, bevel=1):
    """A raised key: dark outer edge, light top-left and dark bottom-right bevel, and a
    face that darkens slightly towards the bottom. box and radius are in canvas pixels,
    bevel in final pixels."""
    d = ImageDraw.Draw(img)
    x0, y0, x1, y1 = box
    b = s(bevel)
    d.rounded_rectangle(box, radius=radius, fill=KEY_EDGE)
    d.rounded_rectangle((x0 + b, y0 + b, x1 - 2 * b, y1 - 2 * b), radius=radius - b, fill=KEY_LIGHT)
    d.rounded_rectangle((x0 + 2 * b, y0 + 2 * b, x1 - b, y1 - b), radius=radius - b, fill=KEY_SHADE)
    face = (x0 + 2 * b, y0 + 2 * b, x1 - 2 * b, y1 - 2 * b)
    grad = vertical_gradient((face[2] - face[0], face[3] - face[1]), KEY_TOP, KEY_BOTTOM)
    mask = rounded_mask(grad.size, (0, 0, grad.width - 1, grad.height - 1), radius - 2 * b)
    img.paste(grad, (face[0], face[1]), mask)


def key_base():
    img = canvas(35, 35, PANEL)
    draw_key_face(img, (0, 0, s(35) - 1, s(35) - 1), s(5))
    return img


def legend_key(text):
    img = down(key_base())
    d = ImageDraw.Draw(img)
    size = 10 if len(text) <= 3 else 9 if len(text) == 4 else 8
    fnt = font_k("DejaVuSansCondensed-Bold.ttf" if len(text) > 3 else "DejaVuSans-Bold.ttf", size)
    centred_text(d, k(17, 17), text, fnt, LEGEND)
    return img


def arrow_key(direction):
    img = key_base()
    d = ImageDraw.Draw(img)
    # An upward triangle around the key's centre, turned to the direction wanted.
    pts = [(0, -7.5), (7.5, 4.5), (-7.5, 4.5)]
    turn = {"up": 0, "right": 90, "down": 180, "left": 270}[direction]
    a = math.radians(turn)
    c, sn = math.cos(a), math.sin(a)
    cx, cy = 17, 17.5
    poly = [(s(cx + x * c - y * sn), s(cy + x * sn + y * c)) for x, y in pts]
    d.polygon(poly, fill=LEGEND)
    return down(img)


def soft_key():
    img = key_base()
    d = ImageDraw.Draw(img)
    # A small arrow pointing left, to the screen line the key acts on.
    d.polygon([(s(8), s(17.5)), (s(15), s(12.5)), (s(15), s(22.5))], fill=LEGEND)
    d.rectangle((s(14), s(16.25), s(26), s(18.75)), fill=LEGEND)
    return down(img)


def back_key():
    img = key_base()
    d = ImageDraw.Draw(img)
    # A return arrow: a hook from the upper right down and back to the left.
    w = 2.6  # stroke width
    cx, cy, r = 20.5, 16.5, 5  # centre and radius of the bend, on the stroke's middle
    d.rectangle((s(cx + r - w / 2), s(9), s(cx + r + w / 2), s(cy)), fill=LEGEND)
    ro = r + w / 2
    d.arc((s(cx - ro), s(cy - ro), s(cx + ro), s(cy + ro)), 0, 90, fill=LEGEND, width=s(w))
    d.rectangle((s(13.5), s(cy + r - w / 2), s(cx), s(cy + r + w / 2)), fill=LEGEND)
    d.polygon([(s(7.5), s(cy + r)), (s(14.5), s(cy + r - 5.5)), (s(14.5), s(cy + r + 5.5))],
              fill=LEGEND)
    return down(img)


# ---------------------------------------------------------------------------------------
# Knob, 108 x 108


def draw_knob(img, centre, radius, pointer_deg=-60):
    """A knob seen from the front: knurled rim, a darker skirt, a cap lit from the upper
    left and a white pointer line. Everything in canvas pixels."""
    d = ImageDraw.Draw(img)
    cx, cy = centre
    r = radius
    # Drop shadow on the panel, below right.
    d.ellipse((cx - r + r * 0.05, cy - r + r * 0.07, cx + r + r * 0.05, cy + r + r * 0.07),
              fill=PANEL_DARK)
    d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=(20, 21, 23))
    # Knurl: alternating ridges around the rim.
    teeth = 48
    ri = r * 0.86
    for i in range(teeth):
        a0 = 2 * math.pi * i / teeth
        a1 = 2 * math.pi * (i + 0.5) / teeth
        shade = 0.5 + 0.5 * math.cos(a0 + math.pi * 0.75)  # brighter towards upper left
        col = lerp((48, 50, 54), (118, 121, 128), shade)
        pts = [(cx + ri * math.cos(a0), cy + ri * math.sin(a0)),
               (cx + (r - 1) * math.cos(a0), cy + (r - 1) * math.sin(a0)),
               (cx + (r - 1) * math.cos(a1), cy + (r - 1) * math.sin(a1)),
               (cx + ri * math.cos(a1), cy + ri * math.sin(a1))]
        d.polygon(pts, fill=col)
    # Skirt ring and cap.
    rs = r * 0.84
    d.ellipse((cx - rs, cy - rs, cx + rs, cy + rs), fill=(30, 31, 34))
    rc = r * 0.76
    cap = Image.new("RGB", (int(2 * rc) + 1, int(2 * rc) + 1))
    cd = ImageDraw.Draw(cap)
    # Radial shading with the light from the upper left.
    steps = 40
    for k in range(steps):
        t = k / (steps - 1)
        rr = rc * (1 - t)
        off = rc * 0.22 * t
        cd.ellipse((rc - rr - off, rc - rr - off, rc + rr - off, rc + rr - off),
                   fill=lerp((50, 52, 57), (104, 108, 115), t))
    mask = Image.new("L", cap.size, 0)
    ImageDraw.Draw(mask).ellipse((0, 0, cap.width - 1, cap.height - 1), fill=255)
    img.paste(cap, (int(cx - rc), int(cy - rc)), mask)
    d.ellipse((cx - rc, cy - rc, cx + rc, cy + rc), outline=(24, 25, 28), width=max(1, int(r * 0.03)))
    # Pointer line from near the centre to the cap's edge, with a dimple at its end.
    a = math.radians(pointer_deg - 90)
    p0 = (cx + rc * 0.45 * math.cos(a), cy + rc * 0.45 * math.sin(a))
    p1 = (cx + rc * 0.88 * math.cos(a), cy + rc * 0.88 * math.sin(a))
    d.line([p0, p1], fill=LEGEND, width=max(2, int(r * 0.07)))
    dr = r * 0.035
    d.ellipse((p1[0] - dr, p1[1] - dr, p1[0] + dr, p1[1] + dr), fill=LEGEND)


def plus_minus_marks(d, colour_minus, colour_plus, size=108, big=(False, False)):
    """Small "-" and "+" marks in the lower corners, drawn at final size."""
    def bar(cx, cy, half, thick, colour, vertical=False):
        # The bar's box at scale 1, both ends included, scaled as a whole.
        if vertical:
            box = (cx - thick // 2, cy - half, cx - thick // 2 + thick - 1, cy + half)
        else:
            box = (cx - half, cy - thick // 2, cx + half, cy - thick // 2 + thick - 1)
        d.rectangle((box[0] * K, box[1] * K, (box[2] + 1) * K - 1, (box[3] + 1) * K - 1),
                    fill=colour)

    hm = 5 if big[0] else 3
    hp = 5 if big[1] else 3
    tm = 3 if big[0] else 2
    tp = 3 if big[1] else 2
    bar(9, size - 9, hm, tm, colour_minus)
    bar(size - 10, size - 9, hp, tp, colour_plus)
    bar(size - 10, size - 9, hp, tp, colour_plus, vertical=True)


def knob_picture():
    img = canvas(108, 108, PANEL)
    draw_knob(img, (s(53.5), s(53.5)), s(46.5))
    img = down(img)
    plus_minus_marks(ImageDraw.Draw(img), LEGEND, LEGEND)
    return img


# The 16 colours of the two direction pictures: the panel and knob greys, white, and
# the amber of the highlighted side.
KNOB_PALETTE = [
    PANEL, PANEL_DARK, (20, 21, 23), (30, 31, 34), (44, 46, 50), (56, 58, 63),
    (68, 70, 75), (82, 85, 91), (96, 99, 105), (112, 115, 122), (140, 143, 150),
    (200, 202, 206), LEGEND, (120, 84, 20), (200, 138, 24), AMBER,
]


def to_palette(img, palette):
    """Maps an RGB picture onto a fixed palette (at most 16 colours), no dithering."""
    assert len(palette) <= 16
    pal = Image.new("P", (1, 1))
    flat = [c for rgb in palette for c in rgb]
    pal.putpalette(flat + flat[:3] * (256 - len(palette)))
    q = img.quantize(palette=pal, dither=Image.Dither.NONE if hasattr(Image, "Dither") else 0)
    out = Image.new("P", img.size)
    out.putpalette(flat)  # a short palette: the PNG is written with 4 bits per pixel
    out.putdata(list(q.getdata()))
    return out


def rotation_arrow(d, centre, radius, clockwise, colour, width):
    """An arc around the upper side of the knob with an arrow head at its end."""
    cx, cy = centre
    if clockwise:
        start, end = -150, -40  # degrees, 0 = 3 o'clock, growing clockwise
    else:
        start, end = -140, -30
    d.arc((cx - radius, cy - radius, cx + radius, cy + radius), start, end, fill=colour,
          width=width)
    tip_deg = end + 14 if clockwise else start - 14
    base_deg = end - 2 if clockwise else start + 2
    tip = math.radians(tip_deg)
    base = math.radians(base_deg)
    r_in, r_out = radius - width * 2.2, radius + width * 1.2
    rm = radius - width / 2
    pts = [(cx + rm * math.cos(tip), cy + rm * math.sin(tip)),
           (cx + r_out * math.cos(base), cy + r_out * math.sin(base)),
           (cx + r_in * math.cos(base), cy + r_in * math.sin(base))]
    d.polygon(pts, fill=colour)


def knob_direction_picture(plus):
    img = canvas(108, 108, PANEL)
    draw_knob(img, (s(53.5), s(53.5)), s(40.5), pointer_deg=40 if plus else -40)
    d = ImageDraw.Draw(img)
    rotation_arrow(d, (s(53.5), s(53.5)), s(50), plus, AMBER, s(3.5))
    img = down(img)
    dd = ImageDraw.Draw(img)
    plus_minus_marks(dd, AMBER if not plus else LEGEND_DIM, AMBER if plus else LEGEND_DIM,
                     big=(not plus, plus))
    return to_palette(img, KNOB_PALETTE)


# ---------------------------------------------------------------------------------------
# Bar behind the top row of keys (253 x 68) and plate behind the back key (102 x 49).
# Both are drawn in the window's client area where the keys sit on them; the key
# positions relative to each picture are fixed by the window layout.

BAR_KEYS_X = [12, 60, 108, 156, 204]  # key lefts relative to the bar
BAR_KEYS_Y = 24
BAR_PALETTE = [
    PANEL, PANEL_DARK, ENGRAVE_DARK, ENGRAVE_LIGHT, (60, 62, 67), LEGEND, LEGEND_DIM,
    (120, 123, 130), (96, 99, 105), (150, 153, 160), (190, 192, 196), (212, 212, 212),
    (226, 226, 226), (236, 236, 236), (34, 35, 39), (72, 75, 80),
]


def plate(w, h):
    """A dark panel plate with softly rounded corners on the window's light face."""
    img = canvas(w, h, (236, 236, 236))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((0, 0, s(w) - 1, s(h) - 1), radius=s(6), fill=ENGRAVE_DARK)
    d.rounded_rectangle((s(1), s(1), s(w) - s(1) - 1, s(h) - s(1) - 1), radius=s(5),
                        fill=(60, 62, 67))
    d.rounded_rectangle((s(2), s(2), s(w) - s(1) - 1, s(h) - s(1) - 1), radius=s(5),
                        fill=PANEL)
    return down(img)


def engraved_hline(d, x0, x1, y):
    hline(d, x0, x1, y, ENGRAVE_DARK)
    hline(d, x0, x1, y + 1, ENGRAVE_LIGHT)


def engraved_vline(d, x, y0, y1):
    vline(d, x, y0, y1, ENGRAVE_DARK)
    vline(d, x + 1, y0, y1, ENGRAVE_LIGHT)


def bar_picture():
    img = plate(253, 68)
    d = ImageDraw.Draw(img)
    # A bracket over the five mode keys with the caption "MODE" in its middle, and a
    # slot under each key.
    cap = font_k("DejaVuSansCondensed-Bold.ttf", 9)
    left, right = BAR_KEYS_X[0] + 6, BAR_KEYS_X[-1] + 36 - 7
    y = 12
    # Measured at scale 1, so the bracket has the same gaps at both scales.
    x0, _, x1, _ = d.textbbox((0, 0), "MODE", font=font("DejaVuSansCondensed-Bold.ttf", 9))
    tw = x1 - x0
    mid = (left + right) // 2
    engraved_hline(d, left, mid - tw // 2 - 5, y)
    engraved_hline(d, mid + tw // 2 + 5, right, y)
    engraved_vline(d, left, y, y + 6)
    engraved_vline(d, right, y, y + 6)
    centred_text(d, k(mid + 0.5, y + 1), "MODE", cap, LEGEND_DIM)
    for x in BAR_KEYS_X:
        # A recess one pixel around the key's place, so each key sits in a slot.
        outline(d, x - 1, BAR_KEYS_Y - 1, x + 36, BAR_KEYS_Y + 36, ENGRAVE_DARK)
        hline(d, x - 1, x + 37, BAR_KEYS_Y + 37, ENGRAVE_LIGHT)
        vline(d, x + 37, BAR_KEYS_Y - 1, BAR_KEYS_Y + 37, ENGRAVE_LIGHT)
    return to_palette(img, BAR_PALETTE)


def back_picture():
    img = plate(102, 49)
    d = ImageDraw.Draw(img)
    kx, ky = 10, 6  # the back key's place relative to this picture
    outline(d, kx - 1, ky - 1, kx + 36, ky + 36, ENGRAVE_DARK)
    hline(d, kx - 1, kx + 37, ky + 37, ENGRAVE_LIGHT)
    vline(d, kx + 37, ky - 1, ky + 37, ENGRAVE_LIGHT)
    cap = font_k("DejaVuSansCondensed-Bold.ttf", 10)
    centred_text(d, k(74, 20), "BACK", cap, LEGEND)
    engraved_hline(d, 56, 92, 30)
    return to_palette(img, BAR_PALETTE)


# ---------------------------------------------------------------------------------------
# Program icon, 32 x 32, 16 colours

ICON_PALETTE = [
    (0, 0, 0), (236, 236, 236), (196, 198, 202), (150, 153, 160), (96, 99, 105),
    (60, 62, 67), PANEL, (20, 21, 23), (12, 30, 40), (22, 52, 66), (40, 86, 104),
    (120, 84, 20), (200, 138, 24), AMBER, (255, 226, 150), LEGEND,
]


def icon_picture():
    img = canvas(32, 32, (0, 0, 0))
    d = ImageDraw.Draw(img)
    # A little instrument: light case, dark front, display with a sine, knob and keys.
    d.rounded_rectangle((s(0.5), s(4.5), s(31.5), s(28.5)), radius=s(3), fill=(196, 198, 202))
    d.rounded_rectangle((s(1.5), s(5.5), s(30.5), s(27.5)), radius=s(2.5), fill=PANEL)
    d.rectangle((s(3), s(8), s(19), s(23)), fill=(12, 30, 40))
    pts = []
    for i in range(0, 65):
        x = 3.8 + 14.4 * i / 64
        y = 15.5 - 5.2 * math.sin(2 * math.pi * i / 64 * 1.5)
        pts.append((s(x), s(y)))
    d.line(pts, fill=AMBER, width=s(1.6))
    d.ellipse((s(21), s(8.5), s(29), s(16.5)), fill=(150, 153, 160))
    d.ellipse((s(22.5), s(10), s(27.5), s(15)), fill=(96, 99, 105))
    d.line([(s(25), s(12.5)), (s(26.5), s(9.8))], fill=LEGEND, width=s(1))
    for kx in (21.5, 25.5):
        for ky in (19, 23):
            d.rectangle((s(kx), s(ky), s(kx + 2.5), s(ky + 2)), fill=(150, 153, 160))
    img = down(img)
    # The corners outside the case are black in the palette picture; the icon stays
    # square, as every 16-colour icon without a mask.
    return to_palette(img, ICON_PALETTE)


# ---------------------------------------------------------------------------------------
# About picture, 1133 x 528, 24-bit: the whole instrument front.


def display_traces(d, box):
    """Grid, a sine and a resonance curve on a dark display. box in canvas pixels."""
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    d.rectangle(box, fill=(10, 24, 34))
    grid = (30, 58, 72)
    for i in range(1, 10):
        x = x0 + w * i / 10
        d.line([(x, y0), (x, y1)], fill=grid, width=SS)
    for j in range(1, 8):
        y = y0 + h * j / 8
        d.line([(x0, y), (x1, y)], fill=grid, width=SS)
    d.line([(x0, y0 + h / 2), (x1, y0 + h / 2)], fill=(44, 84, 102), width=SS * 2)
    # Resonance: the magnitude of a driven oscillator around the middle of the sweep.
    res = []
    n = 400
    for i in range(n + 1):
        f = i / n
        q = 0.045
        amp = 1 / math.sqrt(1 + ((f - 0.55) / q) ** 2)
        res.append((x0 + w * f, y1 - h * 0.08 - h * 0.78 * amp))
    d.line(res, fill=(90, 210, 240), width=SS * 3, joint="curve")
    sine = []
    for i in range(n + 1):
        f = i / n
        sine.append((x0 + w * f, y0 + h * 0.5 - h * 0.28 * math.sin(2 * math.pi * f * 2.5)))
    d.line(sine, fill=(255, 200, 60), width=SS * 3, joint="curve")


def about_picture(size=(1133, 528)):
    """The about picture, drawn at 1133 x 528 and shrunk to `size`; the legends are drawn
    at `size` itself, so their letters are hinted for the pixels they land on."""
    W, H = 1133, 528
    fx, fy = size[0] / W, size[1] / H

    def px(x):
        return int(round(x * fx))

    def py(y):
        return int(round(y * fy))

    def fsize(points):
        return int(round(points * fx))
    img = canvas(W, H, (238, 238, 238))
    d = ImageDraw.Draw(img)
    # Case and front panel.
    d.rounded_rectangle(s(26, 30, 1117, 514), radius=s(28), fill=(206, 206, 206))
    d.rounded_rectangle(s(16, 16, 1107, 500), radius=s(28), fill=(188, 190, 194))
    d.rounded_rectangle(s(20, 20, 1103, 496), radius=s(25), fill=(210, 212, 216))
    d.rounded_rectangle(s(40, 40, 1083, 476), radius=s(14), fill=PANEL)
    # Display with its bezel.
    d.rounded_rectangle(s(66, 104, 598, 450), radius=s(8), fill=(14, 15, 17))
    display_traces(d, s(80, 118, 584, 436))
    # Soft keys beside the display and the back key below them.
    for i in range(6):
        y = 104 + i * 60
        draw_key_face(img, s(618, y, 668, y + 50), s(7), 2)
    # Mode keys under an engraved bracket.
    mode_x = [712 + i * 70 for i in range(5)]
    for x in mode_x:
        draw_key_face(img, s(x, 104, x + 54, 158), s(7), 2)
    # Knob and cursor cross.
    knob_c = (790, 300)
    draw_knob(img, s(*knob_c), s(86))
    cross = {"up": (985, 238), "left": (923, 300), "right": (1047, 300), "down": (985, 362)}
    for x, y in cross.values():
        draw_key_face(img, s(x - 25, y - 25, x + 25, y + 25), s(7), 2)
    # Glyphs on the keys, drawn large so they survive the shrink in the about box.
    for name, (cx, cy) in cross.items():
        pts = [(0, -11), (11, 7), (-11, 7)]
        a = math.radians({"up": 0, "right": 90, "down": 180, "left": 270}[name])
        c, sn = math.cos(a), math.sin(a)
        d.polygon([(s(cx + px * c - py * sn), s(cy + px * sn + py * c)) for px, py in pts],
                  fill=LEGEND)
    for i in range(5):
        y = 104 + i * 60 + 25
        d.polygon(s(628, y, 640, y - 8, 640, y + 8), fill=LEGEND)
        d.rectangle(s(639, y - 2, 656, y + 2), fill=LEGEND)
    img = img.resize(size, BOX)
    d = ImageDraw.Draw(img)
    # Legends and captions, at final size.
    cap = font("DejaVuSansCondensed-Bold.ttf", fsize(15))
    centred_text(d, (px(643), py(429)), "BACK", cap, LEGEND)
    for x, text in zip(mode_x, ["LIA", "SPEC", "SCOPE", "MEAS", "SETUP"]):
        fnt = cap if len(text) < 5 else font("DejaVuSansCondensed-Bold.ttf", fsize(13))
        centred_text(d, (px(x + 27), py(131)), text, fnt, LEGEND)
    small = font("DejaVuSansCondensed-Bold.ttf", fsize(14))
    left, right = px(mode_x[0] + 8), px(mode_x[-1] + 46)
    mid = (left + right) // 2
    tw = d.textbbox((0, 0), "MODE", font=small)[2]
    gap = px(10)
    for x0_, x1_ in ((left, mid - tw // 2 - gap), (mid + tw // 2 + gap, right)):
        engraved_hline(d, x0_, x1_, py(80))
    engraved_vline(d, left, py(80), py(92))
    engraved_vline(d, right, py(80), py(92))
    centred_text(d, (mid, py(81)), "MODE", small, LEGEND_DIM)
    marks = font("DejaVuSans-Bold.ttf", fsize(26))
    for dx, mark in ((-84, "\u2013"), (84, "+")):
        d.text((px(knob_c[0] + dx), py(knob_c[1] + 86)), mark, font=marks, fill=LEGEND_DIM,
               anchor="mm")
    title = font("DejaVuSans-Bold.ttf", fsize(46))
    d.text((px(66), py(72)), "Ostrel Remote Control", font=title, fill=LEGEND, anchor="lm")
    sub = font("DejaVuSansCondensed-Bold.ttf", fsize(17))
    d.text((px(68), py(464)), "LOCK-IN AMPLIFIER", font=sub, fill=LEGEND_DIM, anchor="lm")
    return img


# ---------------------------------------------------------------------------------------


def panel_pictures():
    """The pictures drawn at the current scale K, by file name."""
    pictures = {
        "key_ostrel.png": legend_key("LIA"),
        "key_spectra.png": legend_key("SPEC"),
        "key_scope.png": legend_key("SCOPE"),
        "key_measure.png": legend_key("MEAS"),
        "key_setup.png": legend_key("SETUP"),
        "key_back.png": back_key(),
        "key_up.png": arrow_key("up"),
        "key_left.png": arrow_key("left"),
        "key_right.png": arrow_key("right"),
        "key_down.png": arrow_key("down"),
        "knob.png": knob_picture(),
        "knop_plus.png": knob_direction_picture(True),
        "knop_minus.png": knob_direction_picture(False),
        "bar.png": bar_picture(),
        "back.png": back_picture(),
        "icon.png": icon_picture(),
    }
    soft = soft_key()
    for i in range(1, 6):
        pictures["key_soft%d.png" % i] = soft
    return pictures


def main():
    global K
    K = 1
    pictures = panel_pictures()
    # The about box stretches the about picture into 329 x 155, so at a scale factor of 2 it
    # fills 658 x 310 pixels: the @2x picture is drawn at exactly that size, its letters
    # hinted there, instead of being shrunk from the large one.
    pictures["about.png"] = about_picture()
    pictures["about@2x.png"] = about_picture((658, 310))
    K = 2
    for name, img in panel_pictures().items():
        pictures[name[:-len(".png")] + "@2x.png"] = img
    K = 1
    for name, img in sorted(pictures.items()):
        save(img, name)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the sample Clover kitchen tickets as Star line-mode print jobs.

Each .bin file is one whole job as Clover sends it to the print port: the
ticket's commands followed by ETB (0x17, end of job). Run from anywhere:
    python3 samples/make_samples.py
"""
from pathlib import Path

ESC = b"\x1b"
GS = b"\x1d"
ETB = b"\x17"
INIT = ESC + b"@"
BOLD_ON = ESC + b"E"
BOLD_OFF = ESC + b"F"
TALL_ON = ESC + b"h\x01"
TALL_OFF = ESC + b"h\x00"
CUT = ESC + b"d\x03"
RULE = "-" * 32
STARS = "*" * 32

LEFT, CENTRE, RIGHT = 0, 1, 2


def align(n):
    return ESC + GS + b"a" + bytes([n])


def run(alignment, text, style=(b"", b"")):
    """One run of text printed in one alignment."""
    return align(alignment) + style[0] + text.encode("utf-8") + style[1]


def item(line, modifiers=(), notes=()):
    """An item: the item line on the left, modifiers and notes on the right."""
    return (run(LEFT, line + "\n")
            + run(RIGHT, "".join(m + "\n" for m in modifiers))
            + run(RIGHT, "".join(n + "\n" for n in notes))
            + run(CENTRE, RULE + "\n"))


def head(number, label, printed, notes=(), server=None, banner=()):
    out = b"".join(run(CENTRE, line + "\n") for line in banner)
    out += run(CENTRE, "ORDER: " + number + "\n", (BOLD_ON + TALL_ON, TALL_OFF + BOLD_OFF))
    out += run(CENTRE, label + "\n", (BOLD_ON, BOLD_OFF))
    out += run(CENTRE, "Printed: " + printed + "\n")
    if notes:
        out += run(LEFT, "\n" + "".join(n + "\n" for n in notes))
    if server:
        out += run(CENTRE, "Server: " + server + "\n")
    return out + run(CENTRE, RULE + "\n")


def foot(clover_id, reprint=False):
    out = run(CENTRE, "ID: " + clover_id + "\n")
    if reprint:
        out += run(CENTRE, "*** REPRINT ***\n", (BOLD_ON, BOLD_OFF))
    return out + CUT


def job(*parts):
    return INIT + b"".join(parts) + ETB


def dine_in():
    return job(
        head("42", "Dine In", "5-Mar-2024 12:30:15",
             notes=("No peanuts - severe allergy", "Birthday table"), server="Anna"),
        item("2  Burger", ("Extra cheese", "No onion"), ("Well done",)),
        item("1  Caesar Salad", ("Dressing on side",)),
        item("(R) 3  Fries"),
        foot("8QWERTY12345Z"))


def pickup():
    return job(
        head("17", "Pickup", "5-Mar-2024 18:02:41", notes=("Call on arrival",), server="Ben"),
        item("1  Chicken Wrap", ("Add avocado",), ("Cut in half",)),
        item("2  Iced Tea", ("No ice",)),
        foot("K4M2P9X7Q1R3T"))


def reprint():
    return job(
        head("42", "Dine In", "5-Mar-2024 12:41:02", server="Anna"),
        item("2  Burger", ("Extra cheese", "No onion"), ("Well done",)),
        foot("8QWERTY12345Z", reprint=True))


def long_order():
    """A party ticket too tall for one lane: the board cuts it into parts."""
    dishes = [
        ("2  Burger", ("Extra cheese", "No onion"), ("Well done",)),
        ("1  Caesar Salad", ("Dressing on side",), ()),
        ("3  Fries", (), ()),
        ("2  Chicken Wings", ("Hot sauce", "Blue cheese dip"), ()),
        ("1  Margherita Pizza", ("Extra basil",), ("Cut in 8",)),
        ("2  Fish Tacos", ("No cilantro",), ()),
        ("1  Ribeye Steak", ("Medium rare", "Peppercorn sauce"), ("Allergy: dairy",)),
        ("4  Onion Rings", (), ()),
        ("2  Greek Salad", ("No olives",), ()),
        ("1  Mushroom Risotto", ("Add truffle oil",), ()),
        ("2  Club Sandwich", ("No mayo", "Add bacon"), ()),
        ("3  Tomato Soup", (), ("Extra hot",)),
        ("2  Lemonade", ("No ice",), ()),
        ("1  Chocolate Cake", ("Two spoons",), ("Birthday candle",)),
    ]
    return job(
        head("58", "Dine In", "5-Mar-2024 19:15:00", server="Carla"),
        *(item(line, mods, notes) for line, mods, notes in dishes),
        foot("L0NG0RDER58X"))


def void_slip():
    return job(
        head("42", "Dine In", "5-Mar-2024 12:45:30", server="Anna",
             banner=(STARS, "VOID ITEM (1 item)", STARS)),
        item("1  Caesar Salad", ("Dressing on side",)),
        foot("8QWERTY12345Z"))


# 5 x 7 glyphs, one string per row, "#" a black dot.
GLYPHS = {
    " ": ["....."] * 7,
    "1": ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "2": [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    "7": ["#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "G": [".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".###."],
    "I": [".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
}

WIDTH = 576
SCALE = 4
LINE_HEIGHT = 7 * SCALE + 16


def render(lines):
    """Rows of booleans (True black): the lines in scaled glyphs inside a frame."""
    height = 16 + LINE_HEIGHT * len(lines) + 8
    height += -height % 8
    rows = [[False] * WIDTH for _ in range(height)]
    for x in range(WIDTH):
        rows[0][x] = rows[1][x] = rows[height - 1][x] = rows[height - 2][x] = True
    for y in range(height):
        rows[y][0] = rows[y][1] = rows[y][WIDTH - 1] = rows[y][WIDTH - 2] = True
    for n, text in enumerate(lines):
        top = 16 + n * LINE_HEIGHT
        left = 24
        for ch in text:
            for gy, pattern in enumerate(GLYPHS[ch]):
                for gx, dot in enumerate(pattern):
                    if dot != "#":
                        continue
                    for dy in range(SCALE):
                        for dx in range(SCALE):
                            rows[top + gy * SCALE + dy][left + gx * SCALE + dx] = True
            left += 6 * SCALE
    return rows


def bit_image():
    """Bands of 8 dots: ESC K n1 n2 and one byte per column (bit 7 on top),
    each followed by an 8-dot feed (ESC J 8)."""
    rows = render(["ORDER 7", "PICKUP", "1 BURGER", "2 FRIES"])
    out = align(CENTRE)
    for top in range(0, len(rows), 8):
        columns = bytearray()
        for x in range(WIDTH):
            byte = 0
            for k in range(8):
                if rows[top + k][x]:
                    byte |= 0x80 >> k
            columns.append(byte)
        out += ESC + b"K" + bytes([WIDTH % 256, WIDTH // 256]) + bytes(columns) + ESC + b"J\x08"
    return out + CUT + ETB


SAMPLES = {
    "dine_in.bin": dine_in,
    "pickup.bin": pickup,
    "reprint.bin": reprint,
    "long_order.bin": long_order,
    "void_slip.bin": void_slip,
    "bit_image.bin": bit_image,
}


def main():
    folder = Path(__file__).resolve().parent
    for name, make in SAMPLES.items():
        (folder / name).write_bytes(make())
        print("wrote", folder / name)


if __name__ == "__main__":
    main()

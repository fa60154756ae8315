#!/usr/bin/env python3
"""Draws the program's icons as XPM files (16 colours at most).

Run from this folder; the generated .xpm files are committed, so the build
needs no Python. Icon 128 (program, About box): a gold key on a blue tile,
16x16 and 32x32. Icon 130 (tray): the key alone, 16x16.
"""

PALETTE = {
    " ": "None",
    "o": "#202020",  # outline
    "g": "#D8A020",  # gold
    "h": "#F8E070",  # gold highlight
    "d": "#906810",  # gold shade
    "b": "#2858A8",  # tile
    "l": "#5888D0",  # tile highlight
    "n": "#183870",  # tile edge
}


def inside_key(x, y):
    """The key in unit coordinates: a ring, a shaft and two teeth."""
    dx, dy = x - 0.30, y - 0.42
    r2 = dx * dx + dy * dy
    if 0.11 ** 2 <= r2 <= 0.25 ** 2:
        return True
    if 0.46 <= x <= 0.94 and 0.36 <= y <= 0.50:
        return True
    if 0.72 <= x <= 0.80 and 0.50 <= y <= 0.68:
        return True
    if 0.85 <= x <= 0.93 and 0.50 <= y <= 0.62:
        return True
    return False


def coverage(fn, px, py, size, samples=4):
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            x = (px + (sx + 0.5) / samples) / size
            y = (py + (sy + 0.5) / samples) / size
            hits += fn(x, y)
    return hits / (samples * samples)


def draw(size, tile):
    grid = [[" "] * size for _ in range(size)]
    if tile:
        for py in range(size):
            for px in range(size):
                edge = px in (0, size - 1) or py in (0, size - 1)
                corner = (px in (0, size - 1)) and (py in (0, size - 1))
                if corner:
                    continue
                grid[py][px] = "n" if edge else ("l" if py < size // 3 else "b")
    shift = 0.07  # centres the key vertically
    key = [[coverage(inside_key, px, py - size * shift, size) >= 0.45 for px in range(size)]
           for py in range(size)]
    for py in range(size):
        for px in range(size):
            if key[py][px]:
                ky = (py + 0.5) / size - shift
                shade = "h" if ky < 0.40 else ("d" if ky > 0.55 else "g")
                grid[py][px] = shade
    # A dark outline around the key keeps it readable on any tray colour.
    for py in range(size):
        for px in range(size):
            if key[py][px]:
                continue
            near = any(0 <= py + j < size and 0 <= px + i < size and key[py + j][px + i]
                       for j in (-1, 0, 1) for i in (-1, 0, 1) if (i, j) != (0, 0))
            if near:
                grid[py][px] = "o"
    return ["".join(row) for row in grid]


def write_xpm(path, name, rows):
    used = sorted({c for row in rows for c in row})
    lines = [f'"{len(rows[0])} {len(rows)} {len(used)} 1",']
    lines += [f'"{c} c {PALETTE[c]}",' for c in used]
    lines += [f'"{row}",' for row in rows]
    lines[-1] = lines[-1].rstrip(",")
    with open(path, "w") as f:
        f.write("/* XPM */\n")
        f.write(f"static const char* const {name}[] = {{\n")
        f.write("\n".join(lines))
        f.write("\n};\n")


if __name__ == "__main__":
    write_xpm("vtserver_16.xpm", "vtserver_16_xpm", draw(16, tile=True))
    write_xpm("vtserver_32.xpm", "vtserver_32_xpm", draw(32, tile=True))
    write_xpm("tray_16.xpm", "tray_16_xpm", draw(16, tile=False))

#!/usr/bin/env python3
"""Draws a terminal's screen, as `tmux capture-pane -e -p` gives it, as an SVG picture.

  term_svg.py TITLE <screen.txt >picture.svg
Colours and bold of SGR sequences are kept; other escape sequences are left out.
"""
import html
import re
import sys

COLOURS = {30: "#2e3436", 31: "#cc3333", 32: "#2e9e44", 33: "#c4a000", 34: "#3465a4",
           35: "#75507b", 36: "#06989a", 37: "#d3d7cf", 90: "#555753", 91: "#ef2929",
           92: "#4cd964", 93: "#fce94f", 94: "#729fcf", 95: "#ad7fa8", 96: "#34e2e2", 97: "#eeeeec"}
FOREGROUND, BACKGROUND = "#e8e8e8", "#1e1f22"
CELL_W, CELL_H = 8.4, 17


def Spans(line):
    """(text, colour, background, bold) pieces of one line."""
    colour, background, bold = FOREGROUND, None, False
    pieces = []
    for part in re.split(r"(\x1b\[[0-9;]*[A-Za-z])", line):
        sgr = re.fullmatch(r"\x1b\[([0-9;]*)m", part)
        if sgr:
            codes = [int(c) for c in sgr.group(1).split(";") if c] or [0]
            for code in codes:
                if code == 0:
                    colour, background, bold = FOREGROUND, None, False
                elif code == 1:
                    bold = True
                elif code == 22:
                    bold = False
                elif code == 39:
                    colour = FOREGROUND
                elif code == 49:
                    background = None
                elif code in COLOURS:
                    colour = COLOURS[code]
                elif code - 10 in COLOURS:
                    background = COLOURS[code - 10]
        elif not part.startswith("\x1b") and part:
            pieces.append((part, colour, background, bold))
    return pieces


def main():
    title = sys.argv[1] if len(sys.argv) > 1 else "terminal"
    lines = sys.stdin.read().rstrip("\n").split("\n")
    while lines and not re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", lines[-1]).strip():
        lines.pop()
    columns = max([len(re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", l)) for l in lines] + [40])
    width, height = int(columns * CELL_W + 24), int(len(lines) * CELL_H + 24)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans Mono, monospace" font-size="14">',
           f"<title>{html.escape(title)}</title>",
           f'<rect width="{width}" height="{height}" rx="6" fill="{BACKGROUND}"/>']
    for row, line in enumerate(lines):
        x = 0
        y = 12 + row * CELL_H
        for text, colour, background, bold in Spans(line):
            if background:
                out.append(f'<rect x="{12 + x * CELL_W:.1f}" y="{y}" width="{len(text) * CELL_W:.1f}" '
                           f'height="{CELL_H}" fill="{background}"/>')
            if text.strip():
                weight = ' font-weight="bold"' if bold else ""
                out.append(f'<text x="{12 + x * CELL_W:.1f}" y="{y + 13}" fill="{colour}"{weight} '
                           f'xml:space="preserve" textLength="{len(text) * CELL_W:.1f}">{html.escape(text)}</text>')
            x += len(text)
    out.append("</svg>")
    print("\n".join(out))


if __name__ == "__main__":
    main()

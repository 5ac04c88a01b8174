#!/usr/bin/env python3
"""Draws the README's before/after picture of a recording and its cleaned copy.

    doc/make_waveform.py --tool PCMTIDY [--check] RECORDING SVG

Runs PCMTIDY on RECORDING in a temporary directory, then draws both files as
SVG: the envelope of each channel over time, the copy placed where its audio
lies in the original, the part that was cut shaded, the recording's peak and
the copy's 30146 marked, each channel in a lane of its own. With --check it compares the drawing with SVG and
fails if they differ, instead of writing it. Only the standard library.
"""

import argparse
import os
import shlex
import subprocess
import sys
import tempfile
import wave
from array import array

WIDTH, PANEL, MARGIN, TOP = 720, 150, 56, 28
COLUMNS = 330
FULL = 32768
COLOURS = ("#2b6cb0", "#c05621")  # left, right


def samples(path):
    """(rate, left, right) of a 16-bit stereo WAV file."""
    with wave.open(path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth()) != (2, 2):
            sys.exit(f"{path}: not 16-bit stereo")
        data = array("h", w.readframes(w.getnframes()))
        if sys.byteorder != "little":
            data.byteswap()
        return w.getframerate(), data[0::2], data[1::2]


def first_sounding(left, right):
    for i, (a, b) in enumerate(zip(left, right)):
        if abs(a) > 2 or abs(b) > 2:
            return i
    return len(left)


def envelope(channel, offset, total):
    """Per column of the whole time axis: (column, low, high) where `channel`,
    placed at frame `offset`, has samples."""
    out = []
    for c in range(COLUMNS):
        lo_frame = c * total // COLUMNS - offset
        hi_frame = (c + 1) * total // COLUMNS - offset
        part = channel[max(lo_frame, 0):max(hi_frame, 0)]
        if len(part):
            out.append((c, min(part), max(part)))
    return out


def x_of(column):
    return MARGIN + column * (WIDTH - MARGIN - 12) / COLUMNS


LANE = PANEL / 2  # each channel has its own lane, full scale from top to bottom


def y_of(value, lane_top):
    return lane_top + LANE / 2 - value * (LANE / 2 - 2) / FULL


def panel(title, top, channels, offset, total, mark, shade=None):
    right_edge = WIDTH - 12
    parts = [f'<text x="{MARGIN}" y="{top - 8}" class="title">{title}</text>',
             f'<rect x="{MARGIN}" y="{top}" width="{right_edge - MARGIN}" height="{PANEL}" class="frame"/>']
    for a, b in shade or []:
        x0, x1 = x_of(a * COLUMNS / total), x_of(b * COLUMNS / total)
        parts.append(f'<rect x="{x0:.1f}" y="{top}" width="{x1 - x0:.1f}" height="{PANEL}" class="cut"/>')
    parts.append(f'<line x1="{MARGIN}" y1="{top + LANE}" x2="{right_edge}" y2="{top + LANE}" class="frame"/>')
    for lane, (name, colour, channel) in enumerate(zip(("left", "right"), COLOURS, channels)):
        lane_top = top + lane * LANE
        env = envelope(channel, offset, total)
        if env:
            upper = " ".join(f"{x_of(c) + 0.5:.1f},{y_of(hi, lane_top):.1f}" for c, _, hi in env)
            lower = " ".join(f"{x_of(c) + 0.5:.1f},{y_of(lo, lane_top):.1f}" for c, lo, _ in reversed(env))
            parts.append(f'<polygon points="{upper} {lower}" fill="{colour}" stroke="none"/>')
        for v in (mark, -mark - 1):
            y = y_of(v, lane_top)
            parts.append(f'<line x1="{MARGIN}" y1="{y:.1f}" x2="{right_edge}" y2="{y:.1f}" class="mark"/>')
        parts.append(f'<text x="{MARGIN - 4}" y="{y_of(mark, lane_top) + 4:.1f}" class="label">{mark}</text>')
        parts.append(f'<text x="{MARGIN - 4}" y="{lane_top + LANE - 6:.1f}" class="label">{name}</text>')
    return parts


def draw(rate, before, after):
    _, left, right = before
    _, kept_left, kept_right = after
    total = len(left)
    start = first_sounding(left, right)
    end = start + len(kept_left)
    if end > total:
        sys.exit("the copy is longer than the recording")
    peak = max(max(map(abs, left)), max(map(abs, right)))
    height = TOP + 2 * PANEL + 70
    seconds = total / rate
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
           f'viewBox="0 0 {WIDTH} {height}" font-family="sans-serif" font-size="11">',
           "<style>.frame{fill:#fff;stroke:#999}.cut{fill:#ddd}.mark{stroke:#333;stroke-dasharray:4 3}"
           ".title{font-size:12px;font-weight:bold}.label{text-anchor:end}</style>",
           f'<rect width="{WIDTH}" height="{height}" fill="#fafafa"/>']
    out += panel(f"before: {seconds:.2f} s, loudest sample {peak}; the shaded parts are cut",
                 TOP, (left, right), 0, total, peak, shade=[(0, start), (end, total)])
    out += panel(f"after: {len(kept_left) / rate:.2f} s, raised so that the loudest sample is 30146",
                 TOP + PANEL + 38, (kept_left, kept_right), start, total, 30146)
    axis = TOP + 2 * PANEL + 56
    step = 0.5 if seconds <= 5 else 1.0
    t = 0.0
    while t <= seconds + 1e-9:
        x = x_of(t * rate * COLUMNS / total)
        out.append(f'<text x="{x:.1f}" y="{axis}" text-anchor="middle">{t:g} s</text>')
        t += step
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True, help="the pcmtidy command line")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("recording")
    parser.add_argument("svg")
    args = parser.parse_args()

    recording = os.path.abspath(args.recording)
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(shlex.split(args.tool) + [recording], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        copy = os.path.join(work, os.path.basename(recording) + ".wav")
        rate, *before = samples(recording)
        _, *after = samples(copy)
    svg = draw(rate, (rate, *before), (rate, *after))
    if args.check:
        with open(args.svg, encoding="utf-8") as f:
            if f.read() != svg:
                sys.exit(f"{args.svg} is out of date: run {' '.join(sys.argv).replace(' --check', '')}")
        return
    with open(args.svg, "w", encoding="utf-8", newline="\n") as f:
        f.write(svg)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: small valid recordings and broken headers."""
import os
import struct
import sys

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wav_files import PCM_GUID, chunk, fmt_body, frames, rf64, riff  # noqa: E402
from wav_files import header as full_header  # noqa: E402


def header(size, rate=8000, **fields):
    return full_header(size, rate=rate, **fields)


def fmt(extra=b"", tag=1, bits=16, rate=8000):
    return chunk(b"fmt ", fmt_body(rate, tag, 2, bits, extra))


EXTENSIBLE = struct.pack("<HHI", 22, 16, 3) + PCM_GUID


loud = frames([0, 0, 1, -2, 30000, -31000, 5, 5, -32768, 7, 0, 0, 2, 2])
quiet = frames([0, 0, 0, 0, 1200, -900, 3, 0, -1500, 1499, 0, 1, 0, 0])
click = frames([0, 0] * 20 + [900, 900] + [0, 0] * 30 + [2000, -2000] * 4 + [0, 0] * 3)
seeds = {
    "loud-with-silence": header(len(loud)) + loud,
    "quiet-with-silence": header(len(quiet)) + quiet,
    "click-before-gap": header(len(click), rate=10) + click,
    "loud-no-silence": header(8) + frames([30000, -30000, -29000, 29000]),
    "all-silent": header(16) + frames([0, 1, -2, 2, 0, 0, 1, 1]),
    "header-only": header(0),
    "odd-tail": header(7) + frames([9000, -9000]) + b"\x01\x80\x7f",
    "not-riff": header(4, riff=b"RIFX") + frames([1, 2]),
    "not-wave": header(4, wave_fmt=b"AVI fmt ") + frames([1, 2]),
    "float": header(8, fmt=3) + b"\0" * 8,
    "mono-8bit": header(4, channels=1, bits=8) + b"\x80\x81\x82\x83",
    "stereo-8bit": header(4, bits=8) + b"\x80\x81\x82\x83",
    "rate-zero": header(4, rate=0) + frames([100, 100]),
    "short": header(0)[:43],
    "list-before-data": riff(fmt(), chunk(b"LIST", b"INFOISFT\x0e\0\0\0Lavf60.16.100\0"),
                             chunk(b"data", quiet)),
    "bext-then-list": riff(chunk(b"bext", bytes(602)), fmt(), chunk(b"LIST", b"INFO"), chunk(b"data", loud)),
    "junk-first": riff(chunk(b"JUNK", bytes(28)), fmt(), chunk(b"data", quiet)),
    "fmt-18": riff(fmt(b"\0\0"), chunk(b"data", loud)),
    "extensible": riff(fmt(EXTENSIBLE, tag=0xFFFE), chunk(b"data", quiet)),
    "extensible-float": riff(fmt(EXTENSIBLE[:8] + b"\x03" + EXTENSIBLE[9:], tag=0xFFFE), chunk(b"data", quiet)),
    "trailing-list": header(len(loud)) + loud + chunk(b"LIST", b"INFOICMT\x05\0\0\0note\0"),
    "odd-data-then-list": riff(fmt(), chunk(b"data", quiet + b"\x01"), chunk(b"LIST", b"INFO")),
    "stale-size": header(8) + loud,
    "rf64": rf64(fmt(), chunk(b"data", quiet, 0xFFFFFFFF), data_size=len(quiet)),
    "bw64-list-around-data": rf64(fmt(), chunk(b"LIST", b"INFO"), chunk(b"data", loud, 0xFFFFFFFF),
                                  chunk(b"LIST", b"INFO"), data_size=len(loud), form=b"BW64"),
    "rf64-own-data-size": rf64(fmt(), chunk(b"data", loud), data_size=len(loud) + 100),
    "walk-fails-wavefmt": header(4)[:16] + struct.pack("<I", 4000) + header(4)[20:] + loud,
}
os.makedirs(HERE, exist_ok=True)
for name, content in seeds.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(content)

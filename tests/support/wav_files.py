"""The tests' own WAV writer, independent of the program: canonical headers,
RIFF chunks in any layout, and 16-bit frames. Shared by the end-to-end suite
and the fuzzer's seed corpus."""

import array
import struct
import sys


def fmt_body(rate=44100, fmt=1, channels=2, bits=16, extra=b""):
    """The body of a format chunk: 16 bytes of plain PCM fields, then `extra`."""
    return struct.pack("<HHIIHH", fmt, channels, rate, (rate * channels * bits // 8) & 0xFFFFFFFF,
                       channels * bits // 8, bits) + extra


def header(data_size, rate=44100, fmt=1, channels=2, bits=16, fmt_size=16,
           riff=b"RIFF", wave_fmt=b"WAVEfmt ", data_tag=b"data"):
    """A 44-byte header with these fields, whatever they say."""
    return (riff + struct.pack("<I", (data_size + 36) & 0xFFFFFFFF) + wave_fmt +
            struct.pack("<I", fmt_size) + fmt_body(rate, fmt, channels, bits) +
            data_tag + struct.pack("<I", data_size & 0xFFFFFFFF))


PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")
FLOAT_GUID = bytes.fromhex("0300000000001000800000aa00389b71")


def extensible_body(rate=44100, channels=2, bits=16, guid=PCM_GUID):
    """A 40-byte WAVE_FORMAT_EXTENSIBLE format body."""
    return fmt_body(rate, 0xFFFE, channels, bits) + struct.pack("<HHI", 22, bits, 3) + guid


def chunk(tag, body, size=None):
    """A RIFF chunk: id, size (the body's unless given), body, pad byte after an odd body."""
    size = len(body) if size is None else size
    return tag + struct.pack("<I", size) + body + (b"\0" if len(body) % 2 else b"")


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def rf64(*chunks, data_size, form=b"RF64", ds64_size=28):
    """An RF64 (or BW64) file: `form`, 0xFFFFFFFF, "WAVE", a ds64 chunk
    declaring the RIFF size and `data_size` (the sample count follows, then
    an empty table; of 24 bytes, the least a ds64 chunk holds, without the
    table's count), then the chunks."""
    rest = b"".join(chunks)
    riff_size = 4 + 8 + ds64_size + len(rest)
    ds64 = struct.pack("<QQQI", riff_size, data_size, data_size // 4, 0)[:ds64_size]
    return form + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + chunk(b"ds64", ds64) + rest


def frames(samples):
    """Little-endian 16-bit samples, left and right interleaved."""
    a = array.array("h", samples)
    if sys.byteorder != "little":
        a.byteswap()
    return a.tobytes()

"""Recordings of hours: a kept part of 2 GiB and more, and an input just
under 4 GiB, written in full whole and streamed, loud and quiet. The inputs
are sparse (silence inside the kept part is kept, so only their ends hold
sound and take room); the copies are real, and read back to compare."""

import os
import shutil
import unittest

from harness import (BLOCK_SIZE, Case, header, LOUD, MIB, normalised, NO_VM_LIMIT, QUIET, SANITIZED,
                     setUpModule, silence, sound, WINDOWS)  # noqa: F401

GIB = 1024 * MIB


def write_sparse(path, data_size, head, tail, lead=40):
    """A WAV file of `data_size` bytes of sample data: `lead` bytes of
    silence, `head`, silence (a hole, taking no room), `tail`, then 40 bytes
    of silence and whatever is left over of a frame."""
    with open(path, "wb") as f:
        f.write(header(data_size) + bytes(lead) + head)
        f.seek(44 + data_size - 40 - len(tail) - data_size % 4)
        f.write(tail + bytes(40 + data_size % 4))
        f.truncate(44 + data_size)


@unittest.skipIf(SANITIZED, "gigabytes through the sanitizer build take minutes; the plain build runs these")
class LargeFiles(Case):

    def setUp(self):
        super().setUp()
        if shutil.disk_usage(self.dir).free < 6 * GIB:
            self.skipTest("needs 6 GiB free on the disk for the copies")

    def assertCopy(self, path, head, middle, tail):
        """The copy at `path` is the header for its data, `head`, `middle`
        zero bytes, then `tail`: read back in full."""
        size = len(head) + middle + len(tail)
        self.assertEqual(os.path.getsize(path), 44 + size)
        zeros = bytes(BLOCK_SIZE)
        with open(path, "rb") as f:
            self.assertEqual(f.read(44 + len(head)), header(size) + head)
            left = middle
            while left > 0:
                piece = f.read(min(left, BLOCK_SIZE))
                self.assertEqual(len(piece), min(left, BLOCK_SIZE))
                self.assertTrue(piece == zeros[:len(piece)], f"bytes in the silence {middle - left} in")
                left -= len(piece)
            self.assertEqual(f.read(), tail)

    def clean(self, data_size, peak, streamed):
        head, tail = sound(4096, peak), sound(2048, peak)
        write_sparse(self.path("in.wav"), data_size, head, tail)
        vm_limit = self.streaming_limit() if streamed else None
        result = self.run_tool("in.wav", vm_limit=vm_limit, timeout=600)
        reading = "  reading.." if streamed else "  reading whole.."
        fragments = reading + ("  not normalize; " if peak >= 27852 else "")
        if streamed:
            fragments += "  reading.."
        self.assertEqual((result.stdout, result.stderr, result.code),
                         (fragments + "  wrote 'in.wav.wav'\n", "", 0))
        middle = data_size - 40 - len(head) - len(tail) - 40 - data_size % 4
        if peak < 27852:
            head, tail = normalised(head, peak), normalised(tail, peak)
        self.assertCopy(self.path("in.wav.wav"), head, middle, tail)
        os.remove(self.path("in.wav.wav"))

    def test_a_kept_part_of_more_than_2_gib(self):
        for level, peak in (("loud", LOUD), ("quiet", QUIET)):
            for streamed in (False, True):
                with self.subTest(level=level, streamed=streamed):
                    if streamed and (WINDOWS or NO_VM_LIMIT):
                        self.skipTest("only a memory limit forces streaming, and only natively")
                    self.clean(2 * GIB + MIB, peak, streamed)

    def test_an_input_just_under_4_gib(self):
        self.clean(4 * GIB - 1 - 44, LOUD, False)

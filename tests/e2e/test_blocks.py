"""Large files: blocks, reading modes, threads and memory limits."""

import os
import unittest

from harness import (BLOCK_SIZE, Case, chunk, FMT, frames, JUNK, LIST_26, LIST_56, LOUD, MIB,
                     need_seccomp, NO_VM_LIMIT, normalised, QUIET, refuse_file_mappings, rf64, riff,
                     samples_of, setUpModule, silence, sound, wav, WINDOWS)


class BlocksAndModes(Case):
    """Files of more than one block, read whole and streamed."""

    PIECE = 4096  # frames of sound repeated to make up a big body

    def big_data(self, blocks, extra, peak):
        """Sample data of `blocks` blocks plus `extra` bytes (a multiple of 4):
        1000 silent frames, sound, 1000 silent frames."""
        size = blocks * BLOCK_SIZE + extra
        piece = sound(self.PIECE, peak)
        body_size = size - 8000
        body = piece * (body_size // len(piece)) + sound((body_size % len(piece)) // 4, peak)
        return silence(1000) + body + silence(1000), body

    def quiet_copy(self, body):
        """The copy of a quiet big_data body, normalised piece by piece."""
        piece = 4 * self.PIECE
        tail_frames = (len(body) % piece) // 4
        return wav(normalised(sound(self.PIECE, QUIET), QUIET) * (len(body) // piece) +
                   normalised(sound(tail_frames, QUIET), QUIET))

    def check_both_modes(self, file, expected, fragments_whole, fragments_streamed):
        """The copy, read whole and then streamed, is `expected` both times."""
        self.put("big.wav", file)
        self.assertWritten(self.run_tool("big.wav"), "big.wav.wav", expected, fragments_whole)
        with self.subTest("streamed"):
            limit = self.streaming_limit()
            self.assertGreater(len(file), limit - self.base_vm())
            os.remove(self.path("big.wav.wav"))
            self.assertWritten(self.run_tool("big.wav", vm_limit=limit), "big.wav.wav", expected,
                               fragments_streamed)

    def test_loud_file_of_several_blocks(self):
        data, body = self.big_data(2, 12, LOUD)
        self.check_both_modes(wav(data), wav(body), "  reading whole..  not normalize; ",
                              "  reading..  not normalize;   reading..")

    def test_loud_file_whose_sound_ends_blocks_before_its_end(self):
        """Loud sound that stops blocks before the end: the end of what is
        kept is found however many silent blocks follow, and wherever in its
        block the last sound lies."""
        piece = sound(self.PIECE, LOUD)
        for name, body_bytes, silent_frames, orphan in (
                ("in the first block, two silent blocks after", 4 * MIB, BLOCK_SIZE // 2, b"\x00\x80"),
                ("one frame into the second block", BLOCK_SIZE - 4000 + 4, BLOCK_SIZE // 4 + 10, b""),
                ("at the very end of the second block", 2 * BLOCK_SIZE - 4000, BLOCK_SIZE // 4, b"\x05")):
            with self.subTest(name):
                rest = body_bytes % len(piece) // 4
                body = piece * (body_bytes // len(piece)) + (sound(rest, LOUD) if rest else b"")
                data = silence(1000) + body + silence(silent_frames) + orphan
                self.check_both_modes(wav(data), wav(body), "  reading whole..  not normalize; ",
                                      "  reading..  not normalize;   reading..")

    def test_quiet_file_of_two_blocks_and_one_byte(self):
        data, body = self.big_data(2, 0, QUIET)
        # One byte more than two blocks: it arrives as a block of its own.
        self.check_both_modes(wav(data + b"\x05"), self.quiet_copy(body), "  reading whole..",
                              "  reading..  reading..")

    def test_kept_range_that_starts_past_the_first_block(self):
        lead = silence(BLOCK_SIZE // 4 + 100)
        body = sound(4096, LOUD) * 300
        self.check_both_modes(wav(lead + body + silence(10)), wav(body),
                              "  reading whole..  not normalize; ",
                              "  reading..  not normalize;   reading..")

    def test_chunks_around_the_audio_in_both_modes(self):
        data, body = self.big_data(1, 2 * MIB, QUIET)
        expected = self.quiet_copy(body)
        for name, file in (("LIST before data", riff(FMT, LIST_26, chunk(b"data", data))),
                           ("JUNK first, LIST after", riff(JUNK, FMT, chunk(b"data", data), LIST_56)),
                           ("RF64", rf64(FMT, LIST_26, chunk(b"data", data, 0xFFFFFFFF), data_size=len(data)))):
            with self.subTest(name):
                self.check_both_modes(file, expected, "  reading whole..", "  reading..  reading..")

    def test_one_thread_searches_all_of_a_block_for_the_peak(self):
        """A block large enough to share its peak search (8 MiB: helpers start
        from 5 MiB on): on one thread the calling thread searches the helpers'
        shares too."""
        frames_ = [1000, 1000] * (2 * 1024 * 1024)
        frames_[2 * 3 * 1024 * 512:2 * 3 * 1024 * 512 + 2] = [20000, 20000]  # three quarters in
        body = frames(frames_)
        self.put("in.wav", wav(body))
        copy = wav(normalised(body, 20000))
        self.assertEqual(samples_of(copy[44:48]).tolist(), [1507, 1507])
        for env in ({}, {"PCMTIDY_THREADS": "1"}):
            with self.subTest(env=env):
                self.assertWritten(self.run_tool("in.wav", env=env), "in.wav.wav", copy)

    def test_one_thread_gives_the_same_bytes(self):
        """PCMTIDY_THREADS=1 turns the helper threads off; nothing else changes."""
        quiet, quiet_body = self.big_data(0, 6 * MIB + 12, QUIET)
        loud, loud_body = self.big_data(0, 6 * MIB + 12, LOUD)
        for name, file, fragments in (("quiet", wav(quiet), "  reading whole.."),
                                      ("loud", wav(loud), "  reading whole..  not normalize; ")):
            with self.subTest(name):
                self.put("in.wav", file)
                self.assertEqual(self.run_tool("in.wav").code, 0)
                with_helpers = self.get("in.wav.wav")
                os.remove(self.path("in.wav.wav"))
                self.assertWritten(self.run_tool("in.wav", env={"PCMTIDY_THREADS": "1"}), "in.wav.wav",
                                   with_helpers, fragments)
        self.assertEqual(with_helpers, wav(loud_body))

    def test_a_file_that_cannot_be_mapped_streams_through_one_block_of_memory(self):
        """Where no file can be mapped and the address space has no room for
        the whole file, each block is read into one buffer of a block's size:
        a copy under every limit from 60 MiB up, never "unable to allocate
        memory"; the chunk after the audio, with less than one read's worth
        of the file left, is read as well."""
        self.streaming_limit()
        need_seccomp(self)
        data, _ = self.big_data(7, 8 * MIB, QUIET)  # 120 MiB
        self.put("in.wav", riff(FMT, chunk(b"data", data), chunk(b"LIST", b"INFO" + bytes(2996))))
        self.assertEqual(self.run_tool("in.wav").code, 0)
        expected = self.get("in.wav.wav")
        os.remove(self.path("in.wav.wav"))
        for limit in (60, 75, 90, 105, 119):
            with self.subTest(limit_mib=limit):
                self.assertWritten(self.run_tool("in.wav", vm_limit=limit * MIB, preexec=refuse_file_mappings()),
                                   "in.wav.wav", expected, "  reading..  reading..")
                os.remove(self.path("in.wav.wav"))

    @unittest.skipIf(WINDOWS or NO_VM_LIMIT, "needs a virtual-memory limit")
    def test_every_memory_limit_that_can_work_gives_the_copy(self):
        """Whatever the limit lets it have (a mapping, helper threads, pieces,
        a block buffer), the run makes the same copy; it says it is out of
        memory only below the least that streaming needs, never above it."""
        for name, extra_bytes, limits in (
                # A file smaller than a block streams through a buffer of its own size.
                ("4 MiB", 4 * MIB, range(0, 40 * MIB, MIB // 4)),
                # The file can be mapped, but the pieces and threads beside it hardly fit.
                ("20 MiB", 20 * MIB, range(12 * MIB, 44 * MIB, MIB // 4))):
            with self.subTest(name):
                data, _ = self.big_data(0, extra_bytes, QUIET)
                self.put("in.wav", wav(data))
                self.assertEqual(self.run_tool("in.wav").code, 0)
                expected = self.get("in.wav.wav")
                os.remove(self.path("in.wav.wav"))
                outcomes = []
                for extra in limits:
                    result = self.run_tool("in.wav", vm_limit=self.base_vm() + extra)
                    if result.code == 0:
                        self.assertIn(result.stdout, ("  reading whole..  wrote 'in.wav.wav'\n",
                                                      "  reading..  reading..  wrote 'in.wav.wav'\n"))
                        self.assertEqual(self.get("in.wav.wav"), expected, f"limit base + {extra}")
                        os.remove(self.path("in.wav.wav"))
                        outcomes.append(result.stdout.split("  wrote")[0])
                    else:
                        self.assertEqual((result.stderr, result.code),
                                         ("pcmtidy: unable to allocate memory\n", 1), f"limit base + {extra}")
                        self.assertNotIn("  reading..", outcomes, f"out of memory at base + {extra}")
                        self.assertNotIn("  reading whole..", outcomes, f"out of memory at base + {extra}")
                        outcomes.append("out of memory")
                    self.assertEqual(self.files(), ["in.wav"])
                # The sweep crossed from too little memory to the mapped file.
                self.assertEqual(outcomes[0], "out of memory")
                self.assertIn("  reading whole..", outcomes)

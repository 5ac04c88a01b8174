"""Which files are refused by their header, and the layouts every tool writes."""

from harness import (BEXT, Case, chunk, extensible_body, FLOAT_GUID, FMT, fmt_body, header, JUNK, LIST_26,
                     LIST_56, LOUD, normalised, QUIET, rf64, riff, setUpModule, silence, sound, wav)


class HeaderRefusals(Case):
    def test_refusals_in_order_tag_format_channels_bits(self):
        data = sound(50, LOUD)
        cases = [
            ("not RIFF", wav(data, riff=b"RIFX"), "'in.wav' is not an WAV file!"),
            ("not WAVE", wav(data, wave_fmt=b"AVI fmt "), "'in.wav' is not an WAV file!"),
            ("rate 0", wav(data, rate=0), "'in.wav' is not an WAV file!"),
            ("float", wav(data, fmt=3), "not support compressed format"),
            ("mono float", wav(data, fmt=3, channels=1), "not support compressed format"),
            ("mono 8-bit", wav(data, channels=1, bits=8), "support stereo only"),
            ("8-bit stereo", wav(data, bits=8), "support 16bit only"),
            ("24-bit stereo", wav(data, bits=24), "support 16bit only"),
            ("rate 0x40000000", wav(data, rate=0x40000000), "'in.wav' is not an WAV file!"),
            ("no data chunk, no WAVEfmt at 8", riff(JUNK, FMT, LIST_26), "'in.wav' is not an WAV file!"),
            ("RF64 without ds64", b"RF64" + riff(FMT, chunk(b"data", data))[4:], "'in.wav' is not an WAV file!"),
            ("RF64 without a data chunk", rf64(FMT, LIST_26, data_size=len(data)), "'in.wav' is not an WAV file!"),
            ("RF64 float", rf64(chunk(b"fmt ", fmt_body(fmt=3)), chunk(b"data", data, 0xFFFFFFFF),
                                data_size=len(data)), "not support compressed format"),
            ("extensible float", riff(chunk(b"fmt ", extensible_body(guid=FLOAT_GUID)), chunk(b"data", data)),
             "not support compressed format"),
            ("extensible 24-bit", riff(chunk(b"fmt ", extensible_body(bits=24)), chunk(b"data", data)),
             "support 16bit only"),
        ]
        for name, file, message in cases:
            with self.subTest(name):
                self.put("in.wav", file)
                self.assertRefusedLeavingNothing(self.run_tool("in.wav"), message)

    def test_files_shorter_than_a_header_are_refused_before_reading(self):
        for size in (0, 1, 43):
            with self.subTest(size=size):
                self.put("in.wav", wav(b"")[:size])
                self.assertRefusedLeavingNothing(self.run_tool("in.wav"), "'in.wav' is not an WAV file!", "")


class Layouts(Case):
    """Files laid out as recorders, editors and converters write them: each
    holds the same audio and must give the copy of the canonical file."""

    KEPT = sound(3000, QUIET)
    AUDIO = silence(100) + KEPT + silence(80, 1)
    COPY = wav(normalised(KEPT, QUIET))

    def layouts(self, audio):
        """(name, file, whether the file's audio is `audio` exactly): one
        layout adds a stray byte, a partial frame that the copy drops."""
        return [
            ("LIST of 26 before data", riff(FMT, LIST_26, chunk(b"data", audio)), True),
            ("LIST of 56 before data", riff(FMT, LIST_56, chunk(b"data", audio)), True),
            ("bext and LIST before data", riff(BEXT, FMT, LIST_26, chunk(b"data", audio)), True),
            ("JUNK before fmt", riff(JUNK, FMT, chunk(b"data", audio)), True),
            ("18-byte fmt", riff(chunk(b"fmt ", fmt_body(extra=b"\0\0")), chunk(b"data", audio)), True),
            ("extensible PCM", riff(chunk(b"fmt ", extensible_body()), chunk(b"data", audio)), True),
            ("LIST after data", riff(FMT, chunk(b"data", audio), LIST_26), True),
            ("LIST after an odd-sized data chunk", riff(FMT, chunk(b"data", audio + b"\x07"), LIST_26),
             False),
            ("data size 0, nothing after", header(0) + audio, True),
            ("data size 0xFFFFFFFF, nothing after", header(0xFFFFFFFF) + audio, True),
            ("stale smaller data size", header(len(audio) // 2) + audio, True),
            ("RF64, the data size in ds64", rf64(FMT, chunk(b"data", audio, 0xFFFFFFFF), data_size=len(audio)),
             True),
            ("BW64 with LIST chunks around the data",
             rf64(FMT, LIST_26, chunk(b"data", audio, 0xFFFFFFFF), LIST_56, data_size=len(audio), form=b"BW64"),
             True),
            ("RF64 with the least ds64 chunk, of 24 bytes",
             rf64(FMT, chunk(b"data", audio, 0xFFFFFFFF), data_size=len(audio), ds64_size=24), True),
            ("RF64 whose data chunk gives its own size",
             rf64(FMT, chunk(b"data", audio), LIST_26, data_size=len(audio) + 4000), True),
        ]

    def test_every_layout_gives_the_canonical_copy(self):
        self.put("canon.wav", wav(self.AUDIO))
        self.assertWritten(self.run_tool("canon.wav"), "canon.wav.wav", self.COPY)
        for name, file, _ in self.layouts(self.AUDIO):
            with self.subTest(name):
                self.put("in.wav", file)
                self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", self.COPY)

    def test_nothing_to_cut_is_judged_on_the_audio_alone(self):
        loud = sound(2000, LOUD)
        for name, file, audio_alone in self.layouts(loud):
            if not audio_alone:
                continue  # the stray byte is cut: there is something to cut
            with self.subTest(name):
                self.put("in.wav", file)
                self.assertRefusedLeavingNothing(self.run_tool("in.wav"),
                                                 "'in.wav' does not need to normalize and remove silence")

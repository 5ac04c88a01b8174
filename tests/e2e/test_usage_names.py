"""How the program is called: its usage text, and the names it reads and writes."""

import os

from harness import (Case, loud_take, setUpModule, USAGE, wav, WINDOWS)


class Usage(Case):
    def test_no_argument_or_a_help_or_version_word_prints_usage(self):
        for args in ([], ["-h"], ["-help"], ["-v"], ["-verbose"], ["-hall.wav"], ["-v", "x.wav"]):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), USAGE, code=1)
                self.assertEqual(self.files(), [])

    def test_any_other_dash_word_is_a_path(self):
        self.assertRun(self.run_tool("-x"), "", "pcmtidy: '-x' does not exist!\n")
        file, kept = loud_take()
        self.put("-x", file)
        self.assertWritten(self.run_tool("-x"), "-x.wav", wav(kept), "  reading whole..  not normalize; ")

    def test_arguments_after_the_first_change_nothing(self):
        file, kept = loud_take()
        self.put("in.wav", file)
        result = self.run_tool("in.wav", "-h", "other.wav")
        self.assertWritten(result, "in.wav.wav", wav(kept), "  reading whole..  not normalize; ")
        self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])


class Names(Case):
    def name_cases(self):
        """(argument, file to create, output name) by platform."""
        common = [("take1", "take1", "take1.wav"), ("sub/take2", "sub/take2", "take2.wav")]
        if WINDOWS:
            drive = "Z:" + self.path("sub", "take3.wav").replace("/", "\\")
            return common + [
                ("sub\\deep\\take.wav", "sub/deep/take.wav", "take.wav.wav"),
                ("sub/deep\\mixed.wav", "sub/deep/mixed.wav", "mixed.wav.wav"),
                (drive, "sub/take3.wav", "take3.wav.wav"),
            ]
        return common + [
            # On Linux a backslash is part of a file name, but still separates here.
            ("sub/back\\slash.wav", "sub/back\\slash.wav", "slash.wav.wav"),
            ("a\\b/c.wav", "a\\b/c.wav", "c.wav.wav"),
            (self.path("sub", "abs.wav"), "sub/abs.wav", "abs.wav.wav"),
        ]

    def test_output_is_the_last_path_component_plus_wav_in_the_current_directory(self):
        file, kept = loud_take()
        for arg, name, out in self.name_cases():
            with self.subTest(arg=arg):
                self.put(name, file)
                result = self.run_tool(arg)
                self.assertWritten(result, out, wav(kept), "  reading whole..  not normalize; ")
                self.assertEqual(self.get(name), file)

    def test_messages_quote_the_path_as_typed(self):
        for arg in ("no\\such/dir/x.wav", "missing one.wav", "100%s.wav"):
            with self.subTest(arg=arg):
                self.assertRun(self.run_tool(arg), "", f"pcmtidy: '{arg}' does not exist!\n")

    def test_names_beyond_ascii(self):
        name = "Aufnahme-äöü-テイク.wav"
        file, kept = loud_take()
        self.put(name, file)
        result = self.run_tool(name)
        self.assertWritten(result, name + ".wav", wav(kept), "  reading whole..  not normalize; ")

    def test_existing_output_is_overwritten(self):
        file, kept = loud_take()
        self.put("in.wav", file)
        self.put("in.wav.wav", b"old contents, longer than the new file will be" * 1000)
        result = self.run_tool("in.wav")
        self.assertWritten(result, "in.wav.wav", wav(kept), "  reading whole..  not normalize; ")

    def test_paths_of_249_characters_are_taken_and_longer_ones_refused(self):
        """The limit counts characters, whatever each takes in UTF-8 (one
        byte to four), so it is the same in every script; folders keep each
        name within the 255 bytes a file system allows."""
        file, kept = loud_take()

        def path_of(letter, characters):
            body = characters - len(".wav")
            parts = [letter * 50 for _ in range(body // 51)]
            last = letter * (body - 51 * len(parts))
            return "/".join(parts + [last]) + ".wav"

        for script, letter in (("Latin", "a"), ("Cyrillic", "\u0416"), ("CJK", "\u30c6"),
                               ("emoji", "\U0001F3B5")):
            with self.subTest(script):
                name = path_of(letter, 249)
                self.assertEqual(len(name), 249)
                self.put(name, file)
                copy = name.rsplit("/", 1)[-1] + ".wav"
                self.assertWritten(self.run_tool(name), copy, wav(kept),
                                   "  reading whole..  not normalize; ")
                os.remove(self.path(copy))
                too_long = path_of(letter, 250)
                self.put(too_long, file)
                self.assertRun(self.run_tool(too_long), "",
                               f"pcmtidy: '{too_long}' is too long (at most 249 characters)\n")
                self.assertFalse(os.path.exists(self.path(too_long.rsplit("/", 1)[-1] + ".wav")))

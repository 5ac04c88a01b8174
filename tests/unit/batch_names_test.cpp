// The names both programs agree on: which files the batch program takes,
// the paths it hands pcmtidy, what it reads from pcmtidy's output, and the
// temporary names whose leftovers either program may clear.
#include <gtest/gtest.h>

#include <string>

#include "batch/batch.h"
#include "file_name.h"
#include "platform/output_file.h"

namespace {

TEST(BatchNames, TakesRecordingsButNotEarlierCopies) {
  struct {
    const char* name;
    bool taken;
  } cases[] = {
      {"take.wav", true},
      {"TAKE.WAV", true},
      {"take.Wav", true},
      {".wav", true},
      {"take.wav.wav", false},
      {"take.WAV.wav", false},
      {"take.wav.WAV", false},
      {"take.wave", false},
      {"takewav", false},
      {"wav", false},
      {"", false},
      {"take.wav ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(takes_name(c.name), c.taken);
  }
}

TEST(BatchNames, RelativePathLeadsFromTheFolderToTheFile) {
  struct {
    const char* from;
    const char* to;
    const char* path;
  } cases[] = {
      {"/a/b", "/a/b/take.wav", "take.wav"},
      {"/a/b", "/a/c/take.wav", "../c/take.wav"},
      {"/a/b/c", "/x.wav", "../../../x.wav"},
      {"/", "/a/take.wav", "a/take.wav"},
      {"/a/b", "/a/B/take.wav", "../B/take.wav"},  // names compare byte for byte here
      {"/a/b", "/a/b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(relative_path(c.from, c.to), c.path);
  }
}

TEST(BatchNames, ReadsPcmtidysMessageAndReportLine) {
  struct {
    const char* err;
    const char* message;
  } messages[] = {
      {"pcmtidy: 'a.wav' is not an WAV file!\n", "'a.wav' is not an WAV file!"},
      {"pcmtidy: unable to write 'x'!\r\n", "unable to write 'x'!"},
      {"pcmtidy: first\nsecond\n", "first"},
      {"something else\n", "something else"},
      {"", ""},
  };
  for (const auto& c : messages) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(message_of(c.err), c.message);
  }
  // The "wrote" line and the report line are known by their form, the
  // copy's name included: a name may hold a newline, or the word "wrote".
  struct {
    const char* out;
    const char* copy;
    bool wrote;
    const char* report;
  } reports[] = {
      {"  reading whole..  wrote 'a.wav.wav'\n", "a.wav.wav", true, ""},
      {"  reading whole..  wrote 'a.wav.wav'\n  kept 1.000 s of 2.000 s\n", "a.wav.wav", true,
       "  kept 1.000 s of 2.000 s\n"},
      {"  reading..  wrote 'a.wav.wav'\r\n  kept 1 s\r\n", "a.wav.wav", true, "  kept 1 s\n"},
      {"  wrote 'a.wav.wav'\n  kept without newline", "a.wav.wav", true,
       "  kept without newline\n"},
      {"  wrote 'a\nb.wav.wav'\n  kept 2 s\n", "a\nb.wav.wav", true, "  kept 2 s\n"},
      {"  wrote 'a\nb.wav.wav'\n  kept 2 s\n", "b.wav.wav", false, ""},
      {"  wrote 'a.wav.wav'\nsomething else\n", "a.wav.wav", true, ""},
      {"  wrote 'a.wav.wav'\n  kept \x1b[2J\n", "a.wav.wav", true, "  kept ?[2J\n"},
      {"  wrote 'a.wav.wav'", "a.wav.wav", false, ""},
      {"  wrote 'xa.wav.wav'\n", "a.wav.wav", false, ""},
      {"  wrote 'a.wav.wav.wav'\n", "a.wav.wav", false, ""},
      {"line\n  wrote 'a.wav.wav'\n", "a.wav.wav", false, ""},
      {"no newline at all", "a.wav.wav", false, ""},
      {"", "a.wav.wav", false, ""},
  };
  for (const auto& c : reports) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(wrote_copy(c.out, c.copy), c.wrote);
    EXPECT_EQ(report_of(c.out, c.copy), c.report);
  }
}

TEST(BatchNames, ControlCharactersAreShownAsQuestionMarks) {
  EXPECT_EQ(shown_text("a\nb\rc\td\x1b[31m\x7f\x01z"), "a?b?c?d?[31m??z");
  EXPECT_EQ(shown_text(std::string("nul\0here", 8)), "nul?here");
  // Everything else, UTF-8 included, is left as it is.
  EXPECT_EQ(shown_text("\xd0\x97\xe3\x83\x86 ~ !"), "\xd0\x97\xe3\x83\x86 ~ !");
}

TEST(CopyNames, ACopyIsNamedAfterTheLastPartByEitherSeparator) {
  EXPECT_EQ(copy_name("/a/b/take.wav"), "take.wav.wav");
  EXPECT_EQ(copy_name("a\\take.wav"), "take.wav.wav");
  EXPECT_EQ(copy_name("take.WAV"), "take.WAV.wav");
}

TEST(CopyNames, FileNamePartIsWhatFollowsTheLastSeparatorOfEitherKind) {
  struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"take.wav", "take.wav"},
      {"a/take.wav", "take.wav"},
      {"a\\take.wav", "take.wav"},
      {"C:\\r\\t.wav", "t.wav"},
      {"a/b\\c/d.wav", "d.wav"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(file_name_part(c.path), c.name);
  }
}

std::string temporary_name_of(const char* name, uint64_t random) {
  char out[TEMPORARY_NAME_SIZE];
  EXPECT_TRUE(temporary_name(out, name, random));
  return out;
}

TEST(CopyNames, TemporaryNameIsHiddenBesideTheCopyWithSixteenHexDigits) {
  EXPECT_EQ(temporary_name_of("take.wav.wav", 0x0123456789abcdefull),
            ".take.wav.wav.0123456789abcdef.tmp");
  EXPECT_EQ(temporary_name_of("dest/sub/take.wav.wav", 0xff),
            "dest/sub/.take.wav.wav.00000000000000ff.tmp");
  // A long name is cut at 200 bytes, back to the start of a character: "é"
  // is two bytes, and the 200th byte here would be the first of one.
  const std::string long_name = std::string(199, 'a') + "\xc3\xa9" + "tail.wav";
  const std::string cut = temporary_name_of(long_name.c_str(), 1);
  EXPECT_EQ(cut, "." + std::string(199, 'a') + ".0000000000000001.tmp");
  const std::string exact = std::string(198, 'b') + "\xc3\xa9" + "tail.wav";  // ends at 200
  EXPECT_EQ(temporary_name_of(exact.c_str(), 2),
            "." + std::string(198, 'b') + "\xc3\xa9" + ".0000000000000002.tmp");
}

TEST(CopyNames, OnlyTheTemporaryNamesOfACopyAreItsLeftovers) {
  const char* copy = "take.wav.wav";
  struct {
    const char* entry;
    bool leftover;
  } cases[] = {
      {".take.wav.wav.0123456789abcdef.tmp", true},
      {".take.wav.wav.0123456789ABCDEF.tmp", false},  // capitals are not made
      {".take.wav.wav.0123456789abcdeg.tmp", false},  // g is no hex digit
      {".take.wav.wav.zzzzzzzzzzzzzzzz.tmp", false},
      {"take.wav.wav.0123456789abcdef.tmp", false},     // no leading dot
      {".take.wav.wavx0123456789abcdef.tmp", false},    // no dot after the name
      {".take.wav.wav.x.0123456789abcdef.tmp", false},  // a longer name's
      {".take.wav.wav2.0123456789abcdef.tmp", false},
      {".take.wav.wav.0123456789abcde.tmp", false},    // fifteen digits
      {".take.wav.wav.0123456789abcdef0.tmp", false},  // seventeen
      {".take.wav.wav.0123456789abcdef.tmpx", false},
      {".take.wav.wav.0123456789abcdef", false},
      {".take.wav.wav", false},
      {"take.wav.wav", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(temporary_prefix_of(c.entry) == temporary_prefix(copy), c.leftover);
  }
  // A copy in another directory: the entry is a name in that directory.
  EXPECT_EQ(temporary_prefix_of(".take.wav.wav.0000000000000001.tmp"),
            temporary_prefix("d/take.wav.wav"));
  // A long name's leftovers carry its first 200 bytes only, cut as made.
  const std::string long_name = std::string(199, 'a') + "\xc3\xa9" + "tail.wav";
  const std::string made = temporary_name_of(long_name.c_str(), 7);
  EXPECT_EQ(temporary_prefix_of(made.c_str()), temporary_prefix(long_name.c_str()));
  EXPECT_NE(temporary_prefix_of(made.c_str()),
            temporary_prefix((std::string(199, 'a') + "x.wav").c_str()));
}

}  // namespace

/*
 * Checks the conversion of UTF-8 to UTF-16 through its return value, the number of units written
 * or SIZE_MAX for a refusal. Most cases go through a helper that turns a refusal into a marker
 * string, so that texts and refusals compare alike; those about the end of the input call the
 * function directly, with a length shorter than the array.
 */
#include "utf16_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::u16string convert(const std::string& text, size_t room = 64) {
  std::u16string out(room, u'\0');
  size_t units = utf8_to_utf16(text.data(), text.size(), &out[0], room);
  // Malformed text and text that does not fit both return SIZE_MAX, so the marker stands for
  // either.
  if (units == SIZE_MAX) return u"(not UTF-8)";
  out.resize(units);
  return out;
}

TEST(Utf8ToUtf16, ConvertsEveryLengthOfCharacter) {
  EXPECT_EQ(convert("  wrote 'take.wav.wav'\n"), u"  wrote 'take.wav.wav'\n");
  EXPECT_EQ(convert("Aufnahme-\xC3\xA4\xC3\xB6\xC3\xBC.wav"), u"Aufnahme-\u00E4\u00F6\u00FC.wav");
  EXPECT_EQ(convert("\xE3\x83\x86\xE3\x82\xA4\xE3\x82\xAF"), u"\u30C6\u30A4\u30AF");
  // 0x1F3B5 - 0x10000 = 0xF3B5, whose upper and lower ten bits give the units 0xD83C and 0xDFB5.
  EXPECT_EQ(convert("\xF0\x9F\x8E\xB5"), u"\U0001F3B5");  // a surrogate pair
  EXPECT_EQ(convert("\xF4\x8F\xBF\xBF"), u"\U0010FFFF");
  EXPECT_EQ(convert(""), u"");
}

TEST(Utf8ToUtf16, RefusesWhatIsNotUtf8SoThatTheBytesGoAsTheyAre) {
  // Both overlong forms spell 0x2F, which fits in one byte. ED A0 80 would be U+D800, and F4 90 80
  // 80 would be U+110000, one past the last character accepted above.
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a Latin-1 name", "Aufnahme-\xE4.wav"},
      {"a lone continuation byte", "a\x80"},
      {"a character cut short", "a\xE3\x83"},
      {"an overlong slash", "\xC0\xAF"},
      {"an overlong three-byte form", "\xE0\x80\xAF"},
      {"a surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"a byte that never starts a character", "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert(c.text), u"(not UTF-8)");
  }
}

// The length given is the end, whatever follows it in memory: a character
// that the end cuts short is refused even where its last byte lies beyond.
TEST(Utf8ToUtf16, ReadsNothingPastTheLengthGiven) {
  const char euro[] = "\xE2\x82\xAC";
  char16_t out[4] = {};
  for (size_t length : {size_t{1}, size_t{2}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(utf8_to_utf16(euro, length, out, 4), SIZE_MAX);
  }
  EXPECT_EQ(utf8_to_utf16(euro, 3, out, 4), 1u);
  EXPECT_EQ(out[0], u'\u20AC');
  // The length of 4 takes in the 'a' and three of the character's four bytes; the 'a' alone would
  // convert, but the whole text is refused.
  const char pair[] = "a\xF0\x9F\x8E\xB5";
  EXPECT_EQ(utf8_to_utf16(pair, 4, out, 4), SIZE_MAX);
}

// Room is counted in UTF-16 units, with none set aside for a terminator: three letters fill a room
// of 3, and a character that needs a pair is refused in a room of 1.
TEST(Utf8ToUtf16, RefusesWhatDoesNotFit) {
  EXPECT_EQ(convert("abc", 3), u"abc");
  EXPECT_EQ(convert("abcd", 3), u"(not UTF-8)");
  EXPECT_EQ(convert("\xF0\x9F\x8E\xB5", 1), u"(not UTF-8)");
}

}  // namespace

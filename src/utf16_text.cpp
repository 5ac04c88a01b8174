#include "utf16_text.h"

namespace {

// Decodes the character that starts at byte `i` of the `length` bytes at
// `p` into `value`; returns how many bytes it takes, or 0 when they are not
// valid UTF-8 (a stray or missing continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF).
size_t decode_character(const unsigned char* p, size_t length, size_t i, uint32_t* value) {
  const unsigned char lead = p[i];
  size_t extra;
  uint32_t least;
  if (lead < 0x80) {
    extra = 0, *value = lead, least = 0;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, *value = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, *value = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, *value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (extra > length - i - 1) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
    *value = *value << 6 | (p[i + k] & 0x3Fu);
  }
  if (*value < least || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return 0;
  return extra + 1;
}

}  // namespace

size_t utf8_to_utf16(const char* text, size_t length, char16_t* out, size_t room) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t written = 0;
  for (size_t i = 0; i < length;) {
    uint32_t value = 0;
    const size_t taken = decode_character(p, length, i, &value);
    if (taken == 0) return SIZE_MAX;
    i += taken;
    if (value < 0x10000) {
      if (written + 1 > room) return SIZE_MAX;
      out[written++] = char16_t(value);
    } else {
      if (written + 2 > room) return SIZE_MAX;
      value -= 0x10000;
      out[written++] = char16_t(0xD800 | value >> 10);
      out[written++] = char16_t(0xDC00 | (value & 0x3FF));
    }
  }
  return written;
}

size_t utf8_characters(const char* text, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t characters = 0;
  for (size_t i = 0; i < length; ++characters) {
    uint32_t value = 0;
    const size_t taken = decode_character(p, length, i, &value);
    i += taken == 0 ? 1 : taken;
  }
  return characters;
}

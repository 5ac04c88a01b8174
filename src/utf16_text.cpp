/*
 * Decodes and checks one whole code point per turn of the loop before writing its one or two
 * units, so a failure can leave earlier units in `out`.
 */
#include "utf16_text.h"

size_t utf8_to_utf16(const char* text, size_t length, char16_t* out, size_t room) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t written = 0;
  for (size_t i = 0; i < length;) {
    const unsigned char lead = p[i];
    size_t extra;
    uint32_t value, least;
    if (lead < 0x80) {
      extra = 0, value = lead, least = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, value = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, value = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, value = lead & 0x07u, least = 0x10000;
    } else {
      return SIZE_MAX;
    }
    // `i < length` keeps this subtraction from wrapping, and the continuation reads below stay
    // inside the text.
    if (extra > length - i - 1) return SIZE_MAX;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return SIZE_MAX;
      value = value << 6 | (p[i + k] & 0x3Fu);
    }
    // The bytes C0 80 decode to 0, below their `least` of 0x80, and fail here.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return SIZE_MAX;
    i += extra + 1;
    if (value < 0x10000) {
      if (written + 1 > room) return SIZE_MAX;
      out[written++] = char16_t(value);
    } else {
      if (written + 2 > room) return SIZE_MAX;
      value -= 0x10000;
      // U+1F600 leaves 0xF600 after the subtraction, giving D83D, then DE00.
      out[written++] = char16_t(0xD800 | value >> 10);
      out[written++] = char16_t(0xDC00 | (value & 0x3FF));
    }
  }
  return written;
}

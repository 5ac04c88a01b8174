// UTF-8 text, the programs' own (their messages, and the names they were
// given): converted for the Windows console, which takes UTF-16, and counted
// in characters, as the limits on paths are. The same on every system, so
// that it is tested wherever the tests run.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts `length` bytes of UTF-8 at `text` to UTF-16 in `out` (room for
// `room` units) and returns how many units it wrote; returns SIZE_MAX when
// the bytes are not valid UTF-8 (a stray or missing continuation byte, an
// overlong form, a surrogate, a value past U+10FFFF) or do not fit, so that
// the caller can write them as they are instead of losing any.
size_t utf8_to_utf16(const char* text, size_t length, char16_t* out, size_t room);

// How many characters (Unicode code points) the `length` bytes of UTF-8 at
// `text` hold; each byte that is not part of a valid character counts as
// one, so that no character takes more than 4 bytes.
size_t utf8_characters(const char* text, size_t length);

// The file name a path ends in, as both programs read it: the copy of an
// input is named after it, and the batch program names the copies it
// expects exactly as pcmtidy names them.
#pragma once

// The part of `path` after its last slash or backslash (all of it when it
// holds neither). Both separators count on every system, as pcmtidy takes
// both: "a\take.wav" ends in "take.wav" on Linux too.
inline const char* file_name_part(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

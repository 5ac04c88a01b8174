// Whether two paths name one file, which each system tells in its own way. Paths are passed
// through exactly as given (on Windows they are UTF-8, which the program's
// manifest makes the process code page).
#pragma once

// True when both paths name one existing file (through links of any kind):
// the same device or volume and the same file number on it. A path that does
// not exist, or cannot be queried, is never the same file.
bool same_file(const char* a, const char* b);

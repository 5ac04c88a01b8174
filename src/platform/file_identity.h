// Whether two paths name one file, which each system tells in its own way.
// Both programs ask it: pcmtidy before it writes a copy that would be its
// input, the batch program for the folders it must not walk or write into.
#pragma once

// True when both paths (UTF-8; on Windows through the wide functions, so
// that any legal name works) name one existing file or folder, through links
// of any kind: the same device or volume and the same file number on it. A
// path that does not exist, or cannot be queried, is never the same file.
bool same_file(const char* a, const char* b);

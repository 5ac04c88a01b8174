// The program's text on its standard output and standard error.
#pragma once

#include <cstddef>
#include <cstdio>

// Writes `length` bytes of UTF-8 text to `stream` (stdout or stderr). On
// Windows, when the stream is a console, the text goes to it as UTF-16, so
// that names show as they are whatever the console's code page is; to a pipe
// or a file, and anywhere for text that is not valid UTF-8, the same bytes go
// as they are. Text that cannot be written is dropped.
void write_text(std::FILE* stream, const char* text, size_t length);

// The width in columns of the terminal (Linux) or console (Windows) that
// `stream` writes to; 0 when it writes to anything else (a pipe, a file).
unsigned terminal_columns(std::FILE* stream);

// Windows: whether this process is the only one attached to its console, as
// a program started from Explorer is (its window closes when it ends).
// Always false on Linux.
bool owns_console_alone();

// Windows: asks for a key on the console and waits for it. Nothing on Linux.
void wait_for_key();

// The part of the signals room that is the same on every system: the record
// of the guarded mapping that the handlers read (see signals.h). For the
// systems' signals sources only.
#pragma once

#include <cstddef>
#include <cstdint>

struct GuardedMapping {
  const uint8_t* volatile begin = nullptr;  // null: nothing is guarded
  volatile uint64_t size = 0;
  char line[1024] = {};  // what a failed read of it says, a whole line
  size_t line_length = 0;
};

// Set by guard_mapping before the mapping can be read; cleared by
// unguard_mapping before it goes.
extern GuardedMapping guarded_mapping;

// Records [begin, begin + size) and its failure line (cut to fit).
void record_guarded_mapping(const void* begin, uint64_t size, const char* failure_line);

// Whether `address` lies in the guarded mapping; safe in a handler.
bool inside_guarded_mapping(const void* address);

/*
 * Keeps the single record of the guarded address range and answers whether an address falls in it.
 */
#include "platform/guarded_mapping.h"

#include <cstring>

#include "platform/signals.h"

GuardedMapping guarded_mapping;

void record_guarded_mapping(const void* begin, uint64_t size, const char* failure_line) {
  size_t length = std::strlen(failure_line);
  if (length > sizeof guarded_mapping.line) length = sizeof guarded_mapping.line;
  std::memcpy(guarded_mapping.line, failure_line, length);
  guarded_mapping.line_length = length;
  guarded_mapping.size = size;
  // Set last: while it is null, inside_guarded_mapping ignores the other fields.
  guarded_mapping.begin = static_cast<const uint8_t*>(begin);
}

void unguard_mapping() {
  guarded_mapping.begin = nullptr;
  guarded_mapping.size = 0;
}

bool inside_guarded_mapping(const void* address) {
  uintptr_t begin = reinterpret_cast<uintptr_t>(guarded_mapping.begin);
  // An address below begin wraps to a huge difference, so one comparison checks both ends.
  return begin != 0 && reinterpret_cast<uintptr_t>(address) - begin < guarded_mapping.size;
}

/*
 * Takes file buffers from malloc, or returns null while the flag is set, so a buffer must go back
 * to free.
 */
#include "support/fake_memory.h"

#include <cstdlib>

#include "platform/memory.h"

bool fail_whole_file_allocation = false;

uint8_t* allocate_file_buffer(uint32_t size) {
  if (fail_whole_file_allocation) return nullptr;
  return static_cast<uint8_t*>(std::malloc(size));
}

void release_file_buffer(uint8_t* buffer, uint32_t) { std::free(buffer); }

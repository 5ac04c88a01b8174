// The whole-file buffer, the one large allocation of a run.
#pragma once

#include <cstdint>

// Returns `size` bytes of uninitialised, writable memory, or null when the
// system cannot provide them (which is not an error: the caller streams
// instead). On Linux a large buffer is backed by huge pages where the system
// offers them, which makes filling it several times cheaper.
uint8_t* allocate_file_buffer(uint32_t size);

// Releases a buffer from allocate_file_buffer; `size` is the size it was
// allocated with. Null is ignored.
void release_file_buffer(uint8_t* buffer, uint32_t size);

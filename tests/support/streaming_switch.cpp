#include "support/streaming_switch.h"

#include "wav/reader_policy.h"

bool force_streaming = false;

bool reader_may_hold_whole_file(uint64_t) { return !force_streaming; }

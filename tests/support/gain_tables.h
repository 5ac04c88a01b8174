// A gain table as the program builds it, for the tests of what uses one. On
// the heap: 128 KiB does not belong on a test's stack.
#pragma once

#include <cstdint>
#include <memory>

#include "level/gain_table.h"

inline std::unique_ptr<GainTable> table_for(int32_t peak) {
  auto table = std::make_unique<GainTable>();
  build_gain_table(*table, peak);
  return table;
}

// Test-only: the symbol a data file gives for a cell of a data set.
#pragma once

#include "ondrel/model/case_input.h"

namespace support {

// A binary state's symbol from its interval: '1', '0', or '?' when nothing
// is known.
inline char state_symbol(const ondrel::Interval& b) {
  return b.unbounded() ? '?' : (b.lower >= 0.0 ? '1' : '0');
}

}  // namespace support

// The process's memory, for the long runs' measurements.
#pragma once

#include <cstdint>

namespace zeltran::host {

// The process's resident set in bytes; 0 when it cannot be told.
std::int64_t ResidentBytes();

}  // namespace zeltran::host

// Random bytes from the system (getrandom, BCryptGenRandom).
#pragma once

#include <cstddef>

namespace zeltran::host {

// Fills `size` bytes; false when the system could not.
bool FillRandomBytes(void* data, std::size_t size);

}  // namespace zeltran::host

/*
 * Fills the buffer from the system's preferred generator in parts of at most 1 GiB, since the
 * length is a 32-bit ULONG and size may be larger.
 */
#include "host/random_bytes.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>

namespace zeltran::host {

bool FillRandomBytes(void* data, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    bytes += part;
    size -= part;
  }
  return true;
}

}  // namespace zeltran::host

/*
 * O_CLOEXEC is set in the open itself, so another thread's fork and exec cannot slip in between.
 */
#include "host/files.h"

#include <fcntl.h>

namespace zeltran::host {

int OpenForReading(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace zeltran::host

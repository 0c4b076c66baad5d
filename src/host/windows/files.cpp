#include "host/files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <system_error>

namespace zeltran::host {

int OpenForReading(const std::filesystem::path& path) {
  const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0 && errno == EACCES) {
    // Windows refuses to open a folder as a file; say what it is.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) errno = EISDIR;
  }
  return fd;
}

}  // namespace zeltran::host

// What ends a wallpaper with one line on stderr: no display, a compositor
// without a layer shell, an output that is not there. The message says why.
#pragma once

#include <stdexcept>

namespace zeltran {

class WallpaperError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The monitor named is not there. Under the parent that follows the
// monitors, that is one that went before its process connected: said by
// nobody, since the parent lets it go as well.
class MonitorMissing : public WallpaperError {
 public:
  using WallpaperError::WallpaperError;
};

}  // namespace zeltran

// What ends a wallpaper with one line on stderr: no display, a compositor
// without a layer shell, an output that is not there. The message says why.
#pragma once

#include <stdexcept>

namespace zeltran {

class WallpaperError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zeltran

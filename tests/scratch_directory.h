// A fresh folder for one test's files, removed with everything in it when the
// test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace zeltran::testing {

// Ties a uniquely named folder to the object's lifetime; copying is off because two owners would
// remove the same folder.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zeltran-test-XXXXXX").string();
    // Rewrites the X's in place, so pattern holds the real name only after this succeeds.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    // Selects the overload that reports errors here, since throwing from a destructor would
    // terminate the test run.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::vector<std::filesystem::path> Entries() const {
    // Lists direct children only, in unspecified order.
    return {std::filesystem::directory_iterator(path_), std::filesystem::directory_iterator()};
  }

 private:
  std::filesystem::path path_;
};

}  // namespace zeltran::testing

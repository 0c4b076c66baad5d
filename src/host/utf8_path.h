// Paths and UTF-8 text. The program's strings are UTF-8 everywhere (the
// command line, the environment, messages); a path is made from such a string
// and named in a message through these two, never through path's own
// conversions from and to std::string, which on Windows go through a code page
// (and throw on characters outside it).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zeltran {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace zeltran

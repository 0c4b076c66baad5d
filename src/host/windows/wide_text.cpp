/*
 * Converts in two passes: the first call has no output buffer and returns the length needed, the
 * second writes into a string of that size.
 */
#include "host/windows/wide_text.h"

#include <windows.h>

namespace zeltran::host {

std::string Utf8FromWide(std::wstring_view text) {
  // Empty text must leave here, as the conversion functions treat a length of 0 as an error.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), bytes, nullptr, nullptr);
  return result;
}

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), units);
  return result;
}

}  // namespace zeltran::host

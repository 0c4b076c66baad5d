// UTF-8 and Windows' UTF-16, for the Windows side of the host layer.
#pragma once

#include <string>
#include <string_view>

namespace zeltran::host {

std::string Utf8FromWide(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view text);

}  // namespace zeltran::host

#include "host/process.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <cwchar>

#include "host/windows/wide_text.h"

namespace zeltran::host {

std::vector<std::string> Arguments(int argc, char** argv) {
  // The C library's argv is in the ANSI code page, which may not hold a
  // character of a user's folder name; the wide command line holds them all.
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const wchar_t* value = ::_wgetenv(WideFromUtf8(name).c_str());
  if (value == nullptr) return std::nullopt;
  return Utf8FromWide(value);
}

std::filesystem::path ProgramFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(name.size() * 2);
  }
}

namespace {
UINT console_output_code_page = 0;
void RestoreConsole() { ::SetConsoleOutputCP(console_output_code_page); }
}  // namespace

void PrepareConsole() {
  // A console of the program's own is one Windows opened for it, started
  // from the Explorer: nobody reads it, and it would stand behind the window.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) {
    ::FreeConsole();
    return;
  }
  // The console's code page outlives the program (it is the console's, not
  // the process's): the one before comes back at the end.
  console_output_code_page = ::GetConsoleOutputCP();
  if (console_output_code_page != 0 && console_output_code_page != CP_UTF8 &&
      ::SetConsoleOutputCP(CP_UTF8)) {
    std::atexit(RestoreConsole);
  }
}

}  // namespace zeltran::host

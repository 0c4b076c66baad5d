// zeltran.scr: the program as Windows starts a screensaver, without a
// console. Its arguments are Windows': /s runs the saver, /p HWND draws the
// preview inside HWND, /c[:HWND] or none shows the settings (the letters in
// either case, with / or -). They become the front end's options, with the
// user's settings (settings.h) as --pace and --advance, and run through the
// same command line and table as zeltran.exe; arguments that begin with --
// are taken as zeltran.exe's own. What goes wrong is one line
// on stderr where there is one, and a message box, as a program without a
// console can only say it.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/show_program.h"
#include "fieldengine/field_engine.h"
#include "frontends/windows_saver/settings.h"
#include "host/process.h"
#include "host/utf8_path.h"
#include "platform/exit_codes.h"
#include "platform/one_line.h"

namespace zeltran {
namespace {

std::wstring Wide(const std::string& text) { return PathFromUtf8(text).wstring(); }

void Complain(const std::string& line) {
  if (::GetStdHandle(STD_ERROR_HANDLE) != nullptr) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
  ::MessageBoxW(nullptr, Wide(line).c_str(), L"ZELTRAN", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// While it lives, a saver started without a standard error (as Windows
// starts one) writes its messages into a file of its own, shown at the end.
class MessageCapture {
 public:
  MessageCapture() {
    if (::GetStdHandle(STD_ERROR_HANDLE) != nullptr) return;
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    if (::GetTempPathW(MAX_PATH, folder) == 0 || ::GetTempFileNameW(folder, L"zel", 0, name) == 0) {
      return;
    }
    path_ = name;
    if (::_wfreopen(path_.c_str(), L"w+", stderr) == nullptr) {
      ::DeleteFileW(path_.c_str());
      path_.clear();
    }
  }
  ~MessageCapture() {
    if (path_.empty()) return;
    std::fflush(stderr);
    std::string text;
    std::rewind(stderr);
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stderr)) > 0;) {
      text.append(buffer, got);
    }
    std::fclose(stderr);
    ::DeleteFileW(path_.c_str());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) {
      ::MessageBoxW(nullptr, Wide(text).c_str(), L"ZELTRAN",
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
  }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

 private:
  std::wstring path_;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The front end's options for Windows' arguments; nullopt and `error` set
// for arguments Windows never gives.
std::optional<std::vector<std::string>> SaverOptionsFor(const std::vector<std::string>& arguments,
                                                        std::string& error) {
  // The program's own options, as zeltran.exe takes them (the running
  // saver starts its monitors' processes so).
  if (!arguments.empty() && arguments[0].rfind("--", 0) == 0) return arguments;
  const std::string first = arguments.empty() ? "/c" : Lower(arguments[0]);
  const bool flag = first.size() >= 2 && (first[0] == '/' || first[0] == '-');
  const char mode = flag ? first[1] : '\0';
  const std::string rest = flag ? first.substr(2) : "";
  std::vector<std::string> options;
  if (mode == 's' && rest.empty() && arguments.size() <= 1) {
    options = {"--saver"};
  } else if (mode == 'p' && (rest.empty() || rest[0] == ':')) {
    // "/p HWND", or "/p:HWND".
    const std::string window = rest.empty() ? (arguments.size() == 2 ? arguments[1] : "")
                                            : (arguments.size() == 1 ? rest.substr(1) : "");
    if (window.empty()) {
      error = "zeltran.scr: /p needs the window to draw in: /p HWND";
      return std::nullopt;
    }
    options = {"--saver-preview", window};
  } else if (mode == 'c' && (rest.empty() || rest[0] == ':') && arguments.size() <= 1) {
    return std::vector<std::string>{"--saver-settings"};
  } else {
    std::string given;
    for (const std::string& argument : arguments) given += (given.empty() ? "" : " ") + argument;
    error = "zeltran.scr: Windows starts a screensaver with /s, /p HWND or /c, not '" +
            OneLine(given) + "'";
    return std::nullopt;
  }
  const SaverSettings settings = LoadSaverSettings();
  options.insert(
      options.end(),
      {"--pace", settings.pace == Pace::kOriginal ? "original" : "gentle", "--advance",
       std::to_string(settings.rotate_seconds) + "," + std::to_string(settings.sweep_seconds)});
  return options;
}

int Run(int argc, char** argv) {
  const MessageCapture capture;
  std::string error;
  const auto options = SaverOptionsFor(host::Arguments(argc, argv), error);
  if (!options) {
    Complain(error);
    return kExitUsage;
  }
  const ParseOutcome outcome = ParseCommandLine(*options);
  if (!outcome.command_line) {
    std::string text = outcome.output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    Complain(text);
    return outcome.exit_code;
  }
  const int exit_code = ShowProgram(*outcome.command_line, *options, error);
  if (!error.empty()) Complain("zeltran.scr: " + error);
  return exit_code;
}

}  // namespace
}  // namespace zeltran

int main(int argc, char** argv) {
  zeltran::field_engine::KeepWorkersToTheEnd();
  try {
    return zeltran::Run(argc, argv);
  } catch (const std::exception& error) {
    zeltran::Complain("zeltran.scr: " + zeltran::OneLine(error.what()));
  }
  return zeltran::kExitError;
}

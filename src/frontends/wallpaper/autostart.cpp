/*
 * Builds a desktop entry that starts the running executable again with the given options, and puts
 * it in the user's autostart folder. The command passes through two layers of escaping, first the
 * quoting of single arguments and then the escaping of the whole value. The entry is written under
 * a temporary name and renamed into place, so a failed write leaves an earlier entry as it was.
 */
#include "frontends/wallpaper/autostart.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/exit_codes.h"

namespace zeltran {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryName = "zeltran-wallpaper.desktop";

// An argument as the Exec key takes it: in double quotes when it holds a
// character the key reserves, with ", `, $ and \ escaped inside.
std::string QuotedArgument(const std::string& argument) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, as "", since otherwise it would vanish between two spaces.
  if (!argument.empty() && argument.find_first_of(kReserved) == std::string::npos) return argument;
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// A value of the string type: backslashes and line ends escaped.
std::string EscapedValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '%') {
      // The percent sign starts a field code in an Exec line, so a literal one is doubled: 50%
      // becomes 50%%.
      escaped += "%%";  // not a field code
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string AutostartExecLine(const std::string& program,
                              const std::vector<std::string>& arguments) {
  std::string line = QuotedArgument(program);
  for (const std::string& argument : arguments) {
    line += ' ';
    line += QuotedArgument(argument);
  }
  // The value's escaping comes after the quoting and doubles its backslashes: the argument a$b is
  // first "a\$b" in quotes, then "a\\$b" in the file. A reader undoes the two in the opposite
  // order.
  return EscapedValue(line);
}

int AddWallpaperToAutostart(const std::vector<std::string>& arguments) {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "zeltran: cannot tell where the program is: %s\n",
                 error.message().c_str());
    return kExitError;
  }
  fs::path folder;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative path counts as unset here, so the entry never lands in a folder that depends on the
  // working directory.
  if (config != nullptr && config[0] == '/') {
    folder = fs::path(config) / "autostart";
  } else if (home != nullptr && home[0] == '/') {
    folder = fs::path(home) / ".config" / "autostart";
  } else {
    std::fprintf(stderr, "zeltran: neither XDG_CONFIG_HOME nor HOME says where autostart is\n");
    return kExitError;
  }
  std::vector<std::string> kept;
  for (const std::string& argument : arguments) {
    if (argument != "--autostart") kept.push_back(argument);
  }
  const std::string exec = AutostartExecLine(program.string(), kept);
  std::string entry = "[Desktop Entry]\nType=Application\nName=ZELTRAN wallpaper\n";
  entry += "Comment=The desktop's live background: ZELTRAN's scenes on every monitor\n";
  entry += "Exec=";
  entry += exec;
  entry += "\nTryExec=";
  entry += EscapedValue(program.string());
  entry += "\nIcon=zeltran\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";

  const fs::path path = folder / kEntryName;
  // The partial file lies in the same folder as the entry, hence on the same file system, which
  // rename needs to replace the entry in one step.
  const fs::path partial = folder / (std::string(".") + kEntryName + ".part");
  fs::create_directories(folder, error);
  bool written = !error;
  if (written) {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << entry;
    // Closing flushes the stream, so that a full disk shows up in good() below.
    file.close();
    written = file.good();
  }
  if (written) {
    fs::rename(partial, path, error);
    written = !error;
  }
  if (!written) {
    fs::remove(partial, error);
    std::fprintf(stderr, "zeltran: cannot write %s\n", path.c_str());
    return kExitError;
  }
  std::printf(
      "zeltran: the wallpaper starts with every desktop session from now on (%s; delete "
      "it to stop that)\n",
      path.c_str());
  return kExitOk;
}

}  // namespace zeltran

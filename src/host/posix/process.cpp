/*
 * Answers from argv, getenv and the /proc/self/exe link, passing text on unconverted.
 */
#include "host/process.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace zeltran::host {

std::vector<std::string> Arguments(int argc, char** argv) {
  // Needs argc to be at least 1, or the range would start past its end.
  return std::vector<std::string>(argv + 1, argv + argc);
}

// A variable set to nothing gives an empty string, not nullopt.
std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path ProgramFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path();
}

void PrepareConsole() {}

}  // namespace zeltran::host

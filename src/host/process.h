// Where the program meets its process: its arguments and environment as
// UTF-8, its own folder, the console it writes to. One implementation per
// system (posix/, windows/).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zeltran::host {

// The arguments after the program's name, in UTF-8 (on Windows from the wide
// command line, whatever the code page).
std::vector<std::string> Arguments(int argc, char** argv);

// An environment variable's value in UTF-8, or nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

// The folder the running program's file is in; empty when it cannot be told.
std::filesystem::path ProgramFolder();

// Lets the console show what the program writes in UTF-8, and lets go of a
// console that Windows opened for the program alone (started from the
// Explorer); nothing to do elsewhere. Called once at the start.
void PrepareConsole();

}  // namespace zeltran::host

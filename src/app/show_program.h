// The program itself in the front end the command line chooses: what
// zeltran and zeltran.scr each run once their arguments are understood.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"

namespace zeltran {

// Runs ZeltranMain in the front end `command` chooses and returns the exit
// code; `arguments` are the program's as given, which a front end may hand
// to processes of its own. Without such a front end, `error` is the line
// for the user (without the program's name) and the return its exit code.
int ShowProgram(const CommandLine& command, const std::vector<std::string>& arguments,
                std::string& error);

}  // namespace zeltran

// The program's interface to the PC: the calls that the program makes, as
// plain functions, and the framebuffer it stores pixels into. They act on the
// machine that RunProgram has installed.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/hardware.h"

using zeltran::ColorTriple;

// The 64,000 bytes of mode 13h, row-major, 320 bytes per row.
extern std::uint8_t* Framebuffer;

void SetVideoMode(std::uint8_t mode);
// Writes code page 437 bytes at the text cursor in the normal attribute,
// followed by CR LF when `line_break` is set.
void WriteConsole(std::string_view text, bool line_break);
std::uint8_t ReadChar();
bool KeyWaiting();
void PauseMs(std::uint16_t milliseconds);
void WaitRetrace();
void LoadDacBlock(int first, int count, const ColorTriple* table);
void SeedRandomFromClock();
std::uint16_t RandomBelow(std::uint16_t n);
// Ends the program with `exit_code`.
[[noreturn]] void ExitProgram(int exit_code);

namespace zeltran {

class Machine;

// Installs a machine behind the service functions for its lifetime.
class ActiveMachineScope {
 public:
  explicit ActiveMachineScope(Machine& machine);
  ~ActiveMachineScope();
  ActiveMachineScope(const ActiveMachineScope&) = delete;
  ActiveMachineScope& operator=(const ActiveMachineScope&) = delete;

 private:
  Machine* previous_;
  std::uint8_t* previous_framebuffer_;
};

}  // namespace zeltran

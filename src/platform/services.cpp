/*
 * Forwards the program's plain-function calls to whichever machine is currently installed, and
 * lets the program store pixels straight into that machine's framebuffer. An ActiveMachineScope
 * sets both global pointers and puts the old ones back when it ends, so scopes can nest.
 */
#include "platform/services.h"

#include "platform/extended_precision.h"
#include "platform/machine.h"

std::uint8_t* Framebuffer = nullptr;

namespace {
// The machine the program runs on; set by ActiveMachineScope.
zeltran::Machine* active_machine = nullptr;
}  // namespace

namespace zeltran {

ActiveMachineScope::ActiveMachineScope(Machine& machine)
    : previous_(active_machine), previous_framebuffer_(Framebuffer) {
  // This thread runs the program from now on.
  UseExtendedPrecision();
  active_machine = &machine;
  // Taken once per scope, so the pointer is good only while the adapter keeps its pixels at this
  // address.
  Framebuffer = machine.adapter().framebuffer().data();
}

ActiveMachineScope::~ActiveMachineScope() {
  active_machine = previous_;
  Framebuffer = previous_framebuffer_;
}

}  // namespace zeltran

// This and the calls below need a live scope: outside one, active_machine is null and is not
// checked.
void SetVideoMode(std::uint8_t mode) { active_machine->SetVideoMode(mode); }
void WriteConsole(std::string_view text, bool line_break) {
  active_machine->WriteConsole(text, line_break);
}
std::uint8_t ReadChar() { return active_machine->ReadChar(); }
bool KeyWaiting() { return active_machine->KeyWaiting(); }
void PauseMs(std::uint16_t milliseconds) { active_machine->PauseMs(milliseconds); }
void WaitRetrace() { active_machine->WaitRetrace(); }
void LoadDacBlock(int first, int count, const ColorTriple* table) {
  active_machine->LoadDacBlock(first, count, table);
}
void SeedRandomFromClock() { active_machine->SeedRandomFromClock(); }
std::uint16_t RandomBelow(std::uint16_t n) { return active_machine->RandomBelow(n); }
void ExitProgram(int exit_code) { active_machine->Exit(exit_code); }

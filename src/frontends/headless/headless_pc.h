// The PC without a display, put together in one place: the clock, the
// keyboard, a front end and the machine made from MachineOptions. The
// exports, the flash analysis, the tools, the benchmarks and the tests run
// the program on it. With the virtual clock (the default) a run is the same
// every time for the same options and input; the clock starts at
// `time_of_day`, machine time at 0.
#pragma once

#include <utility>

#include "frontends/headless/headless_frontend.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

namespace zeltran {

template <typename FrontendType = HeadlessFrontend, typename ClockType = VirtualClock>
class HeadlessPc {
 public:
  // The front end is made from `frontend_arguments`.
  template <typename... Arguments>
  explicit HeadlessPc(const MachineOptions& options, Arguments&&... frontend_arguments)
      : frontend(std::forward<Arguments>(frontend_arguments)...),
        machine(clock, keyboard, frontend, options) {}
  template <typename... Arguments>
  HeadlessPc(TimeOfDay time_of_day, const MachineOptions& options,
             Arguments&&... frontend_arguments)
      : clock(time_of_day),
        frontend(std::forward<Arguments>(frontend_arguments)...),
        machine(clock, keyboard, frontend, options) {}
  HeadlessPc(const HeadlessPc&) = delete;
  HeadlessPc& operator=(const HeadlessPc&) = delete;

  // Runs `entry` as the program until it ends (RunProgram).
  ProgramExit Run(void (*entry)()) { return RunProgram(machine, entry); }

  ClockType clock;
  Keyboard keyboard;
  FrontendType frontend;
  Machine machine;
};

}  // namespace zeltran

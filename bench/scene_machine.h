// A headless machine with the virtual clock, in mode 13h, with the first
// scene of a fixed seed chosen: the start of every benchmark here.
#pragma once

#include <cstdint>

#include "frontends/headless/headless_frontend.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/services.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#include "program/synthesis/scene_setup.h"

namespace zeltran::bench {

template <typename FrontendType = HeadlessFrontend>
struct SceneMachine {
  explicit SceneMachine(std::uint32_t seed = 0x2A1E0C07u)
      : machine(clock, keyboard, frontend, {seed, nullptr}) {
    StartScenes();
    ChooseScene();
  }
  VirtualClock clock;
  Keyboard keyboard;
  FrontendType frontend;
  Machine machine;
  ActiveMachineScope scope{machine};
};

}  // namespace zeltran::bench

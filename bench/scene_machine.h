// A headless machine with the virtual clock, in mode 13h, with the first
// scene of a fixed seed chosen: the start of every benchmark here.
#pragma once

#include <cstdint>

#include "frontends/headless/headless_pc.h"
#include "platform/services.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#include "program/synthesis/scene_setup.h"

namespace zeltran::bench {

template <typename FrontendType = HeadlessFrontend>
struct SceneMachine {
  explicit SceneMachine(std::uint32_t seed = 0x2A1E0C07u) : pc(MachineOptions{seed}) {
    StartScenes();
    ChooseScene();
  }
  HeadlessPc<FrontendType> pc;
  Machine& machine = pc.machine;
  ActiveMachineScope scope{pc.machine};
};

}  // namespace zeltran::bench

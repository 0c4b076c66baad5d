// The program on a thread of its own, as every live front end runs it: on the
// real clock, with the stand-in person when --advance (or embedding) asks for
// it, and never waiting on the front end's thread.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "advance/auto_advance.h"
#include "host/signal_set.h"
#include "platform/frontend.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

namespace zeltran {

class ProgramThread {
 public:
  struct Hooks {
    // Sees every completed call, on the program's thread.
    std::function<void(const PlatformEvent&)> observe;
    // Runs on the program's thread once the program has ended, so that a
    // front end asleep on a descriptor can wake itself.
    std::function<void()> ended;
    // A wish for the next scene that the stand-in person heeds (even
    // without --advance); it lives as long as the thread.
    NextSceneRequest* next_scene = nullptr;
  };

  // Starts `entry`. The signals of `blocked` stay blocked on the new thread,
  // so that they land on the front end's own thread.
  ProgramThread(void (*entry)(), Keyboard& keyboard, Frontend& frontend, MachineOptions options,
                std::optional<AdvanceTimes> advance, const host::SignalSet& blocked, Hooks hooks);
  // A program still running is told to stop, and joined.
  ~ProgramThread();
  ProgramThread(const ProgramThread&) = delete;
  ProgramThread& operator=(const ProgramThread&) = delete;

  bool ended() const { return ended_.load(std::memory_order_acquire); }
  // Ends the program where it stands, as `why` says, and waits for it.
  void Stop(const StopRequest& why);
  // Waits for the program to end, and says how it did.
  ProgramExit Join();

 private:
  Keyboard& keyboard_;
  Hooks hooks_;
  ProgramExit exit_;
  std::atomic<bool> ended_{false};
  std::thread thread_;  // last: it starts once the rest is there
};

}  // namespace zeltran

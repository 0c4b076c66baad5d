/*
 * Runs the program on its own thread and hands its result back through exit_, which that thread
 * fills in before it sets ended_ and Join reads once the thread is gone. Stop asks through the
 * keyboard, then waits.
 */
#include "live/program_thread.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/exit_codes.h"

namespace zeltran {

ProgramThread::ProgramThread(void (*entry)(), Keyboard& keyboard, Frontend& frontend,
                             MachineOptions options, std::optional<AdvanceTimes> advance,
                             const host::SignalSet& blocked, Hooks hooks)
    : keyboard_(keyboard), hooks_(std::move(hooks)) {
  // A new thread inherits the mask of the thread that starts it.
  const host::SignalSet previous = host::BlockSignals(blocked);
  thread_ = std::thread([this, entry, &frontend, options, advance] {
    ProgramExit exit;
    try {
      RealClock clock;
      exit = RunWithAdvance(clock, keyboard_, frontend, options, advance, hooks_.observe, entry,
                            hooks_.next_scene);
    } catch (const std::exception& error) {
      // An exception leaving the thread's function would terminate the whole process, so it
      // becomes an exit with a message.
      exit = {kExitError, std::string("the program failed: ") + error.what()};
    }
    exit_ = std::move(exit);
    // The release pairs with the acquire in ended(): whoever reads true also finds exit_ written.
    ended_.store(true, std::memory_order_release);
    if (hooks_.ended) hooks_.ended();
  });
  host::RestoreSignals(previous);
}

ProgramThread::~ProgramThread() { Stop({kExitError, ""}); }

void ProgramThread::Stop(const StopRequest& why) {
  // After a Join or an earlier Stop there is no thread left, so the destructor may call this
  // again.
  if (!thread_.joinable()) return;
  keyboard_.RequestStop(why);
  thread_.join();
}

ProgramExit ProgramThread::Join() {
  if (thread_.joinable()) thread_.join();
  return exit_;
}

}  // namespace zeltran

// The emulated PC as the program uses it. The machine owns the adapter, the
// key reader's state and the generator; it borrows the clock, the keyboard
// service and the front end, which live as long as it does. Every service call
// first charges its cost to the clock, hands due input over from the front
// end, acts on a stop request, holds still while Pause is on, and shows the
// front end every retrace that has passed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/hardware.h"
#include "platform/keyboard.h"
#include "platform/pace.h"
#include "platform/vga_adapter.h"

namespace zeltran {

class BitmapFont;

struct MachineOptions {
  // Replaces the time of day as the generator's seed.
  std::optional<std::uint32_t> seed;
  // The 8 x 8 glyphs that the console writer draws in mode 13h.
  const BitmapFont* graphics_font = nullptr;
  // Mixed into a seed from the time of day (never into `seed`): instances
  // started within the same hundredth of a second, as a screensaver is on
  // every monitor at once, get different seeds from different values. 0
  // leaves the time of day's seed as it is.
  std::uint32_t seed_mix = 0;
  // How fast the colours move (pace.h): each animation step at the next
  // retrace, or over kGentleStepRetraces retraces with the colours crossfaded.
  Pace pace = Pace::kOriginal;
};

// How the program ends: thrown by the platform, caught by RunProgram.
struct ProgramExit {
  int exit_code = 0;
  std::string message;
};

enum class PlatformCall : std::uint8_t {
  kSetVideoMode,
  kWriteConsole,
  kReadChar,
  kKeyWaiting,
  kPauseMs,
  kWaitRetrace,
  kLoadDacBlock,
  kSeedRandomFromClock,
  kRandomBelow,
};

// One completed service call, for tests and tools that follow a run.
struct PlatformEvent {
  PlatformCall call;
  int argument = 0;  // the mode, ms, n, first register, or bytes written
  int result = 0;    // the character, KeyWaiting's answer, or the draw
  Nanoseconds time{0};
};

class Machine {
 public:
  Machine(Clock& clock, Keyboard& keyboard, Frontend& frontend, MachineOptions options = {});
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The services the program calls.
  void SetVideoMode(std::uint8_t mode);
  void WriteConsole(std::string_view text, bool line_break);
  std::uint8_t ReadChar();
  bool KeyWaiting();
  void PauseMs(std::uint16_t milliseconds);
  void WaitRetrace();
  void LoadDacBlock(int first, int count, const ColorTriple* table);
  void SeedRandomFromClock();
  std::uint16_t RandomBelow(std::uint16_t n);
  [[noreturn]] void Exit(int exit_code);

  VgaAdapter& adapter() { return adapter_; }
  const VgaAdapter& adapter() const { return adapter_; }
  Keyboard& keyboard() { return keyboard_; }
  const Clock& clock() const { return clock_; }
  Pace pace() const { return options_.pace; }
  std::uint8_t PendingScanCode() const { return pending_scan_code_; }
  std::uint8_t NormalAttribute() const { return normal_attribute_; }
  std::uint32_t seed() const { return seed_; }
  void set_seed(std::uint32_t seed) { seed_ = seed; }
  void SetTrace(std::function<void(const PlatformEvent&)> trace) { trace_ = std::move(trace); }
  // Replaces the generator's results (the seed still advances), so that a
  // test can choose every draw; an empty function restores the generator.
  void SetDrawSource(std::function<std::uint16_t(std::uint16_t n)> source) {
    draw_source_ = std::move(source);
  }

  // Whether the machine time `t` lies inside a vertical retrace, and how many
  // retraces have ended by then.
  static bool InRetrace(Nanoseconds t);
  static std::uint64_t RetracesEndedBy(Nanoseconds t);

 private:
  void Enter(Nanoseconds cost);
  void Service();
  void PublishDueFrames();
  void Publish(std::uint64_t frame_number);
  // Waits until `ready` holds or machine time reaches `deadline` (no deadline:
  // until ready). Returns whether `ready` held. Publishes passing retraces when
  // `show_retraces` is set. A Pause that arrives meanwhile holds the wait.
  template <typename Ready>
  bool WaitFor(std::optional<Nanoseconds> deadline, bool show_retraces, Ready ready,
               bool hold_on_pause = true);
  void HoldWhilePaused();
  void ActOnBreak();
  void Record(PlatformCall call, int argument, int result);

  Clock& clock_;
  Keyboard& keyboard_;
  Frontend& frontend_;
  MachineOptions options_;
  VgaAdapter adapter_;
  AdapterSnapshot snapshot_;  // scratch for Present, so publishing allocates nothing
  std::uint64_t frames_published_ = 0;
  // The gentle pace: the retrace (machine time / frame period) of the last
  // colour load, and the crossfade that the snapshots show.
  std::optional<std::int64_t> last_load_retrace_;
  ColorCrossfade crossfade_;
  std::uint8_t pending_scan_code_ = 0;
  std::uint8_t normal_attribute_ = 0x07;
  std::uint32_t seed_ = 0;
  std::function<void(const PlatformEvent&)> trace_;
  std::function<std::uint16_t(std::uint16_t)> draw_source_;
};

// Runs `entry` as the program on `machine`: installs it behind the program's
// service functions, and turns the program's end into its exit code.
ProgramExit RunProgram(Machine& machine, void (*entry)());

}  // namespace zeltran

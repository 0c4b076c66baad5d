#include "platform/machine.h"

#include <algorithm>

#include "platform/exit_codes.h"
#include "platform/services.h"
#include "platform/timing.h"

namespace zeltran {

namespace {
constexpr std::uint8_t kCtrlC = 3;

// Spreads every bit of `value` over the whole word (MurmurHash3's finaliser);
// 0 stays 0.
std::uint32_t Scramble(std::uint32_t value) {
  value ^= value >> 16;
  value *= 0x85EBCA6Bu;
  value ^= value >> 13;
  value *= 0xC2B2AE35u;
  value ^= value >> 16;
  return value;
}
}  // namespace

Machine::Machine(Clock& clock, Keyboard& keyboard, Frontend& frontend, MachineOptions options)
    : clock_(clock), keyboard_(keyboard), frontend_(frontend), options_(options) {
  adapter_.SetGraphicsFont(options_.graphics_font);
  // The console writer keeps the attribute it finds under the cursor, without blink.
  normal_attribute_ = adapter_.AttributeUnderCursor() & 0x7F;
}

bool Machine::InRetrace(Nanoseconds t) {
  return t % timing::kFramePeriod < timing::kRetraceDuration;
}

std::uint64_t Machine::RetracesEndedBy(Nanoseconds t) {
  if (t < timing::kRetraceDuration) return 0;
  return static_cast<std::uint64_t>((t - timing::kRetraceDuration) / timing::kFramePeriod) + 1;
}

void Machine::Record(PlatformCall call, int argument, int result) {
  if (trace_) trace_(PlatformEvent{call, argument, result, clock_.Now()});
}

// Hands due input over, and ends the program when asked to from outside.
void Machine::Service() {
  frontend_.Poll(keyboard_, clock_.Now());
  if (auto stop = keyboard_.PendingStop()) {
    Publish(RetracesEndedBy(clock_.Now()));
    throw ProgramExit{stop->exit_code, stop->message};
  }
}

void Machine::Enter(Nanoseconds cost) {
  clock_.Charge(cost);
  Service();
  PublishDueFrames();
  if (keyboard_.Paused()) HoldWhilePaused();
}

void Machine::PublishDueFrames() {
  const std::uint64_t ended = RetracesEndedBy(clock_.Now());
  if (ended > frames_published_) Publish(ended);
}

void Machine::Publish(std::uint64_t frame_number) {
  adapter_.FillSnapshot(snapshot_);
  snapshot_.frame_number = frame_number;
  if (crossfade_.active()) crossfade_.Show(adapter_.dac(), frame_number, snapshot_.dac);
  frames_published_ = std::max(frames_published_, frame_number);
  frontend_.Present(snapshot_);
}

template <typename Ready>
bool Machine::WaitFor(std::optional<Nanoseconds> deadline, bool show_retraces, Ready ready,
                      bool hold_on_pause) {
  for (;;) {
    const std::uint64_t version = keyboard_.Version();
    Service();
    if (hold_on_pause && keyboard_.Paused()) HoldWhilePaused();
    if (show_retraces) PublishDueFrames();
    if (ready()) return true;
    const Nanoseconds now = clock_.Now();
    if (deadline && now >= *deadline) return false;

    std::optional<Nanoseconds> wake = deadline;
    if (show_retraces) {
      const Nanoseconds next_end =
          static_cast<std::int64_t>(RetracesEndedBy(now)) * timing::kFramePeriod +
          timing::kRetraceDuration;
      wake = wake ? std::min(*wake, next_end) : next_end;
    }
    // Input that the front end will deliver at a machine time of its own (a
    // script, or the stand-in person of --advance) wakes the wait on either
    // clock; keys from another thread wake it through the keyboard.
    if (auto input = frontend_.NextInputTime()) {
      const Nanoseconds at = std::max(*input, now);
      wake = wake ? std::min(*wake, at) : at;
    }
    if (clock_.IsVirtual()) {
      if (!wake) {
        Publish(RetracesEndedBy(now));
        throw ProgramExit{kExitScriptEnded,
                          "the input script ended while the program waited for a key"};
      }
      clock_.AdvanceTo(*wake);
    } else {
      // Sleep until something arrives or shortly before the wake-up time; the
      // loop spins through the last fraction of a millisecond.
      const auto steady_wake = wake ? clock_.SteadyTime(*wake - timing::kSpinTail)
                                    : std::chrono::steady_clock::time_point::max();
      keyboard_.WaitForChange(version, steady_wake);
    }
  }
}

void Machine::HoldWhilePaused() {
  Publish(RetracesEndedBy(clock_.Now()));
  WaitFor(
      std::nullopt, false, [this] { return !keyboard_.Paused(); }, false);
}

void Machine::SetVideoMode(std::uint8_t mode) {
  Enter(timing::kModeSetCost);
  adapter_.SetMode(mode == 0x13 ? VideoMode::kGraphics320x200 : VideoMode::kText80x25);
  crossfade_.Stop();
  Publish(RetracesEndedBy(clock_.Now()));
  Record(PlatformCall::kSetVideoMode, mode, 0);
}

void Machine::WriteConsole(std::string_view text, bool line_break) {
  Enter(timing::kBiosCallCost * static_cast<std::int64_t>(text.size() + (line_break ? 2 : 0)));
  for (const char c : text) adapter_.WriteTeletype(static_cast<std::uint8_t>(c), normal_attribute_);
  if (line_break) {
    adapter_.WriteTeletype('\r', normal_attribute_);
    adapter_.WriteTeletype('\n', normal_attribute_);
  }
  Record(PlatformCall::kWriteConsole, static_cast<int>(text.size()), line_break ? 1 : 0);
  if (keyboard_.BreakRequested()) ActOnBreak();
}

std::uint8_t Machine::ReadChar() {
  Enter(timing::kBiosCallCost);
  std::uint8_t result = 0;
  if (pending_scan_code_ != 0) {
    result = pending_scan_code_;
    pending_scan_code_ = 0;
  } else {
    std::optional<Keystroke> keystroke;
    // About to wait: show the screen as it stands.
    if (!keyboard_.HasKeystroke()) Publish(RetracesEndedBy(clock_.Now()));
    WaitFor(std::nullopt, false, [&] {
      // A Pause pressed while waiting holds here too; its ending key is discarded.
      if (keyboard_.Paused()) return false;
      keystroke = keyboard_.PopKeystroke();
      return keystroke.has_value();
    });
    if (keystroke->character != 0) {
      result = keystroke->character;
    } else if (keystroke->scan_code != 0) {
      pending_scan_code_ = keystroke->scan_code;
      result = 0;
    } else {
      result = kCtrlC;  // the zero keystroke of Ctrl-Break
    }
  }
  Record(PlatformCall::kReadChar, 0, result);
  if (keyboard_.BreakRequested()) ActOnBreak();
  return result;
}

bool Machine::KeyWaiting() {
  Enter(timing::kBiosCallCost);
  const bool waiting = pending_scan_code_ != 0 || keyboard_.HasKeystroke();
  Record(PlatformCall::kKeyWaiting, 0, waiting ? 1 : 0);
  return waiting;
}

void Machine::PauseMs(std::uint16_t milliseconds) {
  Enter(Nanoseconds{0});
  clock_.Resync();
  const Nanoseconds deadline = clock_.Now() + std::chrono::milliseconds(milliseconds);
  WaitFor(deadline, true, [] { return false; });
  clock_.SettleAt(deadline);
  Record(PlatformCall::kPauseMs, milliseconds, 0);
}

void Machine::WaitRetrace() {
  Enter(timing::kPortWriteCost);
  // At the gentle pace the retrace that a step may load in comes
  // kGentleStepRetraces after the last load's; before it, the status bit
  // reads as if no retrace were in progress.
  std::int64_t earliest = 0;
  if (options_.pace == Pace::kGentle && last_load_retrace_) {
    earliest = *last_load_retrace_ + timing::kGentleStepRetraces;
  }
  const auto allowed = [earliest](Nanoseconds t) {
    return InRetrace(t) && t / timing::kFramePeriod >= earliest;
  };
  if (!allowed(clock_.Now())) {
    clock_.Resync();
    const Nanoseconds now = clock_.Now();
    const Nanoseconds next_start =
        std::max<std::int64_t>(now / timing::kFramePeriod + 1, earliest) * timing::kFramePeriod;
    WaitFor(next_start, true, [] { return false; });
    clock_.SettleAt(next_start);
  }
  Record(PlatformCall::kWaitRetrace, 0, 0);
}

void Machine::LoadDacBlock(int first, int count, const ColorTriple* table) {
  Enter(timing::kPortWriteCost * (1 + 3 * static_cast<std::int64_t>(count)));
  if (options_.pace == Pace::kGentle) {
    // The fade starts from what the next frame would have shown without this
    // load: the registers themselves once the last fade is complete.
    const Nanoseconds now = clock_.Now();
    const std::uint64_t next_frame = RetracesEndedBy(now) + 1;
    DacArray shown = adapter_.dac();
    crossfade_.Show(adapter_.dac(), next_frame, shown);
    crossfade_.Start(shown, next_frame, timing::kGentleStepRetraces);
    last_load_retrace_ = now / timing::kFramePeriod;
  }
  adapter_.LoadDacBlock(first, count, table);
  Record(PlatformCall::kLoadDacBlock, first, count);
}

void Machine::SeedRandomFromClock() {
  Enter(timing::kBiosCallCost);
  if (options_.seed) {
    seed_ = *options_.seed;
  } else {
    const TimeOfDay time = clock_.LocalTime();
    seed_ = static_cast<std::uint32_t>(time.hour * 256 + time.minute) |
            static_cast<std::uint32_t>(time.second * 256 + time.hundredths) << 16;
    seed_ ^= Scramble(options_.seed_mix);
  }
  frontend_.SeedChosen(seed_);
  Record(PlatformCall::kSeedRandomFromClock, 0, 0);
}

std::uint16_t Machine::RandomBelow(std::uint16_t n) {
  Enter(timing::kRandomDrawCost);
  seed_ = seed_ * 134775813u + 1u;
  const auto high = static_cast<std::uint16_t>(seed_ >> 16);
  std::uint16_t result = n == 0 ? 0 : static_cast<std::uint16_t>(high % n);
  if (draw_source_) result = draw_source_(n);
  Record(PlatformCall::kRandomBelow, n, result);
  return result;
}

void Machine::ActOnBreak() {
  keyboard_.ClearBreakRequest();
  keyboard_.ClearQueue();
  pending_scan_code_ = 0;
  for (const char c : std::string_view("^C\r\n")) {
    adapter_.WriteTeletype(static_cast<std::uint8_t>(c), normal_attribute_);
  }
  Exit(kExitBreak);
}

void Machine::Exit(int exit_code) {
  Publish(RetracesEndedBy(clock_.Now()));
  throw ProgramExit{exit_code, {}};
}

ProgramExit RunProgram(Machine& machine, void (*entry)()) {
  ActiveMachineScope scope(machine);
  try {
    entry();
  } catch (const ProgramExit& exit) {
    return exit;
  }
  return ProgramExit{kExitOk, {}};
}

}  // namespace zeltran

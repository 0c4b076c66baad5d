/*
 * Turns the trace of completed platform calls into due times for key presses. Observe sets the
 * stage and its due time; Poll holds that time back while the keyboard is paused, then spends it
 * on one key. The wrapper reports the earlier of that time and the inner front end's, and
 * RunWithAdvance connects trace and polling to one machine.
 */
#include "advance/auto_advance.h"

#include <algorithm>

namespace zeltran {
namespace {
constexpr int kTextMode = 0x03;
}  // namespace

void AutoAdvance::Enter(Stage stage, std::optional<Nanoseconds> due) {
  stage_ = stage;
  due_ = due;
  paused_since_.reset();
}

void AutoAdvance::Observe(const PlatformEvent& event) {
  // The phase's own KeyWaiting, after the drain's: both answered no.
  const bool after_drain = previous_was_no_key_ && last_was_no_key_;
  switch (event.call) {
    case PlatformCall::kSetVideoMode:
      if (stage_ == Stage::kStarting && event.argument == kTextMode) {
        Enter(Stage::kNotice, event.time + times_.notice);
      }
      break;
    case PlatformCall::kReadChar:
      Enter(Stage::kBetween, std::nullopt);
      break;
    case PlatformCall::kPauseMs:
      // Counts from the second KeyWaiting, not from the end of this pause: an answer at 10 s with
      // 30 s of rotation makes the key due at 40 s.
      if (after_drain) Enter(Stage::kRotating, last_time_ + times_.rotating);
      break;
    case PlatformCall::kWaitRetrace:
      if (after_drain) Enter(Stage::kSweeping, last_time_ + times_.sweeping);
      break;
    default:
      break;
  }
  // Shifted after the switch, so that after_drain speaks of the two calls before this event.
  previous_was_no_key_ = last_was_no_key_;
  last_was_no_key_ = event.call == PlatformCall::kKeyWaiting && event.result == 0;
  last_time_ = event.time;
}

void AutoAdvance::Poll(Keyboard& keyboard, Nanoseconds now) {
  if (keyboard.Paused()) {
    if (!paused_since_) paused_since_ = now;
    return;
  }
  if (paused_since_) {
    // Due at 40 s and paused from 35 s to 50 s, the key moves to 55 s.
    if (due_) *due_ += now - *paused_since_;
    paused_since_.reset();
  }
  if (due_ && now >= *due_) {
    // Cleared first, so one due time gives one key.
    due_.reset();
    keyboard.Press(kKey);
    ++keys_typed_;
  }
}

std::optional<Nanoseconds> AutoAdvance::NextKeyTime() const {
  if (paused_since_) return std::nullopt;
  return due_;
}

void AdvancingFrontend::Poll(Keyboard& keyboard, Nanoseconds now) {
  inner_.Poll(keyboard, now);
  if (advance_ != nullptr) advance_->Poll(keyboard, now);
}

std::optional<Nanoseconds> AdvancingFrontend::NextInputTime() const {
  const std::optional<Nanoseconds> inner = inner_.NextInputTime();
  const std::optional<Nanoseconds> key =
      advance_ != nullptr ? advance_->NextKeyTime() : std::nullopt;
  if (inner && key) return std::min(*inner, *key);
  return inner ? inner : key;
}

ProgramExit RunWithAdvance(Clock& clock, Keyboard& keyboard, Frontend& frontend,
                           MachineOptions options, std::optional<AdvanceTimes> times,
                           const std::function<void(const PlatformEvent&)>& observe,
                           void (*entry)()) {
  // Declared before the wrapper that points to it, so it is destroyed after it.
  std::optional<AutoAdvance> advance;
  if (times) advance.emplace(*times);
  AdvancingFrontend advancing(frontend, advance ? &*advance : nullptr);
  Machine machine(clock, keyboard, advancing, options);
  machine.SetTrace([&](const PlatformEvent& event) {
    advancing.Observe(event);
    if (observe) observe(event);
  });
  return RunProgram(machine, entry);
}

}  // namespace zeltran

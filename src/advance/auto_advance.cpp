/*
 * Types a key for the user when a phase of the program has lasted its set time, or sooner when the
 * next scene is asked for. Observe works out the phase from the program's platform calls and sets
 * a due time; Poll presses the key once that time has come and holds it back while the keyboard is
 * paused. RunWithAdvance wires both to the machine, through its trace and a wrapped front end.
 * Observe needs the calls in order, since it judges some by the two before them.
 */
#include "advance/auto_advance.h"

#include <algorithm>

namespace zeltran {
namespace {
constexpr int kTextMode = 0x03;
}  // namespace

// The flag is set before the key is typed, so a Poll that follows the key can find the request.
// With no keyboard attached only the flag is left, and Poll types the first key.
void NextSceneRequest::Ask() {
  asked_.store(true, std::memory_order_release);
  Keyboard* keyboard = keyboard_.load(std::memory_order_acquire);
  if (keyboard != nullptr && keyboard->QueuedCount() == 0) keyboard->Press(AutoAdvance::kKey);
}

std::optional<Nanoseconds> AutoAdvance::After(Nanoseconds start,
                                              Nanoseconds AdvanceTimes::*length) const {
  if (!times_) return std::nullopt;
  return start + (*times_).*length;
}

void AutoAdvance::Enter(Stage stage, std::optional<Nanoseconds> due) {
  stage_ = stage;
  due_ = due;
  paused_since_.reset();
}

void AutoAdvance::Observe(const PlatformEvent& event) {
  // The phase's own KeyWaiting, after the drain's: both answered no.
  const bool after_drain = previous_was_no_key_ && last_was_no_key_;
  if (next_scene_ != nullptr) {
    // Taken before the tracker sees the event, because the character read may itself move the
    // stage on.
    const SceneTracker::Stage before = tracker_.stage();
    tracker_.Observe(event);
    if (hurrying_ && event.call == PlatformCall::kReadChar &&
        (before == SceneTracker::Stage::kNotice || before == SceneTracker::Stage::kSweeping)) {
      hurrying_ = false;  // the character that starts the next scene
      key_due_ = false;
    } else if (hurrying_ && tracker_.phase_began()) {
      key_due_ = true;
    }
  }
  switch (event.call) {
    case PlatformCall::kSetVideoMode:
      if (stage_ == Stage::kStarting && event.argument == kTextMode) {
        Enter(Stage::kNotice, After(event.time, &AdvanceTimes::notice));
      }
      break;
    case PlatformCall::kReadChar:
      Enter(Stage::kBetween, std::nullopt);
      break;
    case PlatformCall::kPauseMs:
      // The time counts from the second key check: checks at 100 and 101 and a pause at 105 make
      // the key due at 101 plus the rotating length. A lone check before a later pause does not
      // restart it.
      if (after_drain) Enter(Stage::kRotating, After(last_time_, &AdvanceTimes::rotating));
      break;
    case PlatformCall::kWaitRetrace:
      if (after_drain) Enter(Stage::kSweeping, After(last_time_, &AdvanceTimes::sweeping));
      break;
    default:
      break;
  }
  previous_was_no_key_ = last_was_no_key_;
  last_was_no_key_ = event.call == PlatformCall::kKeyWaiting && event.result == 0;
  last_time_ = event.time;
}

void AutoAdvance::Poll(Keyboard& keyboard, Nanoseconds now) {
  // Ask typed the first key itself (or will have, once the program runs);
  // from then on ours starts each phase, one at a time.
  if (next_scene_ != nullptr && next_scene_->Take()) {
    hurrying_ = true;
    key_due_ = keyboard.QueuedCount() == 0;
  }
  if (key_due_ && !keyboard.Paused() && keyboard.QueuedCount() == 0) {
    key_due_ = false;
    keyboard.Press(kKey);
    ++keys_typed_;
  }
  if (keyboard.Paused()) {
    if (!paused_since_) paused_since_ = now;
    return;
  }
  // The due time moves by the length of the pause: due at 10, paused at 4 and resumed at 7, it
  // becomes 13.
  if (paused_since_) {
    if (due_) *due_ += now - *paused_since_;
    paused_since_.reset();
  }
  if (due_ && now >= *due_) {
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
  // Compared only when both exist, because an empty optional orders before any time and would win
  // the minimum.
  if (inner && key) return std::min(*inner, *key);
  return inner ? inner : key;
}

ProgramExit RunWithAdvance(Clock& clock, Keyboard& keyboard, Frontend& frontend,
                           MachineOptions options, std::optional<AdvanceTimes> times,
                           const std::function<void(const PlatformEvent&)>& observe,
                           void (*entry)(), NextSceneRequest* next_scene) {
  std::optional<AutoAdvance> advance;
  if (times || next_scene != nullptr) advance.emplace(times);
  if (next_scene != nullptr) advance->ListenTo(next_scene);
  AdvancingFrontend advancing(frontend, advance ? &*advance : nullptr);
  Machine machine(clock, keyboard, advancing, options);
  machine.SetTrace([&](const PlatformEvent& event) {
    advancing.Observe(event);
    if (observe) observe(event);
  });
  // Detached however the program ends.
  struct Attached {
    NextSceneRequest* request;
    ~Attached() {
      if (request != nullptr) request->Attach(nullptr);
    }
  } attached{next_scene};
  // Attached only once the guard above exists, so that an exception from the program detaches the
  // keyboard too.
  if (next_scene != nullptr) next_scene->Attach(&keyboard);
  return RunProgram(machine, entry);
}

}  // namespace zeltran

/*
 * Drives a run from a prepared list of timed inputs instead of a person. The constructor puts the
 * list in time order, Poll walks it with an index that only moves forward, and NextInputTime
 * reports the next moment at which Poll has something to do.
 */
#include "frontends/headless/headless_frontend.h"

#include <algorithm>

#include "platform/exit_codes.h"

namespace zeltran {

HeadlessFrontend::HeadlessFrontend(std::vector<ScriptedInput> script,
                                   std::optional<Nanoseconds> time_limit)
    : script_(std::move(script)), time_limit_(time_limit) {
  // Poll and NextInputTime look only at the front entry, so they need this order. The sort is
  // stable: inputs with equal times keep the order in which the script gave them.
  std::stable_sort(script_.begin(), script_.end(),
                   [](const ScriptedInput& a, const ScriptedInput& b) { return a.time < b.time; });
}

void HeadlessFrontend::Present(const AdapterSnapshot& snapshot) {
  last_shown_ = snapshot;
  ++presented_count_;
  if (observer_) observer_(snapshot);
}

void Deliver(const ScriptedInput& input, Keyboard& keyboard) {
  switch (input.kind) {
    case ScriptedInput::Kind::kKey:
      keyboard.Press(input.keystroke);
      break;
    case ScriptedInput::Kind::kPause:
      keyboard.PressPause();
      break;
    case ScriptedInput::Kind::kBreak:
      keyboard.PressBreak();
      break;
    case ScriptedInput::Kind::kHold:
      keyboard.SetHeld(true);
      break;
    case ScriptedInput::Kind::kRelease:
      keyboard.SetHeld(false);
      break;
  }
}

void HeadlessFrontend::Poll(Keyboard& keyboard, Nanoseconds now) {
  while (next_ < script_.size() && script_[next_].time <= now) Deliver(script_[next_++], keyboard);
  // Inputs due by now have been delivered before the stop is requested, even those timed exactly
  // at the limit.
  if (time_limit_ && now >= *time_limit_) {
    keyboard.RequestStop(StopRequest{kExitTimeLimit, "the run reached its time limit"});
  }
}

std::optional<Nanoseconds> HeadlessFrontend::NextInputTime() const {
  std::optional<Nanoseconds> next;
  if (next_ < script_.size()) next = script_[next_].time;
  // The limit counts as an event: with a key at 5 s and a limit of 3 s the answer is 3 s.
  if (time_limit_ && (!next || *time_limit_ < *next)) next = time_limit_;
  return next;
}

}  // namespace zeltran

// The headless front end: replays a script of input at machine times and
// keeps what the machine showed. With the virtual clock it makes whole runs of
// the program deterministic; the tests, the benchmarks and the long runs of
// tools/ are built on it (the exporters have a front end of their own that
// only records the seed).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/frontend.h"

namespace zeltran {

struct ScriptedInput {
  // kHold and kRelease: the hold from outside of a picture nobody sees.
  enum class Kind : std::uint8_t { kKey, kPause, kBreak, kHold, kRelease };
  Nanoseconds time{0};
  Kind kind = Kind::kKey;
  Keystroke keystroke{};

  static ScriptedInput Key(Nanoseconds time, std::uint8_t character, std::uint8_t scan_code = 0) {
    return ScriptedInput{time, Kind::kKey, Keystroke{character, scan_code}};
  }
  static ScriptedInput Pause(Nanoseconds time) { return ScriptedInput{time, Kind::kPause, {}}; }
  static ScriptedInput Break(Nanoseconds time) { return ScriptedInput{time, Kind::kBreak, {}}; }
  static ScriptedInput Hold(Nanoseconds time) { return ScriptedInput{time, Kind::kHold, {}}; }
  static ScriptedInput Release(Nanoseconds time) { return ScriptedInput{time, Kind::kRelease, {}}; }
};

// Hands one scripted input to the keyboard service.
void Deliver(const ScriptedInput& input, Keyboard& keyboard);

class HeadlessFrontend final : public Frontend {
 public:
  // `script` in any order; `time_limit` ends the run with kExitTimeLimit.
  explicit HeadlessFrontend(std::vector<ScriptedInput> script = {},
                            std::optional<Nanoseconds> time_limit = std::nullopt);

  void Present(const AdapterSnapshot& snapshot) override;
  void Poll(Keyboard& keyboard, Nanoseconds now) override;
  std::optional<Nanoseconds> NextInputTime() const override;
  void SeedChosen(std::uint32_t seed) override { seed_ = seed; }

  // Called with every presented snapshot, on the program's thread.
  void SetObserver(std::function<void(const AdapterSnapshot&)> observer) {
    observer_ = std::move(observer);
  }

  std::uint64_t presented_count() const { return presented_count_; }
  // The last snapshot presented; valid once presented_count() > 0.
  const AdapterSnapshot& last_shown() const { return last_shown_; }
  std::optional<std::uint32_t> seed() const { return seed_; }
  bool script_done() const { return next_ == script_.size(); }

 private:
  std::vector<ScriptedInput> script_;
  std::size_t next_ = 0;
  std::optional<Nanoseconds> time_limit_;
  std::function<void(const AdapterSnapshot&)> observer_;
  AdapterSnapshot last_shown_;
  std::uint64_t presented_count_ = 0;
  std::optional<std::uint32_t> seed_;
};

}  // namespace zeltran

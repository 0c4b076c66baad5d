// A stand-in for the person at the keyboard, for a screensaver, which no key
// reaches: it follows the program's calls into the platform to see where the
// program stands, and types a key that is not ESC into the same keyboard a
// person's keys go to, once the notice has shown for a moment, once the
// rotation has run its time after the drawing, and once the sweep has run
// its time. The program's logic is untouched: it only sees keys.
//
// Where the program stands shows in its calls. The notice is the first mode
// set, to text. A phase that waits for a key starts after a drain: the
// drain's last KeyWaiting answers no, and the phase's own KeyWaiting, also
// answering no, is followed by the phase's first step, whose first call is
// PauseMs in the rotation and WaitRetrace in the sweep. In the drawing a
// KeyWaiting follows the previous row's colour step, never another
// KeyWaiting, so two answers of no in a row followed by a step only happen
// at a phase's start; a phase ended by a key at its very start, before any
// step, is simply not seen, and the next one is. Any character read ends the
// current count: the program has taken a key, ours or a person's.
//
// All of it runs on the program's thread and counts in machine time, so on
// the virtual clock a whole run is as deterministic as with scripted keys.
//
// Asked for the next scene (NextSceneRequest, a wallpaper's --next-scene),
// it types its key at once and then at the start of each phase that follows
// (where the scene tracker sees the drain before it end), so that every
// phase ends before its first step, until the character that ends the
// notice or the sweep is read: the next scene then begins, and no key of
// ours is left to cut its drawing short.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "advance/scene_tracker.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

namespace zeltran {

// The defaults are --advance's and the screensaver's: a moment for the
// notice, 30 s of rotation, 6 s of sweep.
struct AdvanceTimes {
  Nanoseconds notice = std::chrono::seconds(3);
  Nanoseconds rotating = std::chrono::seconds(30);
  Nanoseconds sweeping = std::chrono::seconds(6);
  friend bool operator==(const AdvanceTimes&, const AdvanceTimes&) = default;
};

// A person's wish for the next scene now, from any thread. While the
// program runs, the first key is typed by Ask itself, which wakes a program
// that waits; the stand-in person types the rest.
class NextSceneRequest {
 public:
  void Ask();
  // The program's side: the keyboard that Ask types into, while it runs
  // (nullptr once it has ended), and whether Ask was called since last taken.
  void Attach(Keyboard* keyboard) { keyboard_.store(keyboard, std::memory_order_release); }
  bool Take() { return asked_.exchange(false, std::memory_order_acq_rel); }

 private:
  std::atomic<Keyboard*> keyboard_{nullptr};
  std::atomic<bool> asked_{false};
};

class AutoAdvance {
 public:
  // Where the program stands, as far as its calls show.
  enum class Stage : std::uint8_t {
    kStarting,  // before the notice
    kNotice,    // the notice is shown, the program waits for its key
    kBetween,   // a key has been read; a scene is being chosen or drawn
    kRotating,  // the drawing is over, the colours rotate
    kSweeping,  // the highlight sweeps
  };

  // Space: an ordinary key, with a character, which ends any phase and at
  // the end of the sweep starts the next scene.
  static constexpr Keystroke kKey{' ', 0x39};

  // Without times it types only when asked for the next scene.
  explicit AutoAdvance(std::optional<AdvanceTimes> times) : times_(times) {}
  // Where the wish for the next scene comes from; it lives as long as this.
  void ListenTo(NextSceneRequest* request) { next_scene_ = request; }

  // Every completed call, in order (Machine::SetTrace).
  void Observe(const PlatformEvent& event);
  // Types the key once it is due (Frontend::Poll). A Pause that a person
  // pressed holds the count: the time paused does not count.
  void Poll(Keyboard& keyboard, Nanoseconds now);
  // When the next key is due (Frontend::NextInputTime); nullopt when none is,
  // or while paused.
  std::optional<Nanoseconds> NextKeyTime() const;

  Stage stage() const { return stage_; }
  int keys_typed() const { return keys_typed_; }

 private:
  void Enter(Stage stage, std::optional<Nanoseconds> due);
  // When a phase that started at `start` and lasts `length` (nullopt: no
  // times) is over.
  std::optional<Nanoseconds> After(Nanoseconds start, Nanoseconds AdvanceTimes::*length) const;

  std::optional<AdvanceTimes> times_;
  Stage stage_ = Stage::kStarting;
  std::optional<Nanoseconds> due_;
  std::optional<Nanoseconds> paused_since_;
  // The last two calls: KeyWaiting answering no, and when.
  bool previous_was_no_key_ = false;
  bool last_was_no_key_ = false;
  Nanoseconds last_time_{0};
  int keys_typed_ = 0;
  // The next scene, asked for: where the phases start, and whether a key of
  // ours is due at the next look.
  NextSceneRequest* next_scene_ = nullptr;
  SceneTracker tracker_;
  bool hurrying_ = false;
  bool key_due_ = false;
};

// A front end with the stand-in person added: everything goes to `inner`,
// and the advance's key, if there is an advance, joins its input. Both live
// as long as this does.
class AdvancingFrontend final : public Frontend {
 public:
  AdvancingFrontend(Frontend& inner, AutoAdvance* advance) : inner_(inner), advance_(advance) {}
  AdvancingFrontend(const AdvancingFrontend&) = delete;
  AdvancingFrontend& operator=(const AdvancingFrontend&) = delete;

  void Present(const AdapterSnapshot& snapshot) override { inner_.Present(snapshot); }
  void Poll(Keyboard& keyboard, Nanoseconds now) override;
  std::optional<Nanoseconds> NextInputTime() const override;
  void SeedChosen(std::uint32_t seed) override { inner_.SeedChosen(seed); }

  void Observe(const PlatformEvent& event) {
    if (advance_ != nullptr) advance_->Observe(event);
  }

 private:
  Frontend& inner_;
  AutoAdvance* advance_;
};

// Runs `entry` as the program on a machine of `clock`, `keyboard` and
// `frontend`, with the stand-in person when `times` is given; `observe`, if
// set, also sees every call. What the front ends' program threads share.
// `next_scene`, if given, is listened to even without times.
ProgramExit RunWithAdvance(Clock& clock, Keyboard& keyboard, Frontend& frontend,
                           MachineOptions options, std::optional<AdvanceTimes> times,
                           const std::function<void(const PlatformEvent&)>& observe,
                           void (*entry)(), NextSceneRequest* next_scene = nullptr);

}  // namespace zeltran

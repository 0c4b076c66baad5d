// Random keystroke scripts against whole runs of the program, each judged by
// an independent model of the key rules.
//
// The model (KeyRules) is written from the key rules alone: the key queue of
// 15, the two characters of a key without one, Pause and Ctrl-Break, and the
// phases: the notice ends at its one character read; Drawing makes a
// key test before each of its 200 rows and one after the last, with a
// rotation step after each row; the keys waiting after Drawing and after
// Rotating are read and thrown away; Rotating and Sweeping test for a key
// before each step; one character ends the Sweeping phase, ESC ends the
// program and anything else starts the next scene; a break ends the program
// with 255 at the next character read (or console write). It is told of every
// input at the moment the keyboard gets it and of every platform call as the
// program makes it, and checks each key test's answer, each character read,
// the calls between two tests, the rows drawn and the exit.
//
// Inputs reach the program in one of two ways, chosen per script:
//  - timed: a ScriptedInput list at random virtual times, replayed by the
//    headless front end; a front end around it tells the model what is due;
//  - by progress: bursts pressed from the trace hook once the model says the
//    program is in a chosen phase and a chosen number of calls have passed.
//
// Besides, at every call: PaletteOffset in 0..31999, the animation loads
// registers 1..10 only and leaves 0 and 11..255 at the mode's defaults; at the
// end of every drawing and of the run: the framebuffer holds 1..9 in every row
// drawn so far, 0 in the rest, and the "^C" of a break in its top-left cell.
//
// ZELTRAN_FUZZ_SCRIPTS sets the number of scripts (default 800, 300 in a
// sanitizer build) and ZELTRAN_FUZZ_FIRST the index of the first, for long
// runs over fresh scripts; ZELTRAN_FUZZ_SEED replays the one script of that
// seed, as a failure prints it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "advance/scene_tracker.h"
#include "platform/default_palette.h"
#include "platform/exit_codes.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "program/control/intro_screen.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#include "test_support.h"

namespace zeltran::testing {
namespace {

// The exit of a run by progress whose bursts have all been pressed: the
// injector stops it a while after the last one.
constexpr int kExitPlanSpent = 100;
constexpr std::uint64_t kSeedBase = 0x5EED2A1E00000000ull;
constexpr int kRows = 200;
constexpr int kFirstAnimated = 1;
constexpr int kAnimatedCount = 10;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultScripts = 300;
#else
constexpr int kDefaultScripts = 800;
#endif

// ---------------------------------------------------------------------------
// The model of the key rules.

enum class Phase : std::uint8_t {
  kNotice,
  kDrawing,
  kDrainAfterDrawing,
  kRotating,
  kDrainAfterRotating,
  kSweeping,
  kFinalRead,
  kEnded,
};
constexpr int kPhaseCount = 8;
constexpr std::array<const char*, kPhaseCount> kPhaseNames = {
    "notice",     "drawing", "drain after drawing", "rotating", "drain after rotating", "sweeping",
    "final read", "ended"};

// The platform calls expected between two key tests.
enum class Between : std::uint8_t {
  kNothing,
  kNoticeStart,      // the text mode set
  kFirstSceneStart,  // seeding, the graphics mode set, the scene's draws
  kSceneStart,       // the scene's draws
  kRotationStep,     // 2 ms pause, retrace wait, register load
  kSweepStep,        // retrace wait, register load
};

struct Tally {
  std::array<int, kPhaseCount> escapes_delivered{};  // by the phase the program was in
  std::array<int, kPhaseCount> escapes_read{};
  int keys_dropped_full = 0;    // the queue held 15
  int keys_ending_a_pause = 0;  // discarded
  int breaks_delivered = 0;
  int scenes_without_rows = 0;
  int scenes_drawn_in_full = 0;
  int scenes = 0;

  void Add(const Tally& other) {
    for (int i = 0; i < kPhaseCount; ++i) {
      escapes_delivered[i] += other.escapes_delivered[i];
      escapes_read[i] += other.escapes_read[i];
    }
    keys_dropped_full += other.keys_dropped_full;
    keys_ending_a_pause += other.keys_ending_a_pause;
    breaks_delivered += other.breaks_delivered;
    scenes_without_rows += other.scenes_without_rows;
    scenes_drawn_in_full += other.scenes_drawn_in_full;
    scenes += other.scenes;
  }
};

class KeyRules {
 public:
  static constexpr std::size_t kQueueCapacity = 15;
  // More than a scene's set-up draws.
  static constexpr std::size_t kMostCallsBetween = 512;

  KeyRules() { between_seen_.reserve(kMostCallsBetween); }

  // The keyboard's side.
  void Input(const ScriptedInput& input) {
    switch (input.kind) {
      case ScriptedInput::Kind::kKey:
        if (input.keystroke.character == kEsc) ++tally_.escapes_delivered[Index(phase_)];
        if (paused_) {
          paused_ = false;
          ++tally_.keys_ending_a_pause;
        } else if (queue_.size() == kQueueCapacity) {
          ++tally_.keys_dropped_full;
        } else {
          queue_.push_back(input.keystroke);
        }
        break;
      case ScriptedInput::Kind::kPause:
        paused_ = true;
        break;
      case ScriptedInput::Kind::kBreak:
        ++tally_.breaks_delivered;
        paused_ = false;
        break_requested_ = true;
        if (queue_.size() < kQueueCapacity) queue_.push_back(Keystroke{0, 0});
        break;
      case ScriptedInput::Kind::kHold:
      case ScriptedInput::Kind::kRelease:
        break;  // the scripts here hold nothing
    }
  }

  // A call the program made, as the trace reports it.
  void Call(const PlatformEvent& event) {
    if (!failure_.empty()) return;
    if (phase_ == Phase::kEnded) {
      if (exit_code_ == kExitOk && !text_mode_set_ && event.call == PlatformCall::kSetVideoMode &&
          event.argument == 0x03) {
        text_mode_set_ = true;
        return;
      }
      Fail("a call after the program should have ended", event);
      return;
    }
    const bool test = event.call == PlatformCall::kKeyWaiting ||
                      event.call == PlatformCall::kReadChar ||
                      event.call == PlatformCall::kWriteConsole;
    if (!test) {
      if (between_seen_.size() == kMostCallsBetween) {
        Fail("too many calls without a key test", event);
      } else {
        between_seen_.push_back(event);
      }
      return;
    }
    CheckBetween(event);
    between_seen_.clear();
    if (!failure_.empty()) return;
    switch (phase_) {
      case Phase::kNotice:
        if (event.call == PlatformCall::kWriteConsole && notice_writes_ < kIntroLineCount) {
          ++notice_writes_;
          break_test_due_ = true;
          between_ = Between::kNothing;
        } else if (event.call == PlatformCall::kReadChar && notice_writes_ == kIntroLineCount) {
          Read(event);
          scene_due_ = Between::kFirstSceneStart;
        } else {
          Fail("the notice's calls out of order", event);
        }
        break;
      case Phase::kDrawing:
        if (!Expect(PlatformCall::kKeyWaiting, event)) return;
        if (PixelY != rows_) Fail("PixelY " + std::to_string(PixelY) + " at a key test", event);
        if (!Answer(event)) return;
        if (event.result != 0 || rows_ == kRows) {
          EndDrawing();
        } else {
          ++rows_;
          between_ = Between::kRotationStep;
        }
        break;
      case Phase::kDrainAfterDrawing:
      case Phase::kDrainAfterRotating:
        if (read_due_) {
          if (!Expect(PlatformCall::kReadChar, event)) return;
          Read(event);
          read_due_ = false;
        } else {
          if (!Expect(PlatformCall::kKeyWaiting, event) || !Answer(event)) return;
          if (event.result != 0) {
            read_due_ = true;
          } else {
            // The phase's own first key test follows at once.
            phase_ = phase_ == Phase::kDrainAfterDrawing ? Phase::kRotating : Phase::kSweeping;
          }
        }
        break;
      case Phase::kRotating:
      case Phase::kSweeping:
        if (!Expect(PlatformCall::kKeyWaiting, event) || !Answer(event)) return;
        if (event.result != 0) {
          phase_ = phase_ == Phase::kRotating ? Phase::kDrainAfterRotating : Phase::kFinalRead;
          between_ = Between::kNothing;
        } else {
          between_ = phase_ == Phase::kRotating ? Between::kRotationStep : Between::kSweepStep;
        }
        break;
      case Phase::kFinalRead: {
        if (!Expect(PlatformCall::kReadChar, event)) return;
        const std::uint8_t character = Read(event);
        if (character == kEsc) {
          escape_ends_ = true;
        } else {
          scene_due_ = Between::kSceneStart;
        }
        break;
      }
      case Phase::kEnded:
        break;
    }
  }

  // The end of the call's trace: the character read and the console write
  // end the program here when a break has been asked for; otherwise the
  // character read decides.
  void EndOfCall() {
    if (!failure_.empty() || phase_ == Phase::kEnded) return;
    if (break_test_due_ && break_requested_) {
      phase_ = Phase::kEnded;
      exit_code_ = kExitBreak;
    } else if (escape_ends_) {
      phase_ = Phase::kEnded;
      exit_code_ = kExitOk;
    } else if (scene_due_) {
      StartScene(*scene_due_);
    }
    break_test_due_ = false;
    escape_ends_ = false;
    scene_due_.reset();
  }

  void Fail(const std::string& what, const PlatformEvent& event) {
    if (!failure_.empty()) return;
    std::ostringstream message;
    message << what << " (call " << static_cast<int>(event.call) << " argument " << event.argument
            << " result " << event.result << " at " << event.time.count()
            << " ns; model: " << kPhaseNames[Index(phase_)] << ", scene " << tally_.scenes
            << ", row " << rows_ << ", " << queue_.size() << " queued, pending "
            << static_cast<int>(pending_) << (paused_ ? ", paused" : "")
            << (break_requested_ ? ", break" : "") << ")";
    failure_ = message.str();
  }

  // Whether the program can only wait now: held by Pause, or reading the
  // notice's key from an empty queue.
  bool Blocked() const {
    return paused_ ||
           (phase_ == Phase::kNotice && notice_writes_ == kIntroLineCount && queue_.empty());
  }

  // A scene that the model has started and the program has not yet shown:
  // none of its draws has been made.
  bool SceneStartUnseen() const {
    if (phase_ != Phase::kDrawing) return false;
    if (between_ != Between::kSceneStart && between_ != Between::kFirstSceneStart) return false;
    for (const PlatformEvent& e : between_seen_) {
      if (e.call == PlatformCall::kRandomBelow) return false;
    }
    return true;
  }

  Phase phase() const { return phase_; }
  bool ended() const { return phase_ == Phase::kEnded; }
  std::optional<int> exit_code() const { return exit_code_; }
  bool text_mode_set() const { return text_mode_set_; }
  int rows() const { return rows_; }
  int most_rows() const { return most_rows_; }
  std::size_t queued() const { return queue_.size(); }
  std::uint8_t pending() const { return pending_; }
  bool paused() const { return paused_; }
  const std::string& failure() const { return failure_; }
  const Tally& tally() const { return tally_; }

  // The drawing just ended; the harness checks the framebuffer then.
  bool drawing_just_ended = false;

 private:
  static int Index(Phase phase) { return static_cast<int>(phase); }

  bool Expect(PlatformCall call, const PlatformEvent& event) {
    if (event.call == call) return true;
    Fail("an unexpected kind of key test", event);
    return false;
  }

  bool Waiting() const { return pending_ != 0 || !queue_.empty(); }

  // KeyWaiting's answer against the model's.
  bool Answer(const PlatformEvent& event) {
    if ((event.result != 0) == Waiting()) return true;
    Fail(std::string("KeyWaiting answered ") + (event.result != 0 ? "yes" : "no"), event);
    return false;
  }

  // A character read against the model's; returns the character.
  std::uint8_t Read(const PlatformEvent& event) {
    std::uint8_t expected = 0;
    if (pending_ != 0) {
      expected = pending_;
      pending_ = 0;
    } else if (queue_.empty()) {
      Fail("a character read with nothing to read", event);
      return 0;
    } else {
      const Keystroke keystroke = queue_.front();
      queue_.pop_front();
      if (keystroke.character != 0) {
        expected = keystroke.character;
      } else if (keystroke.scan_code != 0) {
        pending_ = keystroke.scan_code;
      } else {
        expected = 3;  // the zero keystroke that Ctrl-Break queues
      }
    }
    if (event.result != expected) {
      Fail("read " + std::to_string(event.result) + ", expected " + std::to_string(expected),
           event);
    }
    if (expected == kEsc) ++tally_.escapes_read[Index(phase_)];
    break_test_due_ = true;
    return expected;
  }

  void StartScene(Between between) {
    ++tally_.scenes;
    phase_ = Phase::kDrawing;
    rows_ = 0;
    between_ = between;
  }

  void EndDrawing() {
    if (rows_ == 0) ++tally_.scenes_without_rows;
    if (rows_ == kRows) ++tally_.scenes_drawn_in_full;
    most_rows_ = std::max(most_rows_, rows_);
    drawing_just_ended = true;
    phase_ = Phase::kDrainAfterDrawing;
    read_due_ = false;
    between_ = Between::kNothing;
  }

  void CheckBetween(const PlatformEvent& test) {
    const auto is = [&](std::size_t i, PlatformCall call) {
      return i < between_seen_.size() && between_seen_[i].call == call;
    };
    bool ok = false;
    switch (between_) {
      case Between::kNothing:
        ok = between_seen_.empty();
        break;
      case Between::kNoticeStart:
        ok = between_seen_.size() == 1 && is(0, PlatformCall::kSetVideoMode) &&
             between_seen_[0].argument == 0x03;
        break;
      case Between::kFirstSceneStart:
      case Between::kSceneStart: {
        std::size_t first_draw = 0;
        if (between_ == Between::kFirstSceneStart) {
          ok = is(0, PlatformCall::kSeedRandomFromClock) && is(1, PlatformCall::kSetVideoMode) &&
               between_seen_[1].argument == 0x13;
          first_draw = 2;
        } else {
          ok = true;
        }
        ok = ok && between_seen_.size() > first_draw;
        for (std::size_t i = first_draw; ok && i < between_seen_.size(); ++i) {
          ok = is(i, PlatformCall::kRandomBelow);
        }
        break;
      }
      case Between::kRotationStep:
        ok = between_seen_.size() == 3 && is(0, PlatformCall::kPauseMs) &&
             between_seen_[0].argument == 2 && is(1, PlatformCall::kWaitRetrace) &&
             is(2, PlatformCall::kLoadDacBlock);
        break;
      case Between::kSweepStep:
        ok = between_seen_.size() == 2 && is(0, PlatformCall::kWaitRetrace) &&
             is(1, PlatformCall::kLoadDacBlock);
        break;
    }
    if (!ok) {
      std::string calls;
      for (const PlatformEvent& e : between_seen_) calls += std::to_string(int(e.call)) + " ";
      Fail("calls between two key tests: [ " + calls + "], expected kind " +
               std::to_string(static_cast<int>(between_)),
           test);
    }
  }

  std::deque<Keystroke> queue_;
  std::uint8_t pending_ = 0;
  bool paused_ = false;
  bool break_requested_ = false;
  Phase phase_ = Phase::kNotice;
  Between between_ = Between::kNoticeStart;
  std::vector<PlatformEvent> between_seen_;
  int notice_writes_ = 0;
  int rows_ = 0;
  int most_rows_ = 0;
  bool read_due_ = false;
  bool break_test_due_ = false;
  bool escape_ends_ = false;
  std::optional<Between> scene_due_;
  bool text_mode_set_ = false;
  std::optional<int> exit_code_;
  std::string failure_;
  Tally tally_;
};

// ---------------------------------------------------------------------------
// Scripts.

struct Burst {
  Phase target = Phase::kNotice;
  int delay_calls = 0;  // calls to let pass once the program is in `target`
  std::vector<ScriptedInput> inputs;
};

struct Script {
  bool timed = false;
  std::uint32_t program_seed = 0;
  std::vector<ScriptedInput> timed_inputs;  // timed
  std::optional<Nanoseconds> time_limit;    // timed
  std::vector<Burst> bursts;                // by progress
};

Keystroke RandomKeystroke(std::mt19937_64& rng) {
  const auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int kind = below(100);
  if (kind < 22) return Keystroke{kEsc, 0x01};
  if (kind < 27) return Keystroke{3, 0x2E};                                       // Ctrl+C
  if (kind < 32) return Keystroke{13, 0x1C};                                      // Enter
  if (kind < 52) return Keystroke{0, static_cast<std::uint8_t>(1 + below(255))};  // F1 and the like
  std::uint8_t character = 0;
  do {
    character = static_cast<std::uint8_t>(1 + below(255));
  } while (character == kEsc);
  return Keystroke{character, static_cast<std::uint8_t>(below(128))};
}

// A group of inputs given at once: mostly one to four keys, sometimes more
// than the queue holds, sometimes a Pause (and the key that ends it) or a break.
std::vector<ScriptedInput> RandomGroup(std::mt19937_64& rng, Nanoseconds at, bool allow_break) {
  const auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<ScriptedInput> group;
  const int shape = below(100);
  const int keys = shape < 8 ? 16 + below(12) : 1 + below(shape < 40 ? 4 : 2);
  for (int i = 0; i < keys; ++i) {
    const Keystroke k = RandomKeystroke(rng);
    group.push_back(ScriptedInput::Key(at, k.character, k.scan_code));
  }
  const int extra = below(100);
  if (extra < 10) {
    group.insert(group.begin() + below(static_cast<int>(group.size()) + 1),
                 ScriptedInput::Pause(at));
  } else if (allow_break && extra < 14) {
    group.insert(group.begin() + below(static_cast<int>(group.size()) + 1),
                 ScriptedInput::Break(at));
  }
  return group;
}

Script MakeScript(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Script script;
  script.timed = below(2) == 0;
  script.program_seed = static_cast<std::uint32_t>(rng());
  const int groups = 1 + below(12);
  if (script.timed) {
    auto at = std::chrono::microseconds(below(1'500'000));
    for (int g = 0; g < groups; ++g) {
      for (const ScriptedInput& input : RandomGroup(rng, at, true)) {
        script.timed_inputs.push_back(input);
      }
      const int gap = below(100);
      at += gap < 15   ? std::chrono::microseconds(below(100))
            : gap < 45 ? std::chrono::microseconds(below(60'000))
            : gap < 85 ? std::chrono::microseconds(60'000 + below(900'000))
                       : std::chrono::microseconds(1'000'000 + below(3'500'000));
    }
    if (below(100) < 15) {
      // Without a time limit: a final Pause holds the program until the script's end.
      script.timed_inputs.push_back(ScriptedInput::Pause(at));
    } else {
      script.time_limit = at + std::chrono::microseconds(200'000 + below(5'000'000));
    }
  } else {
    for (int g = 0; g < groups; ++g) {
      Burst burst;
      burst.target = g == 0 ? Phase::kNotice : static_cast<Phase>(1 + below(6));
      switch (burst.target) {
        case Phase::kNotice:
          burst.delay_calls = below(kIntroLineCount);
          break;
        case Phase::kDrawing:
          burst.delay_calls = below(4 * kRows + 8);
          break;
        case Phase::kRotating:
        case Phase::kSweeping:
          burst.delay_calls = below(60);
          break;
        default:
          burst.delay_calls = below(3);
          break;
      }
      burst.inputs = RandomGroup(rng, Nanoseconds{0}, true);
      script.bursts.push_back(std::move(burst));
    }
  }
  return script;
}

// ---------------------------------------------------------------------------
// Runs.

// The headless front end, telling the model of every input as it hands it over.
class WatchedScriptFrontend final : public Frontend {
 public:
  WatchedScriptFrontend(std::vector<ScriptedInput> script, std::optional<Nanoseconds> limit,
                        KeyRules& rules)
      : inner_(script, limit), script_(std::move(script)), rules_(rules) {
    // The same order as the headless front end's.
    std::stable_sort(
        script_.begin(), script_.end(),
        [](const ScriptedInput& a, const ScriptedInput& b) { return a.time < b.time; });
  }
  void Present(const AdapterSnapshot& snapshot) override { inner_.Present(snapshot); }
  void Poll(Keyboard& keyboard, Nanoseconds now) override {
    inner_.Poll(keyboard, now);
    while (next_ < script_.size() && script_[next_].time <= now) rules_.Input(script_[next_++]);
  }
  std::optional<Nanoseconds> NextInputTime() const override { return inner_.NextInputTime(); }
  void SeedChosen(std::uint32_t seed) override { inner_.SeedChosen(seed); }
  bool done() const { return next_ == script_.size(); }

 private:
  HeadlessFrontend inner_;
  std::vector<ScriptedInput> script_;
  std::size_t next_ = 0;
  KeyRules& rules_;
};

struct RunOutcome {
  int exit_code = 0;
  std::string failure;  // empty: the run kept every rule
  Tally tally;
};

// Pixels 1..9 in rows 0..rows-1, 0 below; the "^C" cell may hold 0 or 7.
std::string CheckFramebuffer(const VgaAdapter& vga, int rows, bool caret_c) {
  if (vga.mode() != VideoMode::kGraphics320x200) return {};
  const FramebufferArray& pixels = vga.framebuffer();
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const std::uint8_t p = pixels[y * kScreenWidth + x];
      if (caret_c && x < 16 && y < 8 && (p == 0 || p == 7)) continue;
      const bool ok = y < rows ? (p >= 1 && p <= 9) : p == 0;
      if (!ok) {
        return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
               std::to_string(p) + " with " + std::to_string(rows) + " rows drawn";
      }
    }
  }
  return {};
}

RunOutcome RunScript(const Script& script) {
  KeyRules rules;
  ::zeltran::HeadlessPc<WatchedScriptFrontend> pc(
      MachineOptions{script.program_seed, GraphicsFont()},
      script.timed ? script.timed_inputs : std::vector<ScriptedInput>{},
      script.timed ? script.time_limit : std::optional<Nanoseconds>(std::chrono::seconds(600)),
      rules);
  Keyboard& keyboard = pc.keyboard;
  Machine& machine = pc.machine;
  const WatchedScriptFrontend& frontend = pc.frontend;
  const DacArray defaults = DefaultDacTable();

  std::string failure;
  const auto fail = [&](const std::string& what) {
    if (failure.empty()) failure = what;
    keyboard.RequestStop(StopRequest{kExitError, "stopped on a failure"});
  };
  std::size_t next_burst = 0;
  int calls_in_target = 0;
  int calls_waiting = 0;
  int calls_after_plan = 0;
  bool plan_spent_stop = false;
  SceneCounter scenes;

  machine.SetTrace([&](const PlatformEvent& event) {
    if (!failure.empty()) return;
    scenes.Observe(event.call);
    if (PaletteOffset < 0 || PaletteOffset > 31999) {
      fail("PaletteOffset " + std::to_string(PaletteOffset));
    }
    if (event.call == PlatformCall::kLoadDacBlock) {
      if (event.argument != kFirstAnimated || event.result != kAnimatedCount) {
        fail("a register load of " + std::to_string(event.result) + " from " +
             std::to_string(event.argument));
      }
      const DacArray& dac = machine.adapter().dac();
      for (int r = 0; r < kDacRegisterCount; ++r) {
        if ((r < kFirstAnimated || r >= kFirstAnimated + kAnimatedCount) && dac[r] != defaults[r]) {
          fail("register " + std::to_string(r) + " left its default");
        }
      }
    }
    rules.Call(event);
    if (rules.drawing_just_ended) {
      rules.drawing_just_ended = false;
      const std::string pixels = CheckFramebuffer(machine.adapter(), rules.most_rows(), false);
      if (!pixels.empty()) fail(pixels);
    }
    // Bursts pressed by progress.
    if (!script.timed) {
      if (next_burst < script.bursts.size()) {
        const Burst& burst = script.bursts[next_burst];
        const bool in_target = rules.phase() == burst.target;
        ++calls_waiting;
        if (in_target || calls_waiting > 2000) {
          if (calls_in_target++ >= burst.delay_calls || calls_waiting > 2000) {
            for (const ScriptedInput& input : burst.inputs) {
              Deliver(input, keyboard);
              rules.Input(input);
            }
            ++next_burst;
            calls_in_target = 0;
            calls_waiting = 0;
          }
        }
      } else if (!plan_spent_stop && ++calls_after_plan > 300) {
        plan_spent_stop = true;
        keyboard.RequestStop(StopRequest{kExitPlanSpent, "the plan is spent"});
      }
    }
    rules.EndOfCall();
    if (!rules.failure().empty()) fail(rules.failure());
  });

  RunOutcome outcome;
  const ProgramExit exit = RunProgram(machine, ZeltranMain);
  outcome.exit_code = exit.exit_code;
  outcome.tally = rules.tally();
  if (!failure.empty()) {
    outcome.failure = failure;
    return outcome;
  }

  // The stop that ends a run from outside: the time limit, or the injector's.
  const bool stopped_from_outside = script.timed
                                        ? script.time_limit && exit.exit_code == kExitTimeLimit
                                        : plan_spent_stop && exit.exit_code == kExitPlanSpent;
  std::ostringstream problem;
  // Waiting for good: held by a Pause, with no input to come.
  const bool held_for_good =
      rules.paused() && (exit.exit_code == kExitTimeLimit || exit.exit_code == kExitScriptEnded);
  if (rules.ended() && rules.exit_code() == kExitOk && !rules.text_mode_set() &&
      (stopped_from_outside || held_for_good)) {
    // Stopped, or held by a Pause, between the ESC and the text mode set after it.
  } else if (rules.ended()) {
    if (exit.exit_code != *rules.exit_code()) {
      problem << "exit " << exit.exit_code << ", the key rules say " << *rules.exit_code();
    } else if (exit.exit_code == kExitOk && !rules.text_mode_set()) {
      problem << "ESC ended the program without the text mode";
    } else if (exit.exit_code == kExitOk && LastKey != kEsc) {
      problem << "exit 0 with LastKey " << int(LastKey);
    }
  } else {
    const bool allowed = script.timed ? (script.time_limit ? exit.exit_code == kExitTimeLimit
                                                           : exit.exit_code == kExitScriptEnded &&
                                                                 rules.Blocked() && frontend.done())
                                      : (exit.exit_code == kExitPlanSpent && plan_spent_stop) ||
                                            (exit.exit_code == kExitTimeLimit && rules.Blocked());
    if (!allowed) {
      problem << "exit " << exit.exit_code << " (" << exit.message << ") while the key rules say "
              << "the program is in: " << kPhaseNames[static_cast<int>(rules.phase())]
              << (rules.Blocked() ? ", waiting" : "");
    }
    // The keyboard as the model has it. A stop request ends a pause, so the
    // hold is compared only when the script's end stopped the run.
    const bool hold_differs =
        exit.exit_code == kExitScriptEnded && keyboard.Paused() != rules.paused();
    if (problem.str().empty() &&
        (static_cast<std::size_t>(keyboard.QueuedCount()) != rules.queued() ||
         machine.PendingScanCode() != rules.pending() || hold_differs)) {
      problem << "the keyboard holds " << keyboard.QueuedCount() << " keystrokes, pending "
              << int(machine.PendingScanCode()) << (keyboard.Paused() ? ", paused" : "")
              << "; the model " << rules.queued() << ", pending " << int(rules.pending())
              << (rules.paused() ? ", paused" : "");
    }
  }
  if (scenes.scene() != rules.tally().scenes &&
      !(scenes.scene() == rules.tally().scenes - 1 && rules.SceneStartUnseen())) {
    problem << "; " << scenes.scene() << " scenes started, the key rules say "
            << rules.tally().scenes;
  }
  const int rows = std::max(rules.most_rows(), rules.phase() == Phase::kDrawing ? rules.rows() : 0);
  const std::string pixels =
      CheckFramebuffer(machine.adapter(), rows, exit.exit_code == kExitBreak);
  if (!pixels.empty()) problem << "; at the end " << pixels;
  outcome.failure = problem.str();
  return outcome;
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

TEST(KeyStreamFuzz, EveryScriptKeepsTheKeyRules) {
  std::vector<std::uint64_t> seeds;
  if (const char* replay = std::getenv("ZELTRAN_FUZZ_SEED")) {
    seeds.push_back(std::strtoull(replay, nullptr, 0));
  } else {
    int count = kDefaultScripts;
    std::uint64_t first = 0;
    if (const char* scripts = std::getenv("ZELTRAN_FUZZ_SCRIPTS")) count = std::atoi(scripts);
    if (const char* start = std::getenv("ZELTRAN_FUZZ_FIRST"))
      first = std::strtoull(start, nullptr, 0);
    for (int i = 0; i < count; ++i)
      seeds.push_back(kSeedBase + first + static_cast<std::uint64_t>(i));
  }

  std::array<int, 256> exits{};
  Tally total;
  int timed = 0;
  int failures = 0;
  for (const std::uint64_t seed : seeds) {
    const Script script = MakeScript(seed);
    timed += script.timed;
    const RunOutcome outcome = RunScript(script);
    exits[static_cast<std::uint8_t>(outcome.exit_code)]++;
    total.Add(outcome.tally);
    if (!outcome.failure.empty() && ++failures <= 10) {
      ADD_FAILURE() << "script " << Hex(seed) << " (" << (script.timed ? "timed" : "by progress")
                    << ", exit " << outcome.exit_code << "): " << outcome.failure
                    << "\n  replay: ZELTRAN_FUZZ_SEED=" << Hex(seed)
                    << " fuzz_tests --gtest_filter='KeyStreamFuzz.*'";
    }
  }

  std::printf(
      "fuzz: %zu scripts (%d timed, %zu by progress), %d failed; exits: 0 x%d, 255 x%d, "
      "3 x%d, 4 x%d, %d x%d; %d scenes (%d drawn in full, %d without a row)\n",
      seeds.size(), timed, seeds.size() - timed, failures, exits[kExitOk], exits[kExitBreak],
      exits[kExitScriptEnded], exits[kExitTimeLimit], kExitPlanSpent, exits[kExitPlanSpent],
      total.scenes, total.scenes_drawn_in_full, total.scenes_without_rows);
  std::printf("fuzz: ESC delivered / read by phase:");
  for (int p = 0; p < kPhaseCount - 1; ++p) {
    std::printf(" %s %d/%d;", kPhaseNames[p], total.escapes_delivered[p], total.escapes_read[p]);
  }
  std::printf("\nfuzz: %d keys dropped on a full queue, %d ended a pause, %d breaks delivered\n",
              total.keys_dropped_full, total.keys_ending_a_pause, total.breaks_delivered);

  // A batch of the default size reaches every outcome and every phase.
  if (seeds.size() >= 100) {
    EXPECT_GT(exits[kExitOk], 0);
    EXPECT_GT(exits[kExitBreak], 0);
    EXPECT_GT(exits[kExitScriptEnded], 0);
    EXPECT_GT(exits[kExitTimeLimit], 0);
    EXPECT_GT(exits[kExitPlanSpent], 0);
    for (int p = 0; p < kPhaseCount - 1; ++p) {
      EXPECT_GT(total.escapes_delivered[p], 0) << "no ESC met the " << kPhaseNames[p];
    }
    EXPECT_GT(total.keys_dropped_full, 0);
    EXPECT_GT(total.keys_ending_a_pause, 0);
    EXPECT_GT(total.scenes_without_rows, 0);
    EXPECT_GT(total.scenes_drawn_in_full, 0);
  }
}

}  // namespace
}  // namespace zeltran::testing

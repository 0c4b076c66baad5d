// The emulated PC on its own: generator, key reader, console writer, mode
// sets, colour loads, retrace timing, Pause and Ctrl-Break, and wake-ups
// across threads on a clock that really waits.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/default_palette.h"
#include "platform/exit_codes.h"
#include "platform/services.h"
#include "platform/timing.h"
#include "test_support.h"

namespace zeltran::testing {
namespace {

// Runs `body` as the program on a fresh headless PC.
ProgramExit RunBody(HeadlessPc& pc, void (*body)()) { return pc.Run(body); }

TEST(Generator, FollowsTheLinearCongruentialFormula) {
  for (const std::uint32_t seed : {0u, 1u, 0x2A1E0C07u, 0xFFFFFFFFu}) {
    HeadlessPc pc({}, {}, seed);
    pc.machine.SeedRandomFromClock();
    std::uint64_t expected_seed = seed;
    for (const std::uint16_t n : {2, 3, 64, 190, 478, 3000, 0, 1}) {
      expected_seed = (expected_seed * 0x08088405ull + 1) % (1ull << 32);
      const std::uint16_t expected =
          n == 0 ? 0 : static_cast<std::uint16_t>((expected_seed >> 16) % n);
      EXPECT_EQ(pc.machine.RandomBelow(n), expected) << "seed " << seed << " n " << n;
      EXPECT_EQ(pc.machine.seed(), expected_seed);
    }
  }
}

TEST(Generator, SeedsFromTheTimeOfDay) {
  struct Case {
    TimeOfDay time;
    std::uint32_t seed;
  };
  for (const Case& c : {Case{{0, 0, 0, 0}, 0x00000000u}, Case{{13, 45, 27, 89}, 0x1B590D2Du},
                        Case{{23, 59, 59, 99}, 0x3B63173Bu}}) {
    HeadlessPc pc(MachineOptions{}, {}, std::nullopt, c.time);
    pc.machine.SeedRandomFromClock();
    EXPECT_EQ(pc.machine.seed(), c.seed);
    EXPECT_EQ(pc.frontend.seed(), c.seed);
  }
}

// Screensavers on several monitors start in the same hundredth of a second:
// each one's window id, mixed into the time of day's seed, tells them apart.
// The seed reported is the one used; a given seed is never mixed.
TEST(Generator, MixesTheWindowIntoTheTimeOfDaysSeedOnly) {
  const TimeOfDay time{13, 45, 27, 89};
  const auto seed_with = [&](std::uint32_t mix, std::optional<std::uint32_t> given) {
    HeadlessPc pc({.seed = given, .seed_mix = mix}, {}, std::nullopt, time);
    pc.machine.SeedRandomFromClock();
    EXPECT_EQ(pc.frontend.seed(), pc.machine.seed());
    return pc.machine.seed();
  };
  EXPECT_EQ(seed_with(0, std::nullopt), 0x1B590D2Du);
  const std::uint32_t first = seed_with(0x00A00008, std::nullopt);
  const std::uint32_t second = seed_with(0x00C00008, std::nullopt);
  EXPECT_NE(first, 0x1B590D2Du);
  EXPECT_NE(second, 0x1B590D2Du);
  EXPECT_NE(first, second);
  EXPECT_EQ(seed_with(0x00A00008, 7u), 7u);
}

TEST(KeyReader, DeliversKeysByTheBiosRules) {
  HeadlessPc pc;
  Keyboard& keyboard = pc.keyboard;
  Machine& machine = pc.machine;
  EXPECT_FALSE(machine.KeyWaiting());
  keyboard.Press({'a', 0x1E});
  keyboard.Press({0, 0x3B});                                      // F1
  keyboard.Press({3, 0x2E});                                      // Ctrl+C: an ordinary character
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(machine.KeyWaiting());  // consumes nothing
  EXPECT_EQ(machine.ReadChar(), 'a');
  EXPECT_EQ(machine.ReadChar(), 0);
  EXPECT_EQ(machine.PendingScanCode(), 0x3B);
  EXPECT_TRUE(machine.KeyWaiting());
  EXPECT_EQ(machine.ReadChar(), 0x3B);
  EXPECT_EQ(machine.PendingScanCode(), 0);
  EXPECT_EQ(machine.ReadChar(), 3);
  EXPECT_FALSE(machine.KeyWaiting());
}

TEST(KeyReader, ReadCharWaitsForTheNextKey) {
  HeadlessPc pc({ScriptedInput::Key(3s, 'x')});
  EXPECT_EQ(pc.machine.ReadChar(), 'x');
  EXPECT_GE(pc.clock.Now(), 3s);
}

TEST(KeyReader, TheQueueHoldsFifteenKeystrokes) {
  HeadlessPc pc;
  for (int i = 0; i < 20; ++i) pc.keyboard.Press({static_cast<std::uint8_t>('a' + i), 0});
  EXPECT_EQ(pc.keyboard.QueuedCount(), Keyboard::kQueueCapacity);
  std::string read;
  while (pc.machine.KeyWaiting()) read.push_back(static_cast<char>(pc.machine.ReadChar()));
  EXPECT_EQ(read, "abcdefghijklmno");
}

TEST(KeyReader, BreakEndsTheProgramAtTheNextRead) {
  HeadlessPc pc({ScriptedInput::Key(1s, 'a'), ScriptedInput::Break(2s)});
  const ProgramExit exit = RunBody(pc, [] {
    SetVideoMode(0x03);
    WriteConsole("abc", false);
    while (true) ReadChar();
  });
  EXPECT_EQ(exit.exit_code, kExitBreak);
  const AdapterSnapshot& shown = pc.frontend.last_shown();
  EXPECT_EQ(shown.mode, VideoMode::kText80x25);
  EXPECT_EQ(TextRow(shown, 0), "abc^C");
  EXPECT_EQ(shown.cursor_row, 1);
  EXPECT_EQ(shown.cursor_column, 0);
  EXPECT_FALSE(pc.keyboard.HasKeystroke());
  EXPECT_FALSE(pc.keyboard.BreakRequested());
}

TEST(KeyReader, KeyWaitingNeverActsOnABreak) {
  HeadlessPc pc;
  pc.keyboard.PressBreak();
  EXPECT_TRUE(pc.machine.KeyWaiting());
  EXPECT_TRUE(pc.machine.KeyWaiting());
  EXPECT_TRUE(pc.keyboard.BreakRequested());
}

TEST(ConsoleWriter, HandlesReturnsLineFeedsWrapAndScroll) {
  HeadlessPc pc;
  Machine& machine = pc.machine;
  machine.SetVideoMode(0x03);
  machine.WriteConsole("one", true);
  machine.WriteConsole("two\rT", false);
  const VgaAdapter& vga = machine.adapter();
  EXPECT_EQ(vga.text()[0].character, 'o');
  EXPECT_EQ(vga.text()[kTextColumns].character, 'T');
  EXPECT_EQ(vga.text()[kTextColumns + 1].character, 'w');
  EXPECT_EQ(vga.text()[kTextColumns].attribute, 0x07);
  // A byte in column 79 moves the cursor to the next row.
  machine.WriteConsole("\r\n" + std::string(80, 'x'), false);
  EXPECT_EQ(vga.cursor_row(), 3);
  EXPECT_EQ(vga.cursor_column(), 0);
  // Line feeds on the bottom row scroll the screen up.
  for (int i = 0; i < 22; ++i) machine.WriteConsole("", true);
  EXPECT_EQ(vga.cursor_row(), 24);
  EXPECT_EQ(vga.text()[0].character, 'T');
  EXPECT_EQ(vga.text()[24 * kTextColumns].attribute, 0x07);
}

TEST(ModeSets, ClearTheScreenAndLoadTheDefaultColours) {
  HeadlessPc pc;
  Machine& machine = pc.machine;
  machine.SetVideoMode(0x13);
  machine.adapter().framebuffer()[1234] = 9;
  const ColorTriple red{63, 0, 0};
  machine.LoadDacBlock(1, 1, &red);
  machine.SetVideoMode(0x13);
  const VgaAdapter& vga = machine.adapter();
  EXPECT_EQ(vga.mode(), VideoMode::kGraphics320x200);
  EXPECT_EQ(vga.framebuffer()[1234], 0);
  EXPECT_EQ(vga.dac(), DefaultDacTable());
  EXPECT_EQ(vga.cursor_column(), 0);
  EXPECT_EQ(vga.cursor_row(), 0);
  machine.WriteConsole("x", false);
  machine.SetVideoMode(0x03);
  EXPECT_EQ(vga.mode(), VideoMode::kText80x25);
  EXPECT_EQ(vga.text()[0], (TextCell{' ', 0x07}));
}

TEST(DefaultColours, AreTheStandardTable) {
  const DacArray dac = DefaultDacTable();
  struct Case {
    int index;
    ColorTriple color;
  };
  for (const Case& c : {
           Case{0, {0, 0, 0}},      Case{1, {0, 0, 42}},   Case{6, {42, 21, 0}},
           Case{7, {42, 42, 42}},   Case{8, {21, 21, 21}}, Case{14, {63, 63, 21}},
           Case{15, {63, 63, 63}},  Case{16, {0, 0, 0}},   Case{23, {24, 24, 24}},
           Case{31, {63, 63, 63}},  Case{32, {0, 0, 63}},  Case{36, {63, 0, 63}},
           Case{40, {63, 0, 0}},    Case{44, {63, 63, 0}}, Case{48, {0, 63, 0}},
           Case{52, {0, 63, 63}},   Case{55, {0, 16, 63}}, Case{56, {31, 31, 63}},
           Case{80, {45, 45, 63}},  Case{104, {0, 0, 28}}, Case{176, {0, 0, 16}},
           Case{247, {11, 12, 16}}, Case{248, {0, 0, 0}},  Case{255, {0, 0, 0}},
       }) {
    EXPECT_EQ(dac[c.index], c.color) << "register " << c.index;
  }
}

TEST(ColourLoads, TouchOnlyTheGivenRegistersAndKeepSixBits) {
  HeadlessPc pc;
  pc.machine.SetVideoMode(0x13);
  const ColorTriple table[2] = {{0xFF, 1, 2}, {3, 4, 5}};
  const DacArray before = pc.machine.adapter().dac();
  const Nanoseconds start = pc.clock.Now();
  pc.machine.LoadDacBlock(9, 2, table);
  const DacArray& after = pc.machine.adapter().dac();
  EXPECT_EQ(after[9], (ColorTriple{63, 1, 2}));
  EXPECT_EQ(after[10], (ColorTriple{3, 4, 5}));
  for (int r = 0; r < kDacRegisterCount; ++r) {
    if (r != 9 && r != 10) {
      EXPECT_EQ(after[r], before[r]) << r;
    }
  }
  EXPECT_EQ(pc.clock.Now() - start, 7 * timing::kPortWriteCost);
}

TEST(Retrace, WaitsForTheNextRetraceUnlessOneIsInProgress) {
  HeadlessPc pc;
  Machine& machine = pc.machine;
  // Inside a retrace the wait returns at once.
  pc.clock.AdvanceTo(timing::kFramePeriod * 3 + 10us);
  machine.WaitRetrace();
  EXPECT_LT(pc.clock.Now(), timing::kFramePeriod * 3 + timing::kRetraceDuration);
  // Otherwise it returns when the next retrace begins.
  machine.PauseMs(2);
  machine.WaitRetrace();
  EXPECT_EQ(pc.clock.Now(), timing::kFramePeriod * 4);
  EXPECT_TRUE(Machine::InRetrace(pc.clock.Now()));
  EXPECT_NEAR(timing::kFramesPerSecond, 70.086, 0.001);
}

TEST(Clocks, ACallTakesAtLeastItsCostOnTheRealClock) {
  RealClock clock;
  const Nanoseconds before = clock.Now();
  clock.Charge(std::chrono::seconds(5));  // returns at once; machine time moves on
  EXPECT_GE(clock.Now() - before, std::chrono::seconds(5));
  EXPECT_LT(clock.Now() - before, std::chrono::seconds(6));
}

// A wait that woke a little late goes on from its deadline until the next
// sleep. Which lateness SettleAt sees depends on when the thread runs, so
// each attempt brackets it between two readings of the steady clock and
// counts only when both sides agree that the wake-up was merely late (under
// the 1 ms at which it counts as a stall). A preempted attempt proves nothing
// and is tried again; if every attempt is disturbed the test says so.
TEST(Clocks, ALateWakeUpGoesOnFromItsDeadline) {
  constexpr Nanoseconds kLate = 300us;
  constexpr Nanoseconds kStall = 1ms;  // RealClock::SettleAt's bound
  constexpr int kAttempts = 50;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto start = std::chrono::steady_clock::now() - 10ms;
    RealClock waking(start);
    const Nanoseconds deadline = 10ms - kLate;
    waking.SettleAt(deadline);
    const Nanoseconds settled = waking.Now();
    const Nanoseconds taken = std::chrono::steady_clock::now() - start - 10ms;
    if (kLate + taken >= kStall) continue;  // SettleAt may have seen a stall
    EXPECT_GE(settled, deadline);
    EXPECT_LE(settled - deadline, taken) << "attempt " << attempt;
    waking.Resync();  // the next sleep: machine time catches up
    EXPECT_GE(waking.Now(), 10ms);
    return;
  }
  GTEST_SKIP() << "all " << kAttempts
               << " attempts were preempted for more than 0.7 ms between two clock readings";
}

// A wake-up later than the stall bound is not absorbed: machine time is the
// real time at once. Preemption only makes the wake-up later, so this holds
// on any host.
TEST(Clocks, AStalledWakeUpLeavesMachineTimeAtTheRealTime) {
  const auto start = std::chrono::steady_clock::now() - 10ms;
  RealClock waking(start);
  waking.SettleAt(5ms);
  const Nanoseconds settled = waking.Now();
  EXPECT_GE(settled, 10ms);
  EXPECT_LE(settled, Nanoseconds{std::chrono::steady_clock::now() - start});
}

TEST(Clocks, TheVirtualClockMovesOnlyWhenChargedAndWrapsAtMidnight) {
  VirtualClock virtual_clock({23, 59, 59, 99});
  EXPECT_EQ(virtual_clock.Now(), Nanoseconds{0});
  virtual_clock.Charge(20ms);
  EXPECT_EQ(virtual_clock.Now(), 20ms);
  virtual_clock.AdvanceTo(10ms);  // never backwards
  EXPECT_EQ(virtual_clock.Now(), 20ms);
  const TimeOfDay next_day = virtual_clock.LocalTime();
  EXPECT_EQ(next_day.hour, 0);
  EXPECT_EQ(next_day.minute, 0);
  EXPECT_EQ(next_day.second, 0);
  EXPECT_EQ(next_day.hundredths, 1);
}

TEST(Pause, HoldsTheProgramUntilTheNextKeyWhichIsDiscarded) {
  HeadlessPc pc(
      {ScriptedInput::Pause(1s), ScriptedInput::Key(5s, 'p'), ScriptedInput::Key(6s, 'q')});
  pc.clock.AdvanceTo(1s);
  EXPECT_FALSE(pc.machine.KeyWaiting());  // held here from 1 s until the key at 5 s
  EXPECT_GE(pc.clock.Now(), 5s);
  EXPECT_EQ(pc.machine.ReadChar(), 'q');
}

TEST(Stop, EndsTheProgramAtTheNextCall) {
  HeadlessPc pc;
  pc.keyboard.RequestStop({kExitOk, ""});
  const ProgramExit exit = RunBody(pc, [] {
    while (true) KeyWaiting();
  });
  EXPECT_EQ(exit.exit_code, kExitOk);
}

TEST(Stop, AnExhaustedScriptEndsAWaitingRun) {
  HeadlessPc pc({}, std::nullopt);
  const ProgramExit exit = RunBody(pc, [] { ReadChar(); });
  EXPECT_EQ(exit.exit_code, kExitScriptEnded);
}

// A clock that really waits (the machine sleeps on the keyboard's condition
// variable, as on RealClock) but stands still until the test moves it. A
// pause or a retrace wait on RealClock wakes by itself at every retrace
// (under 15 ms), which would hide a lost wake-up; on this clock only a change
// on the keyboard can end them early.
class StillClock final : public Clock {
 public:
  Nanoseconds Now() const override { return now_.load(); }
  bool IsVirtual() const override { return false; }
  void Charge(Nanoseconds) override {}
  void AdvanceTo(Nanoseconds t) override { MoveTo(t); }
  TimeOfDay LocalTime() const override { return {}; }
  std::chrono::steady_clock::time_point SteadyTime(Nanoseconds t) const override {
    const auto now = std::chrono::steady_clock::now();
    return t <= Now() ? now : now + 1h;
  }
  void MoveTo(Nanoseconds t) { now_.store(t); }

 private:
  std::atomic<Nanoseconds> now_{1ms};  // outside a retrace
};

class NoFrontend final : public Frontend {
 public:
  void Present(const AdapterSnapshot&) override {}
};

// The program on a thread of its own, as in the window; the test's thread
// plays the front end's. A lost wake-up shows as a wait that the generous
// deadline ends, not as a hung test.
class ProgramThread {
 public:
  static constexpr auto kDeadline = 10s;

  ProgramThread(Clock& clock, void (*body)()) : machine_(clock, keyboard, frontend_) {
    machine_.SetTrace([this](const PlatformEvent& event) {
      if (event.call == PlatformCall::kReadChar) read_ = event.result;
    });
    thread_ = std::thread([this, body] {
      const ProgramExit exit = RunProgram(machine_, body);
      std::lock_guard lock(mutex_);
      exit_ = exit;
      ended_.notify_all();
    });
  }
  ProgramThread(const ProgramThread&) = delete;
  ProgramThread& operator=(const ProgramThread&) = delete;
  ~ProgramThread() {
    keyboard.RequestStop({kExitOk, ""});  // a no-op once the program has ended
    if (!Exit()) {
      // The thread cannot be joined, nor left running on this object.
      std::fprintf(stderr, "the program's thread slept through a stop request\n");
      std::abort();
    }
    thread_.join();
  }

  // Until the program's thread sleeps having seen every change so far.
  [[nodiscard]] bool Waits() const {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!keyboard.WaiterIsUpToDate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Until the program has ended; its exit, or nullopt at the deadline.
  std::optional<ProgramExit> Exit() {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, kDeadline, [this] { return exit_.has_value(); });
    return exit_;
  }
  bool Ended() {
    std::lock_guard lock(mutex_);
    return exit_.has_value();
  }
  // The character that the last ReadChar returned; read it once the program has ended.
  int read() const { return read_; }

  Keyboard keyboard;

 private:
  NoFrontend frontend_;
  Machine machine_;
  int read_ = -1;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<ProgramExit> exit_;
  std::thread thread_;
};

TEST(WakeUps, AKeyFromAnotherThreadEndsAWaitingRead) {
  RealClock clock;
  ProgramThread program(clock, [] { ReadChar(); });
  ASSERT_TRUE(program.Waits());
  program.keyboard.Press({'a', 0x1E});
  const auto exit = program.Exit();
  ASSERT_TRUE(exit) << "the key did not wake the read";
  EXPECT_EQ(exit->exit_code, kExitOk);
  EXPECT_EQ(program.read(), 'a');
}

TEST(WakeUps, PauseHoldsAWaitingReadAndItsEndingKeyIsDiscarded) {
  RealClock clock;
  ProgramThread program(clock, [] { ReadChar(); });
  ASSERT_TRUE(program.Waits());
  program.keyboard.PressPause();
  ASSERT_TRUE(program.Waits()) << "the Pause did not wake the read";
  program.keyboard.Press({'p', 0x19});  // ends the pause only
  ASSERT_TRUE(program.Waits()) << "the key did not end the pause";
  EXPECT_FALSE(program.keyboard.Paused());
  EXPECT_FALSE(program.Ended());
  EXPECT_EQ(program.keyboard.QueuedCount(), 0);
  program.keyboard.Press({'q', 0x10});
  ASSERT_TRUE(program.Exit()) << "the key after the pause did not wake the read";
  EXPECT_EQ(program.read(), 'q');
}

TEST(WakeUps, PauseHoldsAPauseBeyondItsEndUntilTheNextKey) {
  StillClock clock;
  ProgramThread program(clock, [] { PauseMs(50); });
  ASSERT_TRUE(program.Waits());
  program.keyboard.PressPause();
  ASSERT_TRUE(program.Waits()) << "the Pause did not wake the pause";
  clock.MoveTo(100ms);  // the pause's end passes while the program is held
  EXPECT_FALSE(program.Ended());
  program.keyboard.Press({'k', 0x25});
  ASSERT_TRUE(program.Exit()) << "the key did not end the hold";
  EXPECT_EQ(program.keyboard.QueuedCount(), 0);
}

TEST(WakeUps, AStopEndsEveryWait) {
  struct Case {
    const char* wait;
    void (*body)();
    bool paused = false;
  };
  for (const Case& c : {Case{"a read", [] { ReadChar(); }}, Case{"a pause", [] { PauseMs(1000); }},
                        Case{"a retrace wait", [] { WaitRetrace(); }},
                        // Until the Pause comes: a first look could come before it, and
                        // the program would end on its own.
                        Case{"a Pause hold",
                             [] {
                               while (!KeyWaiting()) {
                               }
                             },
                             true}}) {
    StillClock clock;
    ProgramThread program(clock, c.body);
    if (c.paused) program.keyboard.PressPause();
    ASSERT_TRUE(program.Waits()) << c.wait;
    program.keyboard.RequestStop({kExitError, "lost the display"});
    const auto exit = program.Exit();
    ASSERT_TRUE(exit) << "the stop did not wake " << c.wait;
    EXPECT_EQ(exit->exit_code, kExitError) << c.wait;
    EXPECT_EQ(exit->message, "lost the display") << c.wait;
  }
}

}  // namespace
}  // namespace zeltran::testing

// The emulated PC on its own: generator, key reader, console writer, mode
// sets, colour loads, retrace timing, Pause and Ctrl-Break.
#include <gtest/gtest.h>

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
    HeadlessPc pc({}, {}, std::nullopt, c.time);
    pc.machine.SeedRandomFromClock();
    EXPECT_EQ(pc.machine.seed(), c.seed);
    EXPECT_EQ(pc.frontend.seed(), c.seed);
  }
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

}  // namespace
}  // namespace zeltran::testing

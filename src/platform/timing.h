// The emulated PC's time constants, in one place.
#pragma once

#include <chrono>
#include <cstdint>

namespace zeltran::timing {

using std::chrono::nanoseconds;

// Mode 13h scans 449 lines of 800 dots from the VGA's 25.175 MHz dot clock:
// one frame is 359,200 / 25,175,000 s = 14.268123 ms, 70.086 frames a second.
inline constexpr std::int64_t kDotClockHz = 25'175'000;
inline constexpr std::int64_t kDotsPerLine = 800;
inline constexpr std::int64_t kLinesPerFrame = 449;
inline constexpr nanoseconds kFramePeriod{kDotsPerLine * kLinesPerFrame * 1'000'000'000 /
                                          kDotClockHz};
inline constexpr double kFramesPerSecond =
    static_cast<double>(kDotClockHz) / (kDotsPerLine * kLinesPerFrame);
// Bit 3 of input status register 1 is set during the vertical sync pulse,
// two lines of 31.78 us each.
inline constexpr nanoseconds kRetraceDuration{2 * kDotsPerLine * 1'000'000'000 / kDotClockHz};

// What calls into the PC cost on the virtual clock, so that no loop of the
// program can spin without time passing. An ISA bus I/O cycle takes about a
// microsecond; a colour load writes the start index and three components per
// register (31 writes for ten registers).
inline constexpr nanoseconds kPortWriteCost{1'000};
inline constexpr nanoseconds kBiosCallCost{2'000};     // a keyboard or teletype BIOS call
inline constexpr nanoseconds kRandomDrawCost{1'000};   // the generator's multiply and add
inline constexpr nanoseconds kModeSetCost{1'000'000};  // clearing video memory, loading the DAC

// At the gentle pace one animation step takes this many retraces (257 ms,
// 3.9 steps a second). A pixel's colour then moves through one crossfade per
// step, and a crossfade changes the light in one direction only, so it holds
// at most one swing: a second of frames (71 of them) touches at most five
// steps, and with the one sudden change of a pixel that a drawn row brings,
// that is six swings, three flashes, whatever the palette.
inline constexpr int kGentleStepRetraces = 18;

// The real clock sleeps until this close to a deadline and spins the rest, so
// waits keep their time without burning a core.
inline constexpr nanoseconds kSpinTail{50'000};

}  // namespace zeltran::timing

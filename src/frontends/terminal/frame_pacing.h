// How often a frame whose colours live in its cells (truecolor mode) goes to
// the terminal. Every colour load rewrites cells there, a whole picture's
// worth while the colours rotate, so frames are spaced to keep the stream
// within a budget. Spacing counts the adapter's frames, so that a rotation
// advances the same number of steps from one shown frame to the next, and
// never a number that the eye reads as a turn the other way: the scene's
// colours come round every 10 steps, and a jump of 5 to 9 steps looks like
// a step of 5 to 1 backwards.
#pragma once

#include <cstddef>

namespace zeltran {

// What the terminal is sent at most, about, in bytes a second.
inline constexpr std::size_t kTrueColorBytesPerSecond = 800'000;
// At least this many of the adapter's frames between two shown ones: 35 a
// second.
inline constexpr int kFewestFramesBetween = 2;

// The adapter's frames from one shown frame to the next, after a frame of
// `frame_bytes`: within the budget, at least kFewestFramesBetween, and
// moving a rotation 1 to 4 steps on (modulo its 10).
int FramesBetween(std::size_t frame_bytes);

}  // namespace zeltran

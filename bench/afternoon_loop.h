// The yardstick for the field engine: the plain loop a strong engineer
// writes in an afternoon, compiled with what goes with it (-O3 -march=native
// -ffast-math, glibc's vector log2 and exp2, OpenMP). A benchmark's comparison
// only, in a library of its own: its flags reach nothing else, and the
// program never links it.
#pragma once

#include <cstdint>

#include "fieldengine/field_engine.h"

namespace zeltran::bench {

// The width x height picture of `scene` in the engine's fill geometry, rows
// shared among `threads` OpenMP threads.
void AfternoonPicture(const field_engine::SceneDescription& scene, int width, int height,
                      std::uint8_t* indices, int threads);

}  // namespace zeltran::bench

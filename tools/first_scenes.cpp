// The first scene of a run for a range of seeds, one line each: the seed, the
// scene's kind, and fingerprints of its 64,000 colour indices and of the 256
// colour registers once the picture is complete. The WebAssembly build prints
// the same lines as the native one when its extended arithmetic is exact, so
// the two outputs are compared line for line.
//
//   zeltran_first_scenes FIRST COUNT
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontends/headless/headless_pc.h"
#include "platform/extended.h"
#include "platform/services.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#include "program/synthesis/field.h"
#include "program/synthesis/scene_setup.h"

namespace {

std::uint64_t Fingerprint(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zeltran_first_scenes FIRST COUNT\n");
    return 2;
  }
  const auto first = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0));
  const long count = std::strtol(argv[2], nullptr, 0);
  zeltran::HeadlessPc<> pc(zeltran::MachineOptions{});
  zeltran::Machine& machine = pc.machine;
  const zeltran::ActiveMachineScope scope(machine);
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    const std::uint32_t seed = first + static_cast<std::uint32_t>(i);
    // As the program starts: the graphics mode, the offset at 0, then the seed.
    SetGraphicsMode();
    MaxX = 319;
    MaxY = 199;
    PaletteOffset = 0;
    machine.set_seed(seed);
    ChooseScene();
    DrawScene();
    const auto& dac = machine.adapter().dac();
    std::printf("%08x %s %2d %016llx %016llx\n", seed, Framed ? "framed  " : "unframed", PointCount,
                static_cast<unsigned long long>(Fingerprint(Framebuffer, 64000)),
                static_cast<unsigned long long>(
                    Fingerprint(reinterpret_cast<const std::uint8_t*>(dac.data()), sizeof dac)));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%ld scenes in %.2f s (%.1f ms each)\n", count, seconds,
               count > 0 ? 1000 * seconds / static_cast<double>(count) : 0.0);
#if !defined(ZELTRAN_X87_EXTENDED)
  // How often the software logarithm and exponential needed more than their
  // first step.
  const zeltran::FirstStepFallbacks fallbacks = zeltran::CountFirstStepFallbacks();
  std::fprintf(stderr, "first step undecided: %llu logarithms, %llu exponentials\n",
               static_cast<unsigned long long>(fallbacks.log),
               static_cast<unsigned long long>(fallbacks.exp));
#endif
  return 0;
}

// The long soak: the whole program through N scenes (default 10000), each
// drawn in full and animated a few steps, on the headless PC with the virtual
// clock. Prints the resident memory after scene 100 and after scene N.
//
//   zeltran_soak [N]
//
// Exits 1 unless the program ran all N scenes and ended with ESC.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "soak_run.h"

int main(int argc, char** argv) {
  const int scenes = argc > 1 ? std::atoi(argv[1]) : 10000;
  constexpr int kCheckpoint = 100;
  if (scenes <= kCheckpoint) {
    std::fprintf(stderr, "usage: zeltran_soak [N], N > %d\n", kCheckpoint);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const zeltran::soak::SoakResult result =
      zeltran::soak::RunScenes(scenes, kCheckpoint, 0x2A1E0C07u, 3, [&](int scene) {
        if (scene % 1000 == 0) {
          std::fprintf(stderr, "zeltran_soak: scene %d, resident %.2f MiB\n", scene,
                       static_cast<double>(zeltran::soak::ResidentBytes()) / (1 << 20));
        }
      });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const double checkpoint_mib = static_cast<double>(result.resident_at_checkpoint) / (1 << 20);
  const double end_mib = static_cast<double>(result.resident_at_end) / (1 << 20);
  std::printf(
      "scenes: %d started, %d drawn in full; %lld rotation and %lld sweep steps after "
      "drawing; exit %d\n",
      result.scenes_started, result.scenes_drawn_in_full,
      static_cast<long long>(result.rotation_steps_after_drawing),
      static_cast<long long>(result.sweep_steps), result.exit.exit_code);
  std::printf("resident after scene %d: %.2f MiB; after scene %d: %.2f MiB; ratio %.4f\n",
              kCheckpoint, checkpoint_mib, scenes, end_mib, end_mib / checkpoint_mib);
  std::printf("time: %.1f s (%.2f ms per scene)\n", seconds, 1000 * seconds / scenes);
  const bool complete = result.exit.exit_code == 0 && result.scenes_started == scenes &&
                        result.scenes_drawn_in_full == scenes;
  return complete ? 0 : 1;
}

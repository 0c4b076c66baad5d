// The flash analyser on one phase of one scene: how often every pixel of the
// picture flashes, at the original or the gentle pace, on the headless PC
// with the virtual clock.
//
//   zeltran_flash [--seed N] [--scene N] [--phase drawing|rotating|sweeping]
//                 [--pace original|gentle] [--seconds S] [--map FILE.png]
//   zeltran_flash --seeds FIRST-LAST [--phase ...] [--pace ...]   (a table, one line a seed)
//
// --map writes the most flashes per second of each pixel as a picture: black
// for none, blue to green up to three, yellow to red above. Exits 1 when a
// pixel flashes more than three times in a second, 0 otherwise.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "analysis/scene_flash.h"
#include "export/png_export.h"

namespace {

using namespace zeltran;
using namespace zeltran::flash;

// Most flashes per second -> colour: 0 black, up to 3 blue to green, more
// yellow to red (10 and above red).
void WriteMap(const std::string& path, const FlashReport& report) {
  FramebufferArray pixels{};
  DacArray dac{};
  for (int i = 0; i < 256; ++i) {
    const double flashes = i / 8.0;  // index = flashes x 8
    if (i == 0) {
      dac[i] = {0, 0, 0};
    } else if (flashes <= kFlashesPerSecondAllowed) {
      const auto t = static_cast<std::uint8_t>(63 * flashes / kFlashesPerSecondAllowed);
      dac[i] = {0, t, static_cast<std::uint8_t>(63 - t)};
    } else {
      const double over = std::min(1.0, (flashes - 3) / 7);
      dac[i] = {63, static_cast<std::uint8_t>(63 * (1 - over)), 0};
    }
  }
  for (int p = 0; p < kFramebufferSize; ++p) {
    pixels[p] = static_cast<std::uint8_t>(std::min(255.0f, report.flashes[p] * 8));
  }
  WriteIndexedPng(path, pixels, dac);
}

void PrintReport(const SceneRun& run, const FlashReport& report) {
  std::printf(
      "seed 0x%08X scene %d %s at the %s pace, %.1f s: most flashes in a second %.1f "
      "(red %.1f), mean rate %.2f/s, largest share over 3/s %.1f %% (red %.1f %%): %s\n",
      run.seed, run.scene, ScenePhaseName(run.phase), PaceName(run.pace), report.Seconds(),
      report.max_flashes, report.max_red_flashes, report.mean_flash_rate, 100 * report.share_over,
      100 * report.red_share_over,
      report.UnderThresholdsEverywhere() ? "under the thresholds" : "OVER the thresholds");
}

// Decimal, or hex with 0x.
std::optional<std::uint32_t> ParseSeed(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || value > 0xFFFFFFFFull || text[0] == '-') return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

int Usage() {
  std::fputs(
      "usage: zeltran_flash [--seed N | --seeds FIRST-LAST] [--scene N] "
      "[--phase drawing|rotating|sweeping] [--pace original|gentle] [--seconds S] "
      "[--map FILE.png]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  SceneRun run;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> seeds;
  std::string map;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (option == "--seed") {
      const auto seed = ParseSeed(value);
      if (!seed) return Usage();
      run.seed = *seed;
    } else if (option == "--seeds") {
      const auto dash = value.find('-');
      if (dash == std::string::npos) return Usage();
      const auto first = ParseSeed(value.substr(0, dash));
      const auto last = ParseSeed(value.substr(dash + 1));
      if (!first || !last || *last < *first) return Usage();
      seeds = {*first, *last};
    } else if (option == "--scene") {
      run.scene = std::atoi(value.c_str());
      if (run.scene < 1) return Usage();
    } else if (option == "--phase") {
      if (value == "drawing") {
        run.phase = ScenePhase::kDrawing;
      } else if (value == "rotating") {
        run.phase = ScenePhase::kRotating;
      } else if (value == "sweeping") {
        run.phase = ScenePhase::kSweeping;
      } else {
        return Usage();
      }
    } else if (option == "--pace") {
      const auto pace = ParsePace(value);
      if (!pace) return Usage();
      run.pace = *pace;
    } else if (option == "--seconds") {
      run.seconds = std::atof(value.c_str());
      if (!(run.seconds > 0 && run.seconds <= 600)) return Usage();
    } else if (option == "--map") {
      map = value;
    } else {
      return Usage();
    }
  }
  try {
    bool all_under = true;
    const std::uint32_t first = seeds ? seeds->first : run.seed;
    const std::uint32_t last = seeds ? seeds->second : run.seed;
    for (std::uint32_t seed = first;; ++seed) {
      run.seed = seed;
      const FlashReport report = AnalyseScene(run);
      PrintReport(run, report);
      std::fflush(stdout);
      all_under = all_under && report.UnderThresholdsEverywhere();
      if (!map.empty() && !seeds) WriteMap(map, report);
      if (seed == last) break;
    }
    return all_under ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeltran_flash: %s\n", error.what());
    return 3;
  }
}

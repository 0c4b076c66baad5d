// Whole runs of the program on the headless machine with the virtual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontends/headless/headless_frontend.h"
#include "frontends/headless/headless_pc.h"
#include "live/font_lookup.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/psf_font.h"

namespace zeltran::testing {

using namespace std::chrono_literals;

inline constexpr std::uint8_t kEsc = 27;

// The 8 x 8 font of the console writer: console-data's, when the system has
// it.
inline const BitmapFont* GraphicsFont() {
  static const std::unique_ptr<BitmapFont> font = []() -> std::unique_ptr<BitmapFont> {
    const std::filesystem::path path(kDefaultGraphicsFontPath);
    if (!std::filesystem::exists(path)) return nullptr;
    return std::make_unique<BitmapFont>(BitmapFont::Load(path));
  }();
  return font.get();
}

// The seed of the tests' runs.
inline constexpr std::uint32_t kTestSeed = 0x2A1E0C07;

// The headless PC of the tests: the program's factory (headless_pc.h) with
// a scripted front end, ready to run the program or single routines. Every
// platform call is recorded in `events`, and `on_event` may react to it
// (press keys, look at globals).
class HeadlessPc : public ::zeltran::HeadlessPc<HeadlessFrontend> {
 public:
  // The tests' seed unless `seed` says otherwise, and the console writer's font.
  explicit HeadlessPc(std::vector<ScriptedInput> script = {},
                      std::optional<Nanoseconds> time_limit = std::chrono::seconds(600),
                      std::optional<std::uint32_t> seed = kTestSeed, TimeOfDay time_of_day = {})
      : HeadlessPc(MachineOptions{seed, GraphicsFont()}, std::move(script), time_limit,
                   time_of_day) {}
  explicit HeadlessPc(const MachineOptions& options, std::vector<ScriptedInput> script = {},
                      std::optional<Nanoseconds> time_limit = std::chrono::seconds(600),
                      TimeOfDay time_of_day = {})
      : ::zeltran::HeadlessPc<HeadlessFrontend>(time_of_day, options, std::move(script),
                                                time_limit) {
    machine.SetTrace([this](const PlatformEvent& event) {
      events.push_back(event);
      if (on_event) on_event(event, keyboard);
    });
  }

  int Count(PlatformCall call) const {
    int n = 0;
    for (const auto& event : events) n += event.call == call;
    return n;
  }

  std::vector<PlatformEvent> events;
  std::function<void(const PlatformEvent&, Keyboard&)> on_event;
};

// The text of one row of the text screen, trailing blanks removed.
inline std::string TextRow(const AdapterSnapshot& snapshot, int row) {
  std::string text;
  for (int column = 0; column < kTextColumns; ++column) {
    text.push_back(static_cast<char>(snapshot.text[row * kTextColumns + column].character));
  }
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// FNV-1a over a byte range: a short fingerprint of an image.
inline std::uint64_t Fingerprint(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
  return hash;
}

}  // namespace zeltran::testing

// What the program sees of the PC: the VGA adapter's memory layout, the colour
// triple of its DAC, the text screen's cells, and the paletted frame that the
// emulated adapter hands to every front end and exporter.
#pragma once

#include <array>
#include <cstdint>

namespace zeltran {

// One DAC register or palette entry: red, green, blue, each 6 bits (0..63).
struct ColorTriple {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const ColorTriple&, const ColorTriple&) = default;
};

enum class VideoMode : std::uint8_t {
  kText80x25 = 0x03,        // 80 x 25 colour text
  kGraphics320x200 = 0x13,  // 320 x 200, 256 colours
};

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr int kFramebufferSize = kScreenWidth * kScreenHeight;
inline constexpr int kDacRegisterCount = 256;
inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;
inline constexpr int kTextCellCount = kTextColumns * kTextRows;
// The console writer's grid in mode 13h: 8 x 8 character cells.
inline constexpr int kGraphicsTextColumns = kScreenWidth / 8;
inline constexpr int kGraphicsTextRows = kScreenHeight / 8;

// One cell of the text screen: a code page 437 character and its attribute
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct TextCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  friend bool operator==(const TextCell&, const TextCell&) = default;
};

using FramebufferArray = std::array<std::uint8_t, kFramebufferSize>;
using DacArray = std::array<ColorTriple, kDacRegisterCount>;
using TextScreenArray = std::array<TextCell, kTextCellCount>;

// The adapter as a monitor would show it at one moment: the unit handed from
// the program's thread to front ends and exporters.
struct AdapterSnapshot {
  VideoMode mode = VideoMode::kText80x25;
  FramebufferArray framebuffer{};
  DacArray dac{};
  TextScreenArray text{};
  int cursor_column = 0;
  int cursor_row = 0;
  std::uint64_t frame_number = 0;  // vertical retraces since the machine started
};

// Maps a 6-bit DAC component to 8 bits: round(v * 255 / 63).
constexpr std::uint8_t ExpandDacComponent(std::uint8_t v) {
  return static_cast<std::uint8_t>((v * 255 + 31) / 63);
}

}  // namespace zeltran

// A flash analyser for what the program shows: frame after frame of an
// indexed picture with its colours, it follows every pixel's light and counts
// its flashes the way the web's and broadcasters' photosensitivity rules
// define them (WCAG 2.3.1, ITU-R BT.1702):
//
// - General flash: a transition is a swing of the pixel's relative luminance
//   (sRGB, 0 to 1) of at least 0.1 in one direction, where the darker end is
//   below 0.8. Gradual changes add up: the swing runs from the last turning
//   point, and a turn counts only once the light has come back by 0.1, so a
//   slow fade is one swing however small its steps, and a flicker smaller
//   than 0.1 is none.
// - Red flash: the same on the red measure, (R - G - B) x 320 in linear
//   light and at least 0; a transition is a swing of at least 20. For a
//   saturated red (R / (R + G + B) at least 0.8) this is the measure of the
//   broadcasters' red rule. It is not switched off below 0.8: a hard switch
//   turns a smooth fade from red to orange into a jump of the measure, a
//   transition where the eye sees none, whereas the measure as it stands
//   follows the redness of every colour and a smooth change stays smooth.
// - A flash is two opposing transitions. A pixel is over the threshold in a
//   one-second window when it flashes more than three times in it (seven
//   transitions or more).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/hardware.h"

namespace zeltran::flash {

inline constexpr float kLuminanceSwing = 0.1f;
inline constexpr float kDarkerBelow = 0.8f;
inline constexpr float kRedSwing = 20.0f;
inline constexpr double kFlashesPerSecondAllowed = 3.0;

// A colour as 8-bit sRGB components.
struct Rgb8 {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};
using Palette8 = std::array<Rgb8, 256>;

// What the analyser follows of one colour.
struct Light {
  float luminance = 0;  // relative luminance, 0..1
  float red = 0;        // the red measure, 0..320
};
Light LightOf(Rgb8 color);

// The analysis of a run of frames.
struct FlashReport {
  int pixel_count = 0;
  int frames = 0;
  double frames_per_second = 0;
  // Per pixel: the most flashes (transitions / 2) in any one-second window.
  std::vector<float> flashes;
  std::vector<float> red_flashes;
  // Per pixel: flashes per second over the whole run.
  std::vector<float> flash_rate;
  // The largest of `flashes` and `red_flashes`.
  double max_flashes = 0;
  double max_red_flashes = 0;
  // The largest share of the pixels that are over the threshold in one and
  // the same one-second window: general flashes, red flashes.
  double share_over = 0;
  double red_share_over = 0;
  // The mean of `flash_rate` over the pixels.
  double mean_flash_rate = 0;
  // The share of the pixels whose colour changed at least once: whether the
  // picture moves at all.
  double changing_share = 0;

  double Seconds() const { return frames / frames_per_second; }
  // No pixel flashes more than three times in any second, red or not.
  bool UnderThresholdsEverywhere() const {
    return max_flashes <= kFlashesPerSecondAllowed && max_red_flashes <= kFlashesPerSecondAllowed;
  }
  // The area rule: at most a quarter of the picture over either threshold.
  bool UnderAreaLimit() const { return share_over <= 0.25 && red_share_over <= 0.25; }
};

class FlashAnalyser {
 public:
  // `pixel_count` pixels shown at `frames_per_second`. Runs up to 65,535
  // frames (15 minutes at 70 Hz).
  FlashAnalyser(int pixel_count, double frames_per_second);

  // One frame: pixel p shows palette[indices[p]]. Frames come one per refresh.
  void AddFrame(const std::uint8_t* indices, const Palette8& palette);
  // One frame of the adapter in mode 13h: the framebuffer through the DAC.
  void AddFrame(const AdapterSnapshot& snapshot);

  int frames() const { return frame_; }
  FlashReport Report() const;

  static constexpr int kMaxFrames = 65535;

 private:
  // Transitions of one measure (luminance or red) for every pixel.
  struct Channel {
    float swing = 0;
    float darker_below = 0;  // above 1e30: no condition on the darker end
    struct Pixel {
      float pivot = 0;    // the last turning point
      float extreme = 0;  // the furthest point of the swing since
      float low = 0;      // before the first swing: the lowest and highest so far
      float high = 0;
      std::int8_t direction = 0;  // +1 rising, -1 falling, 0 no swing yet
      bool counted = false;       // the swing since `pivot` counted as a transition
      std::uint8_t ring_size = 0;
      std::uint8_t ring_head = 0;
      std::uint8_t most_in_window = 0;
      std::uint32_t transitions = 0;
      std::int32_t over_until = -1;  // the last frame it is known to be over the threshold
    };
    std::vector<Pixel> pixels;
    std::vector<std::uint16_t> ring;       // the last transitions' frames, ring_capacity per pixel
    std::vector<std::int32_t> over_delta;  // pixels over the threshold, as changes per frame

    void Update(int pixel, float value, int frame, int window, int capacity);
    void Transition(Pixel& p, std::uint16_t* ring, int frame, int window, int capacity);
    double LargestShareOver(int frames, int pixel_count) const;
  };

  int pixel_count_;
  double frames_per_second_;
  int window_;    // frames a and b lie in one second when b - a <= window_
  int capacity_;  // transitions that fit into one window
  int frame_ = 0;
  Channel luminance_;
  Channel red_;
  std::array<Light, 256> lights_{};
  std::vector<std::uint32_t> previous_color_;  // per pixel, as 0xRRGGBB
  std::vector<std::uint8_t> changed_;
  Palette8 palette_{};
};

// The 6-bit DAC through the monitor: round(v * 255 / 63) per component.
Palette8 PaletteOfDac(const DacArray& dac);

}  // namespace zeltran::flash

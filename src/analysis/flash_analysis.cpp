/*
 * Counts how often each pixel's light swings back and forth within a second. AddFrame turns the
 * palette into light values and feeds every pixel to a luminance and a red channel. There Update
 * follows the current swing and passes one that is large enough to Transition, which remembers
 * recent frames and marks the spans over the threshold; Report sums these up. The frame number is
 * the only clock, so frames must be added in display order.
 */
#include "analysis/flash_analysis.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zeltran::flash {

namespace {

constexpr float kNoDarkerCondition = 1e31f;
// Three allowed flashes are six transitions, so 2 * 3 + 1 = 7 is the first count over.
constexpr int kTransitionsOver = 2 * static_cast<int>(kFlashesPerSecondAllowed) + 1;

double Linear(std::uint8_t component) {
  const double c = component / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Built on first use, so later colours cost a lookup instead of a power.
const std::array<double, 256>& LinearTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = Linear(static_cast<std::uint8_t>(v));
    return t;
  }();
  return table;
}

}  // namespace

Light LightOf(Rgb8 color) {
  const auto& linear = LinearTable();
  const double r = linear[color.red];
  const double g = linear[color.green];
  const double b = linear[color.blue];
  Light light;
  light.luminance = static_cast<float>(0.2126 * r + 0.7152 * g + 0.0722 * b);
  // Pure red gives 320; white gives (1 - 1 - 1) * 320 = -320, held at 0.
  light.red = static_cast<float>(std::max(0.0, (r - g - b) * 320.0));
  return light;
}

Palette8 PaletteOfDac(const DacArray& dac) {
  Palette8 palette;
  for (int i = 0; i < kDacRegisterCount; ++i) {
    palette[i] = Rgb8{ExpandDacComponent(dac[i].red), ExpandDacComponent(dac[i].green),
                      ExpandDacComponent(dac[i].blue)};
  }
  return palette;
}

FlashAnalyser::FlashAnalyser(int pixel_count, double frames_per_second)
    : pixel_count_(pixel_count), frames_per_second_(frames_per_second) {
  // The range test is written as a negation so that a NaN frame rate is rejected too.
  if (pixel_count <= 0 || !(frames_per_second >= 1 && frames_per_second <= 240)) {
    throw std::invalid_argument("flash analyser: pixels and frame rate out of range");
  }
  // Two frames lie within one second when they are less than a second apart.
  window_ = static_cast<int>(std::ceil(frames_per_second)) - 1;
  // A pixel makes at most one transition per frame, so this many entries cover a full window: 70
  // frames per second give a window of 69 and 70 entries. The limit of 240 keeps ring sizes and
  // counts within their 8-bit fields.
  capacity_ = window_ + 1;
  for (Channel* channel : {&luminance_, &red_}) {
    channel->pixels.resize(static_cast<std::size_t>(pixel_count));
    channel->ring.resize(static_cast<std::size_t>(pixel_count) * capacity_);
  }
  previous_color_.resize(static_cast<std::size_t>(pixel_count));
  changed_.resize(static_cast<std::size_t>(pixel_count));
  luminance_.swing = kLuminanceSwing;
  luminance_.darker_below = kDarkerBelow;
  red_.swing = kRedSwing;
  red_.darker_below = kNoDarkerCondition;
}

void FlashAnalyser::Channel::Transition(Pixel& p, std::uint16_t* pixel_ring, int frame, int window,
                                        int capacity) {
  ++p.transitions;
  // The ring keeps the newest `capacity` transitions, oldest at ring_head.
  if (p.ring_size < capacity) {
    pixel_ring[(p.ring_head + p.ring_size) % capacity] = static_cast<std::uint16_t>(frame);
    ++p.ring_size;
  } else {
    pixel_ring[p.ring_head] = static_cast<std::uint16_t>(frame);
    p.ring_head = static_cast<std::uint8_t>((p.ring_head + 1) % capacity);
  }
  // Transitions within the second that ends here, newest first.
  int in_window = 0;
  int seventh = -1;
  for (int k = p.ring_size - 1; k >= 0; --k) {
    const int at = pixel_ring[(p.ring_head + k) % capacity];
    // Entries are in time order, so the first one too old ends the search.
    if (frame - at > window) break;
    ++in_window;
    if (in_window == kTransitionsOver) seventh = at;
  }
  p.most_in_window = static_cast<std::uint8_t>(std::max<int>(p.most_in_window, in_window));
  if (seventh >= 0) {
    // Over the threshold from here until the seventh newest leaves the window.
    const int from = std::max(frame, p.over_until + 1);
    // With a window of 69 and transitions at frames 0, 10, ... 60, the seventh newest is 0 and the
    // span is 60 to 69. One more at 65 makes the seventh newest 10 and extends the span to 79; it
    // then starts at 70, so no frame counts this pixel twice.
    const int until = seventh + window;
    if (until >= from) {
      if (over_delta.size() < static_cast<std::size_t>(until) + 2) {
        over_delta.resize(static_cast<std::size_t>(until) + 2 + 256);
      }
      // Only the ends of a span are stored: one more pixel from here, one fewer after `until`.
      // LargestShareOver adds them up again.
      ++over_delta[from];
      --over_delta[until + 1];
      p.over_until = until;
    }
  }
}

void FlashAnalyser::Channel::Update(int pixel, float value, int frame, int window, int capacity) {
  Pixel& p = pixels[pixel];
  if (frame == 0) {
    p.pivot = p.extreme = p.low = p.high = value;
    return;
  }
  // Until the first swing either end may be its start, so both the lowest and the highest value
  // are kept.
  if (p.direction == 0) {
    p.low = std::min(p.low, value);
    p.high = std::max(p.high, value);
    if (value - p.low >= swing) {
      p.direction = 1;
      p.pivot = p.low;
      p.extreme = value;
    } else if (p.high - value >= swing) {
      p.direction = -1;
      p.pivot = p.high;
      p.extreme = value;
    } else {
      return;
    }
  } else if (p.direction > 0) {
    if (value >= p.extreme) {
      p.extreme = value;
    } else if (p.extreme - value >= swing) {
      // A turn starts from the old extreme. Rising to 0.5 and falling to 0.45 changes nothing; at
      // 0.38 the light has come back by 0.12, so 0.5 becomes the pivot and the new swing is still
      // uncounted.
      p.pivot = p.extreme;
      p.extreme = value;
      p.direction = -1;
      p.counted = false;
    }
  } else {
    if (value <= p.extreme) {
      p.extreme = value;
    } else if (value - p.extreme >= swing) {
      p.pivot = p.extreme;
      p.extreme = value;
      p.direction = 1;
      p.counted = false;
    }
  }
  // Tested on later frames too, since a swing may become dark enough only as it goes on: from 0.95
  // down to 0.82 is large enough but not below 0.8, and at 0.78 it counts, once.
  if (!p.counted && std::abs(p.extreme - p.pivot) >= swing &&
      std::min(p.pivot, p.extreme) < darker_below) {
    p.counted = true;
    Transition(p, ring.data() + static_cast<std::size_t>(pixel) * capacity, frame, window,
               capacity);
  }
}

void FlashAnalyser::AddFrame(const std::uint8_t* indices, const Palette8& palette) {
  // The limit keeps every frame number within the rings' 16-bit entries.
  if (frame_ >= kMaxFrames) throw std::length_error("flash analyser: too many frames");
  std::array<std::uint32_t, 256> packed{};
  for (int i = 0; i < 256; ++i) {
    lights_[i] = LightOf(palette[i]);
    packed[i] = static_cast<std::uint32_t>(palette[i].red) << 16 |
                static_cast<std::uint32_t>(palette[i].green) << 8 | palette[i].blue;
  }
  for (int p = 0; p < pixel_count_; ++p) {
    const std::uint32_t color = packed[indices[p]];
    // Compares colours, not indices, so a palette change counts and a new index with the same
    // colour does not.
    if (frame_ > 0 && color != previous_color_[p]) changed_[p] = 1;
    previous_color_[p] = color;
    const Light& light = lights_[indices[p]];
    luminance_.Update(p, light.luminance, frame_, window_, capacity_);
    red_.Update(p, light.red, frame_, window_, capacity_);
  }
  ++frame_;
}

void FlashAnalyser::AddFrame(const AdapterSnapshot& snapshot) {
  if (pixel_count_ != kFramebufferSize) {
    throw std::invalid_argument("flash analyser: not set up for the 320 x 200 picture");
  }
  palette_ = PaletteOfDac(snapshot.dac);
  AddFrame(snapshot.framebuffer.data(), palette_);
}

double FlashAnalyser::Channel::LargestShareOver(int frames, int pixel_count) const {
  std::int64_t over = 0;
  std::int64_t most = 0;
  // Stops at the last frame shown, because a span may be marked beyond it.
  for (int f = 0; f < frames && f < static_cast<int>(over_delta.size()); ++f) {
    over += over_delta[f];
    most = std::max(most, over);
  }
  return static_cast<double>(most) / pixel_count;
}

FlashReport FlashAnalyser::Report() const {
  FlashReport report;
  report.pixel_count = pixel_count_;
  report.frames = frame_;
  report.frames_per_second = frames_per_second_;
  report.flashes.resize(pixel_count_);
  report.red_flashes.resize(pixel_count_);
  report.flash_rate.resize(pixel_count_);
  // With no frames the time would be 0; one frame's length as the minimum keeps the division below
  // defined.
  const double seconds = std::max(report.Seconds(), 1.0 / frames_per_second_);
  double rate_sum = 0;
  int changing = 0;
  for (int p = 0; p < pixel_count_; ++p) {
    changing += changed_[p];
    // Two transitions make a flash, so seven give 3.5, which is above the allowed 3.
    report.flashes[p] = luminance_.pixels[p].most_in_window / 2.0f;
    report.red_flashes[p] = red_.pixels[p].most_in_window / 2.0f;
    report.flash_rate[p] = static_cast<float>(luminance_.pixels[p].transitions / 2.0 / seconds);
    report.max_flashes = std::max<double>(report.max_flashes, report.flashes[p]);
    report.max_red_flashes = std::max<double>(report.max_red_flashes, report.red_flashes[p]);
    rate_sum += report.flash_rate[p];
  }
  report.mean_flash_rate = rate_sum / pixel_count_;
  report.changing_share = static_cast<double>(changing) / pixel_count_;
  report.share_over = luminance_.LargestShareOver(frame_, pixel_count_);
  report.red_share_over = red_.LargestShareOver(frame_, pixel_count_);
  return report;
}

}  // namespace zeltran::flash

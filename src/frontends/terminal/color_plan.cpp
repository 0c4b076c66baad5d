/*
 * Decides how the program's colours reach the terminal, then turns colours into the numbers that
 * way needs. ChooseColorPlan weighs the terminal's description, a direct-colour sibling and the
 * environment's hints, and names a source: changeable palette slots, direct colours or the nearest
 * fixed ones. RegisterColors then keeps one number for each DAC register, through DirectColor,
 * NearestStandardSlot or NearestThemeColor. The 256-colour match is measured in Oklab, the match
 * to the theme's 8 or 16 colours in plain RGB.
 */
#include "frontends/terminal/color_plan.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "presentation/text_renderer.h"

namespace zeltran {
namespace {

// The steps are uneven (95, then 40 each), so a level cannot be had by multiplying its index.
constexpr std::array<int, 6> kCubeLevels = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

std::string TerminalColorsName(TerminalColors colors) {
  return colors == TerminalColors::kPalette ? "palette" : "truecolor";
}

bool HasPaletteSlots(const TerminalDescription& description) {
  return description.can_change_color &&
         description.colors >= kFirstPaletteSlot + kFewestPaletteSlots;
}

int SquaredDistance(std::uint32_t rgb, ColorTriple color) {
  const int dr = static_cast<int>(rgb >> 16 & 0xFF) - ExpandDacComponent(color.red);
  const int dg = static_cast<int>(rgb >> 8 & 0xFF) - ExpandDacComponent(color.green);
  const int db = static_cast<int>(rgb & 0xFF) - ExpandDacComponent(color.blue);
  return dr * dr + dg * dg + db * db;
}

struct Oklab {
  double lightness;
  double a;
  double b;
};

// Undoes the sRGB curve for a component in 0..1, which is straight near black and a power above
// it. Oklab's matrices expect linear light.
double LinearFromSrgb(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// Björn Ottosson's Oklab, from linear sRGB.
Oklab OklabOf(std::uint32_t rgb) {
  const double r = LinearFromSrgb(static_cast<double>(rgb >> 16 & 0xFF) / 255.0);
  const double g = LinearFromSrgb(static_cast<double>(rgb >> 8 & 0xFF) / 255.0);
  const double b = LinearFromSrgb(static_cast<double>(rgb & 0xFF) / 255.0);
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// No square root: only the order of distances matters to the search.
double SquaredDistance(const Oklab& x, const Oklab& y) {
  const double dl = x.lightness - y.lightness;
  const double da = x.a - y.a;
  const double db = x.b - y.b;
  return dl * dl + da * da + db * db;
}

std::uint32_t RgbOf(ColorTriple color) {
  return static_cast<std::uint32_t>(ExpandDacComponent(color.red)) << 16 |
         static_cast<std::uint32_t>(ExpandDacComponent(color.green)) << 8 |
         ExpandDacComponent(color.blue);
}

}  // namespace

// Either argument may be null, as getenv returns for an unset variable. COLORTERM must match
// exactly, case included, and an empty xterm version counts as unset.
TerminalHints ReadTerminalHints(const char* colorterm, const char* xterm_version) {
  TerminalHints hints;
  hints.direct_color = colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 ||
                                                std::strcmp(colorterm, "24bit") == 0);
  hints.xterm = xterm_version != nullptr && *xterm_version != '\0';
  return hints;
}

std::string FullerDescriptionName(const TerminalDescription& own, const TerminalHints& hints) {
  // The hyphen is part of the test, so that a name merely beginning with these letters does not
  // match.
  const bool xterm_family = own.name == "xterm" || own.name.starts_with("xterm-");
  if (hints.xterm && xterm_family && own.colors < 256 && !own.direct_color) {
    return "xterm-256color";
  }
  return {};
}

// Cuts at the first hyphen: "screen-256color" gives "screen-direct", and a name without a hyphen
// is kept whole. A name that is empty or starts with a hyphen gives an empty string.
std::string DirectSiblingName(const std::string& name) {
  const std::string base = name.substr(0, name.find('-'));
  return base.empty() ? std::string() : base + "-direct";
}

ColorPlan ChooseColorPlan(const TerminalDescription& own,
                          const std::optional<TerminalDescription>& sibling,
                          std::optional<TerminalColors> requested, const TerminalHints& hints) {
  ColorPlan plan;
  plan.description = own.name;
  const bool palette_possible = HasPaletteSlots(own) && !own.direct_color;
  // A request wins even where the terminal cannot meet it; the palette case below then fills in
  // `error`, which the caller has to check before using the plan.
  plan.colors =
      requested.value_or(palette_possible ? TerminalColors::kPalette : TerminalColors::kTrueColor);
  if (plan.colors == TerminalColors::kPalette) {
    plan.source = ColorSource::kPalette;
    if (!palette_possible) {
      plan.error = "the terminal description " + own.name +
                   " cannot change palette colours 16 and up; try --terminal-colors " +
                   TerminalColorsName(TerminalColors::kTrueColor) +
                   ", or a TERM that can (xterm-256color)";
    }
    return plan;
  }
  // COLORTERM says that direct colours in the semicolon form work, whatever
  // the description's number of colours. Otherwise the direct sibling stands
  // in for a description of 256 colours, or when asked for: one of 8 or 16
  // says the terminal is older or simpler, and the sibling's colour
  // sequences (ITU T.416's colon form) are the least widely understood.
  const bool sibling_fits = own.colors >= 256 || requested == TerminalColors::kTrueColor;
  // The terminal's own direct colours come first, then COLORTERM, which keeps the terminal's own
  // description, and only then the sibling, which replaces it.
  if (own.direct_color) {
    plan.source = ColorSource::kDirect;
  } else if (hints.direct_color) {
    plan.source = ColorSource::kDirect;
    plan.semicolon_direct = true;
  } else if (sibling && sibling->direct_color && sibling_fits) {
    plan.source = ColorSource::kDirect;
    plan.description = sibling->name;
  } else {
    plan.source = ColorSource::kNearestFixed;
  }
  return plan;
}

// Scales to curses' 0..1000, rounding up so that a terminal that scales back by truncating gets
// the same eight-bit value. 130 becomes 510, and 510 * 255 / 1000 is 130 again; rounded down, 509
// would come back as 129.
int CursesComponent(std::uint8_t dac_component) {
  const int eight_bit = ExpandDacComponent(dac_component & 0x3F);
  return (eight_bit * 1000 + 254) / 255;
}

int DirectColor(ColorTriple color) {
  const auto rgb = static_cast<int>(RgbOf(color));
  // Numbers 0 to 7 would select theme colours, so black and the darkest blues become 8, a blue of
  // 8 in 255.
  return rgb < 8 ? 8 : rgb;
}

std::uint32_t StandardSlotColor(int slot) {
  // Slots below 16 follow the user's theme and have no fixed colour; they give 0, as does anything
  // past 255.
  if (slot < 16 || slot > 255) return 0;
  if (slot >= 232) {
    const auto grey = static_cast<std::uint32_t>(8 + 10 * (slot - 232));
    return grey << 16 | grey << 8 | grey;
  }
  // Red counts in 36s, green in 6s, blue in ones: slot 196 is 180 into the cube, so 5, 0, 0, or
  // 0xFF0000.
  const int cube = slot - 16;
  return static_cast<std::uint32_t>(kCubeLevels[cube / 36]) << 16 |
         static_cast<std::uint32_t>(kCubeLevels[cube / 6 % 6]) << 8 |
         static_cast<std::uint32_t>(kCubeLevels[cube % 6]);
}

int NearestStandardSlot(ColorTriple color) {
  // Converted once, on the first call, since the cube roots and powers would be costly to repeat
  // for each register.
  static const std::array<Oklab, 240> standard = [] {
    std::array<Oklab, 240> colors{};
    for (int slot = 16; slot < 256; ++slot) {
      colors[static_cast<std::size_t>(slot - 16)] = OklabOf(StandardSlotColor(slot));
    }
    return colors;
  }();
  const Oklab wanted = OklabOf(RgbOf(color));
  int best = 16;
  double best_distance = std::numeric_limits<double>::max();
  for (int slot = 16; slot < 256; ++slot) {
    const double distance = SquaredDistance(standard[static_cast<std::size_t>(slot - 16)], wanted);
    // Strictly less, so a tie keeps the lower slot.
    if (distance < best_distance) {
      best = slot;
      best_distance = distance;
    }
  }
  return best;
}

int AnsiFromTextColor(int text_color) {
  // The adapter counts blue, green, red in its bits 0, 1, 2; terminals count
  // red, green, blue.
  const int low = text_color & 7;
  // Swaps bits 0 and 2 and keeps bit 1: blue 1 becomes 4, and 6 becomes 3. The brightness bit 8 is
  // carried over unchanged, so 14 becomes 11.
  const int ansi = (low & 1) << 2 | (low & 2) | (low & 4) >> 2;
  return ansi | (text_color & 8);
}

int NearestThemeColor(ColorTriple color, int colors) {
  const int count = colors >= 16 ? 16 : 8;
  int best = 0;
  int best_distance = std::numeric_limits<int>::max();
  for (int text_color = 0; text_color < count; ++text_color) {
    // Measured against the adapter's text colours, standing for what the theme shows under those
    // numbers; the winner is renumbered to the terminal's order on return.
    const int distance = SquaredDistance(RgbOf(kTextColors[text_color]), color);
    if (distance < best_distance) {
      best = text_color;
      best_distance = distance;
    }
  }
  return AnsiFromTextColor(best);
}

void RegisterColors::Update(const DacArray& dac) {
  for (int r = 0; r < kDacRegisterCount; ++r) {
    // Only registers that changed are worked out again, which spares the 240-slot search; until
    // the first update has finished, `dac_` means nothing and all are computed.
    if (valid_ && dac_[r] == dac[r]) continue;
    if (source_ == ColorSource::kDirect) {
      color_[r] = DirectColor(dac[r]);
    } else {
      color_[r] = colors_ >= 256 ? NearestStandardSlot(dac[r]) : NearestThemeColor(dac[r], colors_);
    }
  }
  dac_ = dac;
  valid_ = true;
}

}  // namespace zeltran

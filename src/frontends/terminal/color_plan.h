// How the picture's colours reach the terminal, decided from the terminal's
// own description (terminfo) and the user's choice, never by asking the
// terminal. Pure functions, so that the decisions can be tested as tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/hardware.h"

namespace zeltran {

enum class TerminalColors {
  kPalette,    // cells name palette slots 16 and up; colour loads change the slots
  kTrueColor,  // cells carry their colour; only the cells whose colour changed are redrawn
};

// What a terminal description says about colours.
struct TerminalDescription {
  std::string name;
  int colors = 0;                 // the number of colours (colors#)
  bool can_change_color = false;  // ccc with initc
  bool direct_color = false;      // RGB, or 2^24 colours: a colour number is 0xRRGGBB
};

// What the environment says about the terminal beyond its description, read
// from variables and never by asking the terminal.
struct TerminalHints {
  // COLORTERM=truecolor (or 24bit): the terminal, or tmux in front of it,
  // takes direct colours in the semicolon form (38;2;R;G;B).
  bool direct_color = false;
  // XTERM_VERSION: XTerm itself, which has 256 colours and changes its
  // palette whatever TERM says (Debian's starts with TERM=xterm).
  bool xterm = false;
};

// From the values of COLORTERM and XTERM_VERSION (nullptr: not set).
TerminalHints ReadTerminalHints(const char* colorterm, const char* xterm_version);

// The description to open in place of `own` where the hints say it
// undersells the terminal ("xterm-256color" for XTerm under an xterm
// description of fewer colours), or "".
std::string FullerDescriptionName(const TerminalDescription& own, const TerminalHints& hints);

// Slots 0..15 are the user's theme; the picture uses slots from 16 up.
inline constexpr int kFirstPaletteSlot = 16;
// Palette mode wants at least this many slots beyond the theme's 16 (the
// program's pictures use 11 registers, the break message one more).
inline constexpr int kFewestPaletteSlots = 16;

enum class ColorSource {
  kPalette,      // palette slots through init_color
  kDirect,       // a direct-colour description, ours or the direct sibling of ours
  kNearestFixed  // no direct-colour description: the nearest of the fixed colours
};

struct ColorPlan {
  TerminalColors colors = TerminalColors::kPalette;
  ColorSource source = ColorSource::kPalette;
  std::string description;  // the terminfo name to open
  // kDirect through the description's own setaf and setab (a direct-colour
  // description), or through the semicolon form (kDirectForeground) that
  // COLORTERM promises.
  bool semicolon_direct = false;
  std::string error;  // not empty: the choice cannot work here (one line)
};

// The direct-colour sibling of a description by ncurses' naming:
// "xterm-256color" -> "xterm-direct", "tmux" -> "tmux-direct".
std::string DirectSiblingName(const std::string& name);

// Decides. `sibling` is the description of DirectSiblingName(own.name) when
// the system has it.
ColorPlan ChooseColorPlan(const TerminalDescription& own,
                          const std::optional<TerminalDescription>& sibling,
                          std::optional<TerminalColors> requested, const TerminalHints& hints = {});

// A DAC component (0..63) as a curses colour component (0..1000) that the
// usual initc strings (value * 255 / 1000, truncated) turn back into the
// component's 8-bit value, round(v * 255 / 63).
int CursesComponent(std::uint8_t dac_component);

// A DAC colour as a direct colour number 0xRRGGBB. The numbers 0..7 name the
// theme's colours in direct-colour descriptions, so the darkest blues are
// lifted to 8, a difference no one can see.
int DirectColor(ColorTriple color);

// The standard value of palette slot 16..255 (the 6 x 6 x 6 cube, then 24
// greys) as 0xRRGGBB: what a terminal starts with there.
std::uint32_t StandardSlotColor(int slot);

// The nearest of the standard slots 16..255 to a DAC colour, as the eye
// sees it: the least distance in Oklab, where the cube's steps, far apart in
// the darks and close in the lights, are weighed as they look.
int NearestStandardSlot(ColorTriple color);

// The terminal colour (0..15, ANSI order) of a text colour (0..15, in the
// adapter's order: blue is 1, red 4).
int AnsiFromTextColor(int text_color);

// The nearest of the 8 or 16 theme colours, taken as the adapter's text
// colours, for terminals with fewer than 256 colours.
int NearestThemeColor(ColorTriple color, int colors);

// Where cells carry their colours: each colour register's colour as the
// terminal names it (a direct colour, else the nearest of the standard 256,
// else of the theme's), worked out again only for the registers that changed.
class RegisterColors {
 public:
  // `colors`: the description's number of colours.
  RegisterColors(ColorSource source, int colors) : source_(source), colors_(colors) {}

  void Update(const DacArray& dac);
  int operator[](int color_register) const { return color_[color_register]; }

 private:
  const ColorSource source_;
  const int colors_;
  int color_[kDacRegisterCount]{};
  DacArray dac_{};  // the registers `color_` was worked out from
  bool valid_ = false;
};

}  // namespace zeltran

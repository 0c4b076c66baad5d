// The picture as the bytes a terminal needs to show it, two pixels to a
// cell, one above the other. Pure: it knows the terminal only through the
// format strings of its description, and remembers what each cell was sent.
//
// Only changed cells are written, in runs along a row: one cursor move for a
// run, and a colour sequence only where a cell needs colours that the one
// before did not leave set. A cell whose halves agree is a space on its
// colour (or a full block in the foreground, where that is shorter); a cell
// with two colours is an upper or a lower half block, whichever keeps the
// colours already set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zeltran {

// What the encoder writes with: terminfo format strings, expanded with
// tiparm().
struct CellSequences {
  std::string cursor_address;    // cup: row, column
  std::string set_foreground;    // setaf: a colour number
  std::string set_background;    // setab
  std::string reset_attributes;  // sgr0, after a frame that set colours
  // Writing the bottom right cell would scroll the screen (am without xenl):
  // it is never written.
  bool skip_last_cell = false;
};

// setaf and setab for direct colours in the form every terminal that sets
// COLORTERM=truecolor takes (ISO 8613-6 with semicolons, 38;2;R;G;B), for
// colour numbers 0xRRGGBB; the numbers 0..7 name the theme's colours.
inline constexpr char kDirectForeground[] =
    "\x1b[%?%p1%{8}%<%t3%p1%d%e38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%d%;m";
inline constexpr char kDirectBackground[] =
    "\x1b[%?%p1%{8}%<%t4%p1%d%e48;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%d%;m";

class CellEncoder {
 public:
  explicit CellEncoder(CellSequences sequences);

  // A terminal of this size, none of whose cells is known.
  void Resize(int columns, int rows);
  // Every cell unknown: the next frame writes them all.
  void Forget();

  // Appends to `out` what turns the terminal's cells into `upper` and
  // `lower`, the colours of each cell's halves row by row (columns x rows of
  // them, as the colour numbers the description's setaf and setab take).
  // Returns the bytes appended.
  std::size_t Encode(std::span<const int> upper, std::span<const int> lower, std::string& out);

 private:
  void EmitCell(std::string& out, int upper, int lower, int run);
  const std::string& Foreground(int color);
  const std::string& Background(int color);

  const CellSequences sequences_;
  int columns_ = 0;
  int rows_ = 0;
  // What each cell was sent: the colours of its two halves.
  std::vector<std::uint64_t> shown_;
  // The colours set while a frame is built (-1: none since the reset).
  int foreground_ = -1;
  int background_ = -1;
  std::unordered_map<int, std::string> foreground_sequences_;
  std::unordered_map<int, std::string> background_sequences_;
};

}  // namespace zeltran

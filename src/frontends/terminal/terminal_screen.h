// The terminal as the adapter's monitor, for the length of a curses session:
// the text screen through curses, the picture through the cell encoder
// (cell_encoder.h) with its colours as palette slots (palette_slots.h) or in
// the cells (RegisterColors), the seed in the title, and the keys read back
// through curses.
//
// The picture covers the whole terminal: its 4:3 area in half blocks, two
// pixels to a cell, and the margins around it in the colour of register 0,
// the PC's black, as a monitor shows the border. In palette mode a load of
// colour registers becomes a change of the slots (initc) and no cell is
// rewritten; in truecolor mode a load rewrites the cells whose colour
// changed.
//
// A picture frame goes out through a non-blocking writer (TerminalOutput):
// Show builds the next frame only once the last has been taken, so frames
// the terminal cannot take in time are skipped rather than queued.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontends/terminal/cell_encoder.h"
#include "frontends/terminal/code_page.h"
#include "frontends/terminal/color_plan.h"
#include "frontends/terminal/palette_slots.h"
#include "frontends/terminal/terminal_keys.h"
#include "frontends/terminal/terminal_layout.h"
#include "frontends/terminal/terminal_output.h"
#include "platform/hardware.h"

struct screen;
struct _win_st;

namespace zeltran {

// Curses could not start on this terminal. The message says why.
class TerminalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TerminalScreen {
 public:
  // Starts curses on standard input and output with the description the plan
  // names: raw keys (no signals from the keyboard, no flow control), no echo,
  // keypad decoding, a short wait after ESC, the alternate screen.
  TerminalScreen(const ColorPlan& plan, const CodePage437& code_page);
  // Ends curses: attributes reset, cursor shown, normal screen and the modes
  // from before. The palette slots and the title are left to TerminalRestore.
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  TerminalSize Size() const;
  // After a resize: lays the screen out anew and redraws everything.
  void Resize();

  // Whether the last frame is still on its way to the terminal. Nothing else
  // may be written to the terminal until it has gone.
  bool Busy() const { return output_.Pending(); }
  int OutputDescriptor() const { return output_.descriptor(); }
  // Writes what the terminal takes now; true when the frame has gone.
  bool WriteSome() { return output_.WriteSome(); }

  // Shows the adapter as `snapshot` has it, writing only what changed. Only
  // while not Busy. Returns the bytes of a picture frame (0 for text, which
  // curses writes).
  std::size_t Show(const AdapterSnapshot& snapshot);
  // Puts the seed in the terminal's title, where it has one (false: it has
  // none, or the seed is there already). Only while not Busy.
  bool ShowSeed(std::uint32_t seed);

  // Gives the terminal back for a stop (the frame on its way goes first),
  // and takes it again afterwards: everything is drawn anew.
  void Suspend();
  void Resume();

  // The next key that curses has decoded, or nullopt when none is waiting.
  std::optional<TerminalKey> NextKey();

  // The restore sequences for TerminalRestore: the whole restore, and what
  // curses does not reset (the palette slots, the title). They change when
  // the picture takes a new slot or the title is set; TakeRestoreChanged
  // says whether they did since the last call.
  std::string FullRestoreSequence() const;
  std::string AfterCursesSequence() const;
  bool TakeRestoreChanged();

 private:
  void ShowText(const AdapterSnapshot& snapshot);
  void ShowTooSmall();
  std::size_t ShowPicture(const AdapterSnapshot& snapshot);
  int TextColor(int text_color) const;
  void Forget();

  const ColorPlan plan_;
  const CodePage437& code_page_;
  screen* screen_ = nullptr;
  _win_st* input_ = nullptr;  // a pad: reading keys from it never refreshes
  int colors_ = 0;
  TerminalOutput output_;
  std::optional<CellEncoder> encoder_;
  std::optional<PaletteSlots> slots_;              // palette mode
  std::optional<RegisterColors> register_colors_;  // truecolor mode

  std::string title_start_;  // empty: no title
  std::string title_end_;

  TerminalSize size_{};
  // For every cell of the terminal, row by row, the framebuffer offsets of
  // its two halves; -1 stands for the border (register 0).
  CellSamples cell_sources_;
  // The colours of every cell's halves in the frame being built.
  std::vector<int> frame_upper_;
  std::vector<int> frame_lower_;
  std::optional<VideoMode> shown_mode_;
  // What each text cell was drawn with.
  TextScreenArray shown_text_{};
  bool text_valid_ = false;
  bool cursor_hidden_ = false;
  bool restore_changed_ = true;
  bool title_set_ = false;
};

}  // namespace zeltran

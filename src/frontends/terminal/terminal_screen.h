// The terminal as the adapter's monitor: the text screen through curses, the
// picture written by this class itself, and the keys read back through
// curses.
//
// The picture covers the whole terminal: its 4:3 area in half blocks, two
// pixels to a cell, and the margins around it in the colour of register 0,
// the PC's black, as a monitor shows the border. Every cell is compared with
// what the terminal was last sent, and only changed cells are written, in
// runs along a row: one cursor move for a run, and a colour sequence only
// where a cell needs colours that the one before did not leave set. A cell
// whose halves agree is a space on its colour; a cell with two colours is an
// upper or a lower half block, whichever keeps the colours already set.
//
// In palette mode every colour register the picture uses is given a palette
// slot from 16 up; a cell names its registers' slots, so a load of colour
// registers becomes a change of those slots (initc) and no cell is
// rewritten. In truecolor mode a cell carries its colours, and a load
// rewrites the cells whose colour changed.
//
// A picture frame goes out through a non-blocking writer (TerminalOutput):
// Show builds the next frame only once the last has been taken, so frames
// the terminal cannot take in time are skipped rather than queued.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "frontends/terminal/code_page.h"
#include "frontends/terminal/color_plan.h"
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
  void WriteAll() { output_.WriteAll(); }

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
  void LoadSlots(const DacArray& dac, std::string& out);
  void UpdateRegisterColors(const DacArray& dac);
  int SlotFor(int color_register, const DacArray& dac, std::string& out);
  int TextColor(int text_color) const;
  void EmitCell(std::string& out, int upper, int lower, int run);
  const std::string& Foreground(int color);
  const std::string& Background(int color);
  void Forget();

  const ColorPlan plan_;
  const CodePage437& code_page_;
  screen* screen_ = nullptr;
  _win_st* input_ = nullptr;  // a pad: reading keys from it never refreshes
  int colors_ = 0;
  TerminalOutput output_;

  // From the description.
  std::string cursor_address_;  // cup
  std::string set_foreground_;  // setaf
  std::string set_background_;  // setab
  std::string reset_attributes_;
  bool skip_last_cell_ = false;  // writing the bottom right cell would scroll
  std::string title_start_;      // empty: no title
  std::string title_end_;

  TerminalSize size_{};
  PictureArea area_{};
  // For every cell of the terminal, row by row, the framebuffer offsets of
  // its two halves; -1 stands for the border (register 0).
  CellSamples cell_sources_;
  std::optional<VideoMode> shown_mode_;
  // What each text cell was drawn with.
  TextScreenArray shown_text_{};
  bool text_valid_ = false;
  bool cursor_hidden_ = false;
  // What each cell of the terminal was sent in graphics mode: the colours of
  // its two halves as the terminal names them.
  std::vector<std::uint64_t> shown_cells_;
  std::vector<int> row_upper_;  // the colours of the row being built
  std::vector<int> row_lower_;
  // The colours set while a frame is built (-1: none since the reset).
  int foreground_ = -1;
  int background_ = -1;
  std::unordered_map<int, std::string> foreground_sequences_;
  std::unordered_map<int, std::string> background_sequences_;

  // Palette mode: the slot of each register (-1: none yet) and the colour the
  // slot was last given.
  int slot_of_register_[kDacRegisterCount];
  int register_of_slot_[kDacRegisterCount]{};
  DacArray loaded_dac_{};  // the registers of the last picture shown
  bool loaded_dac_valid_ = false;
  ColorTriple slot_color_[kDacRegisterCount]{};
  bool slot_colors_valid_ = true;
  int next_slot_ = kFirstPaletteSlot;
  bool restore_changed_ = true;
  bool title_set_ = false;

  // Truecolor mode: each register's colour as the terminal names it, and the
  // registers it was computed from.
  int register_color_[kDacRegisterCount]{};
  DacArray colored_dac_{};
  bool register_colors_valid_ = false;
};

}  // namespace zeltran

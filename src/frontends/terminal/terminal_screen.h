// The terminal as the adapter's monitor, through curses: the text screen as
// terminal text, the picture in upper half blocks, and the keys read back.
//
// In palette mode every colour register the picture uses is given a palette
// slot from 16 up; a cell names its two registers' slots, so a load of colour
// registers becomes a change of those slots (init_color) and no cell is
// redrawn. In truecolor mode a cell carries its two colours, and a load
// redraws the cells whose colour changed. Cells are compared with what was
// drawn before, so only what changed reaches curses, and curses in turn
// writes only what differs on the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontends/terminal/code_page.h"
#include "frontends/terminal/color_plan.h"
#include "frontends/terminal/terminal_keys.h"
#include "frontends/terminal/terminal_layout.h"
#include "platform/hardware.h"

struct screen;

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
  // from before. The palette slots are left to TerminalRestore.
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  TerminalSize Size() const;
  // After a resize: lays the screen out anew and redraws everything.
  void Resize();

  // Shows the adapter as `snapshot` has it, writing only what changed.
  void Show(const AdapterSnapshot& snapshot);

  // The next key that curses has decoded, or nullopt when none is waiting.
  std::optional<TerminalKey> NextKey();

  // The restore sequences for TerminalRestore: the whole restore, and the
  // palette resets alone. They change when the picture takes a new slot;
  // TakeRestoreChanged says whether they did since the last call.
  std::string FullRestoreSequence() const;
  std::string PaletteRestoreSequence() const;
  bool TakeRestoreChanged();

 private:
  void ShowText(const AdapterSnapshot& snapshot);
  void ShowTooSmall();
  void ShowPicture(const AdapterSnapshot& snapshot);
  void UpdateRegisterColors(const DacArray& dac);
  int SlotFor(int color_register, const DacArray& dac);
  int TextColor(int text_color) const;
  void Forget();

  const ColorPlan plan_;
  const CodePage437& code_page_;
  screen* screen_ = nullptr;
  int colors_ = 0;

  TerminalSize size_{};
  PictureArea area_{};
  CellSamples samples_;
  std::optional<VideoMode> shown_mode_;
  // What each cell was drawn with: text cells, or picture cells as the
  // registers (palette) or the colours (truecolor) of their two halves.
  TextScreenArray shown_text_{};
  bool text_valid_ = false;
  std::vector<std::uint64_t> shown_cells_;
  int shown_cursor_column_ = -1;
  int shown_cursor_row_ = -1;

  // Palette mode: the slot of each register (-1: none yet) and the colour the
  // slot was last given.
  int slot_of_register_[kDacRegisterCount];
  int register_of_slot_[kDacRegisterCount]{};
  DacArray loaded_dac_{};  // the registers of the last picture shown
  bool loaded_dac_valid_ = false;
  ColorTriple slot_color_[kDacRegisterCount]{};
  int next_slot_ = kFirstPaletteSlot;
  bool restore_changed_ = true;

  // Truecolor mode: each register's colour as curses gets it, and the
  // registers it was computed from.
  int register_color_[kDacRegisterCount]{};
  DacArray colored_dac_{};
  bool register_colors_valid_ = false;
};

}  // namespace zeltran

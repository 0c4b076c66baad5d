// Palette mode: every colour register the picture uses gets a palette slot of
// the terminal from 16 up (0..15 are the user's theme), and a load of colour
// registers becomes a change of the slots whose colour changed (the
// description's initc) and nothing else. Pure: the slots' sequences are
// appended to a frame the caller writes.
#pragma once

#include <string>

#include "frontends/terminal/color_plan.h"
#include "platform/hardware.h"

namespace zeltran {

class PaletteSlots {
 public:
  // `initialize_color` is the description's initc (slot, red, green, blue in
  // 0..1000); `colors` its number of colours, the slots there are.
  PaletteSlots(std::string initialize_color, int colors);

  // The slot that shows `color_register`: taken at its first use, and given
  // the register's colour in `dac` (appended to `out`). With every slot
  // taken (a terminal of few colours), the slot of the register nearest in
  // colour.
  int SlotFor(int color_register, const DacArray& dac, std::string& out);

  // The registers as the program last loaded them: a register that changed
  // takes its slot at once, shown or not yet, so that every load reaches the
  // terminal whole; then each slot whose register's colour differs from what
  // the slot was last given gets its new colour, in the order of the slots.
  void Load(const DacArray& dac, std::string& out);

  // The terminal has put its slots back (a stop): the next Load gives every
  // taken slot its colour again.
  void SlotsReset() { colors_valid_ = false; }

  // Every taken slot back to its standard colour (StandardSlotColor); empty
  // while none is taken.
  std::string StandardColorsSequence() const;
  bool any_taken() const { return next_slot_ > kFirstPaletteSlot; }

  // Whether a slot was taken since the last call (the restore must then
  // reset it too).
  bool TakeNewSlots();

 private:
  std::string Sequence(int slot, int red, int green, int blue) const;

  const std::string initialize_color_;
  const int colors_;
  int slot_of_register_[kDacRegisterCount];
  int register_of_slot_[kDacRegisterCount]{};
  ColorTriple slot_color_[kDacRegisterCount]{};
  bool colors_valid_ = true;
  int next_slot_ = kFirstPaletteSlot;
  DacArray loaded_{};  // the registers of the last Load
  bool loaded_valid_ = false;
  bool new_slots_ = false;
};

}  // namespace zeltran

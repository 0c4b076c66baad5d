/*
 * Registers and slots are tied both ways: one table finds a register's slot, the other the
 * register that colours a slot. Slots are handed out in rising order and stay with their register,
 * so the taken ones are a single run below next_slot_, which loading and restoring walk. The
 * colour last sent for each slot decides what a load must send again.
 */
#include "frontends/terminal/palette_slots.h"

#include <curses.h>

#include <algorithm>
#include <limits>

namespace zeltran {
namespace {

// Rounds up so that a terminal's truncating value * 255 / 1000 gives the same byte back: 95
// becomes 373, which returns to 95, where 372 would give 94.
int CursesFromEightBit(std::uint32_t eight_bit) {
  return static_cast<int>((eight_bit * 1000 + 254) / 255);
}

}  // namespace

// The cap keeps slot numbers inside the per-slot arrays, which have kDacRegisterCount entries.
PaletteSlots::PaletteSlots(std::string initialize_color, int colors)
    : initialize_color_(std::move(initialize_color)), colors_(std::min(colors, kDacRegisterCount)) {
  std::fill(std::begin(slot_of_register_), std::end(slot_of_register_), -1);
}

std::string PaletteSlots::Sequence(int slot, int red, int green, int blue) const {
  if (initialize_color_.empty()) return {};
  // tiparm's result lies in a buffer that its next call reuses, hence the copy.
  const char* const sequence = tiparm(initialize_color_.c_str(), slot, red, green, blue);
  return sequence != nullptr ? std::string(sequence) : std::string();
}

int PaletteSlots::SlotFor(int color_register, const DacArray& dac, std::string& out) {
  int& slot = slot_of_register_[color_register];
  if (slot >= 0) return slot;
  const ColorTriple color = dac[color_register];
  if (next_slot_ < colors_) {
    slot = next_slot_++;
    register_of_slot_[slot] = color_register;
    new_slots_ = true;
    out += Sequence(slot, CursesComponent(color.red), CursesComponent(color.green),
                    CursesComponent(color.blue));
    slot_color_[slot] = color;
    return slot;
  }
  // Every slot taken: share the slot of the register nearest in colour.
  int best = kFirstPaletteSlot;
  int best_distance = std::numeric_limits<int>::max();
  for (int other = 0; other < kDacRegisterCount; ++other) {
    if (slot_of_register_[other] < 0) continue;
    const int dr = dac[other].red - color.red;
    const int dg = dac[other].green - color.green;
    const int db = dac[other].blue - color.blue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {
      best = slot_of_register_[other];
      best_distance = distance;
    }
  }
  // The shared slot is not recorded for this register, so each later call searches again with the
  // colours of that moment.
  return best;
}

void PaletteSlots::Load(const DacArray& dac, std::string& out) {
  // The first load has nothing to compare with and takes no slots.
  if (loaded_valid_) {
    for (int r = 0; r < kDacRegisterCount; ++r) {
      if (dac[r] != loaded_[r]) SlotFor(r, dac, out);
    }
  }
  loaded_ = dac;
  loaded_valid_ = true;
  for (int slot = kFirstPaletteSlot; slot < next_slot_; ++slot) {
    const ColorTriple color = dac[register_of_slot_[slot]];
    // Slots taken just above already had their colour sent by SlotFor and are passed over here,
    // unless a reset makes every slot due.
    if (colors_valid_ && slot_color_[slot] == color) continue;
    out += Sequence(slot, CursesComponent(color.red), CursesComponent(color.green),
                    CursesComponent(color.blue));
    slot_color_[slot] = color;
  }
  colors_valid_ = true;
}

std::string PaletteSlots::StandardColorsSequence() const {
  std::string sequence;
  for (int slot = kFirstPaletteSlot; slot < next_slot_; ++slot) {
    const std::uint32_t standard = StandardSlotColor(slot);
    sequence +=
        Sequence(slot, CursesFromEightBit(standard >> 16 & 0xFF),
                 CursesFromEightBit(standard >> 8 & 0xFF), CursesFromEightBit(standard & 0xFF));
  }
  return sequence;
}

bool PaletteSlots::TakeNewSlots() {
  const bool taken = new_slots_;
  new_slots_ = false;
  return taken;
}

}  // namespace zeltran

#include "frontends/terminal/terminal_screen.h"

#include <curses.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "frontends/terminal/terminfo.h"
#include "presentation/text_renderer.h"

namespace zeltran {
namespace {

constexpr wchar_t kUpperHalfBlock = L'\u2580';
// How long curses waits after ESC for the rest of a key's sequence: long
// enough for a sequence that arrives in pieces over a network, short enough
// that ESC alone feels at once.
constexpr int kEscapeDelayMs = 50;

int CursesFromEightBit(std::uint32_t eight_bit) {
  return static_cast<int>((eight_bit * 1000 + 254) / 255);
}

void PutCell(int row, int column, wchar_t character, attr_t attributes, int pair) {
  const wchar_t text[2] = {character, L'\0'};
  cchar_t cell;
  setcchar(&cell, text, attributes, 0, &pair);
  mvwadd_wch(stdscr, row, column, &cell);
}

}  // namespace

TerminalScreen::TerminalScreen(const ColorPlan& plan, const CodePage437& code_page)
    : plan_(plan), code_page_(code_page) {
  std::fill(std::begin(slot_of_register_), std::end(slot_of_register_), -1);
  screen_ = newterm(plan_.description.c_str(), stdout, stdin);
  if (screen_ == nullptr) {
    throw TerminalError("curses cannot start on the terminal " + plan_.description);
  }
  set_term(screen_);
  start_color();
  use_default_colors();
  colors_ = COLORS;
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  set_escdelay(kEscapeDelayMs);
  size_ = {COLS, LINES};
  Forget();
}

TerminalScreen::~TerminalScreen() {
  curs_set(1);
  endwin();
  delscreen(screen_);
}

TerminalSize TerminalScreen::Size() const { return size_; }

void TerminalScreen::Resize() {
  size_ = {COLS, LINES};
  Forget();
}

void TerminalScreen::Forget() {
  area_ = PictureAreaFor(size_);
  samples_ = SampleOffsets(area_);
  shown_cells_.assign(samples_.upper.size(), std::numeric_limits<std::uint64_t>::max());
  text_valid_ = false;
  shown_mode_.reset();
  shown_cursor_column_ = -1;
  shown_cursor_row_ = -1;
  werase(stdscr);
  clearok(stdscr, TRUE);
}

void TerminalScreen::Show(const AdapterSnapshot& snapshot) {
  if (shown_mode_ != snapshot.mode) {
    if (shown_mode_) {
      werase(stdscr);
      text_valid_ = false;
      std::fill(shown_cells_.begin(), shown_cells_.end(),
                std::numeric_limits<std::uint64_t>::max());
    }
    shown_mode_ = snapshot.mode;
  }
  if (snapshot.mode == VideoMode::kText80x25) {
    if (FitsTextScreen(size_)) {
      ShowText(snapshot);
    } else {
      ShowTooSmall();
    }
  } else {
    curs_set(0);
    ShowPicture(snapshot);
  }
  wnoutrefresh(stdscr);
  doupdate();
}

int TerminalScreen::TextColor(int text_color) const {
  if (plan_.source == ColorSource::kDirect) return DirectColor(kTextColors[text_color]);
  const int ansi = AnsiFromTextColor(text_color);
  return colors_ >= 16 ? ansi : ansi & 7;
}

void TerminalScreen::ShowText(const AdapterSnapshot& snapshot) {
  const CellOrigin origin = TextScreenOrigin(size_);
  for (int i = 0; i < kTextCellCount; ++i) {
    const TextCell& cell = snapshot.text[i];
    if (text_valid_ && shown_text_[i] == cell) continue;
    const int foreground = cell.attribute & 0x0F;
    const int background = (cell.attribute >> 4) & 0x07;
    attr_t attributes = (cell.attribute & 0x80) != 0 ? A_BLINK : A_NORMAL;
    // Eight-colour terminals show the bright foregrounds in bold.
    if (colors_ < 16 && plan_.source != ColorSource::kDirect && foreground >= 8) {
      attributes |= A_BOLD;
    }
    const int pair = alloc_pair(TextColor(foreground), TextColor(background));
    PutCell(origin.row + i / kTextColumns, origin.column + i % kTextColumns,
            static_cast<wchar_t>(code_page_.ToUnicode(cell.character)), attributes,
            std::max(pair, 0));
  }
  shown_text_ = snapshot.text;
  text_valid_ = true;
  const bool cursor_on_screen = snapshot.cursor_column >= 0 &&
                                snapshot.cursor_column < kTextColumns && snapshot.cursor_row >= 0 &&
                                snapshot.cursor_row < kTextRows;
  if (cursor_on_screen) {
    wmove(stdscr, origin.row + snapshot.cursor_row, origin.column + snapshot.cursor_column);
  }
  curs_set(cursor_on_screen ? 1 : 0);
}

void TerminalScreen::ShowTooSmall() {
  char line[96];
  std::snprintf(line, sizeof line,
                "ZELTRAN needs at least %d x %d cells; this terminal has %d x %d",
                kSmallestTerminal.columns, kSmallestTerminal.rows, size_.columns, size_.rows);
  if (!text_valid_) {
    werase(stdscr);
    mvwaddnstr(stdscr, size_.rows / 2, 0, line, std::max(size_.columns - 1, 0));
    text_valid_ = true;
  }
  curs_set(0);
}

int TerminalScreen::SlotFor(int color_register, const DacArray& dac) {
  int& slot = slot_of_register_[color_register];
  if (slot >= 0) return slot;
  if (next_slot_ < colors_) {
    slot = next_slot_++;
    register_of_slot_[slot] = color_register;
    restore_changed_ = true;
    const ColorTriple color = dac[color_register];
    init_color(static_cast<short>(slot), static_cast<short>(CursesComponent(color.red)),
               static_cast<short>(CursesComponent(color.green)),
               static_cast<short>(CursesComponent(color.blue)));
    slot_color_[slot] = color;
    return slot;
  }
  // Every slot taken (a terminal with few colours): share the slot of the
  // register nearest in colour.
  int best = kFirstPaletteSlot;
  int best_distance = std::numeric_limits<int>::max();
  for (int other = 0; other < kDacRegisterCount; ++other) {
    if (slot_of_register_[other] < 0) continue;
    const int dr = dac[other].red - dac[color_register].red;
    const int dg = dac[other].green - dac[color_register].green;
    const int db = dac[other].blue - dac[color_register].blue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {
      best = slot_of_register_[other];
      best_distance = distance;
    }
  }
  return best;
}

void TerminalScreen::UpdateRegisterColors(const DacArray& dac) {
  for (int r = 0; r < kDacRegisterCount; ++r) {
    if (register_colors_valid_ && colored_dac_[r] == dac[r]) continue;
    if (plan_.source == ColorSource::kDirect) {
      register_color_[r] = DirectColor(dac[r]);
    } else {
      register_color_[r] =
          colors_ >= 256 ? NearestStandardSlot(dac[r]) : NearestThemeColor(dac[r], colors_);
    }
  }
  colored_dac_ = dac;
  register_colors_valid_ = true;
}

void TerminalScreen::ShowPicture(const AdapterSnapshot& snapshot) {
  const bool palette = plan_.source == ColorSource::kPalette;
  if (!palette) UpdateRegisterColors(snapshot.dac);
  const int first_row = area_.row;
  const int first_column = area_.column;
  const std::size_t cells = samples_.upper.size();
  const int columns = std::max(area_.columns, 1);
  for (std::size_t i = 0; i < cells; ++i) {
    const int upper = snapshot.framebuffer[static_cast<std::size_t>(samples_.upper[i])];
    const int lower = samples_.lower[i] >= 0
                          ? snapshot.framebuffer[static_cast<std::size_t>(samples_.lower[i])]
                          : -1;
    std::uint64_t key = 0;
    if (palette) {
      key = static_cast<std::uint64_t>(upper) | static_cast<std::uint64_t>(lower + 1) << 16;
    } else {
      const int lower_color = lower >= 0 ? register_color_[lower] : -1;
      key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(register_color_[upper])) |
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(lower_color)) << 32;
    }
    if (shown_cells_[i] == key) continue;
    shown_cells_[i] = key;
    int pair = 0;
    if (palette) {
      pair =
          alloc_pair(SlotFor(upper, snapshot.dac), lower >= 0 ? SlotFor(lower, snapshot.dac) : -1);
    } else {
      pair = alloc_pair(register_color_[upper], lower >= 0 ? register_color_[lower] : -1);
    }
    const int row = first_row + static_cast<int>(i) / columns;
    const int column = first_column + static_cast<int>(i) % columns;
    PutCell(row, column, kUpperHalfBlock, A_NORMAL, std::max(pair, 0));
  }
  if (!palette) return;
  // A register the program loads takes its slot at once, shown or not yet,
  // so that every load of colour registers reaches the terminal whole.
  if (loaded_dac_valid_) {
    for (int r = 0; r < kDacRegisterCount; ++r) {
      if (snapshot.dac[r] != loaded_dac_[r]) SlotFor(r, snapshot.dac);
    }
  }
  loaded_dac_ = snapshot.dac;
  loaded_dac_valid_ = true;
  // The colour loads: each slot whose register changed gets its new colour,
  // in the order of the slots.
  for (int slot = kFirstPaletteSlot; slot < next_slot_; ++slot) {
    const ColorTriple color = snapshot.dac[register_of_slot_[slot]];
    if (slot_color_[slot] == color) continue;
    init_color(static_cast<short>(slot), static_cast<short>(CursesComponent(color.red)),
               static_cast<short>(CursesComponent(color.green)),
               static_cast<short>(CursesComponent(color.blue)));
    slot_color_[slot] = color;
  }
}

std::optional<TerminalKey> TerminalScreen::NextKey() {
  for (;;) {
    wint_t input = 0;
    const int status = wget_wch(stdscr, &input);
    if (status == ERR) return std::nullopt;
    const TerminalKey key = status == KEY_CODE_YES
                                ? MapCursesKey(static_cast<int>(input))
                                : MapTypedCharacter(static_cast<char32_t>(input), code_page_);
    if (key.action != TerminalKeyAction::kNone) return key;
  }
}

std::string TerminalScreen::PaletteRestoreSequence() const {
  std::string sequence;
  for (int slot = kFirstPaletteSlot; slot < next_slot_; ++slot) {
    const std::uint32_t standard = StandardSlotColor(slot);
    sequence += InitializeColorSequence(slot, CursesFromEightBit(standard >> 16 & 0xFF),
                                        CursesFromEightBit(standard >> 8 & 0xFF),
                                        CursesFromEightBit(standard & 0xFF));
  }
  // The terminal's own reset last: where it has one, its defaults win over
  // the standard values above.
  if (next_slot_ > kFirstPaletteSlot) sequence += TerminfoString("oc");
  return sequence;
}

std::string TerminalScreen::FullRestoreSequence() const {
  return TerminfoString("sgr0") + TerminfoString("op") + PaletteRestoreSequence() +
         TerminfoString("cnorm") + TerminfoString("rmkx") + TerminfoString("rmcup");
}

bool TerminalScreen::TakeRestoreChanged() {
  const bool changed = restore_changed_;
  restore_changed_ = false;
  return changed;
}

}  // namespace zeltran

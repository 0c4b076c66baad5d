#include "frontends/terminal/terminal_screen.h"

#include <curses.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "frontends/terminal/terminal_restore.h"
#include "frontends/terminal/terminfo.h"
#include "presentation/text_renderer.h"

namespace zeltran {
namespace {

// How long curses waits after ESC for the rest of a key's sequence: long
// enough for a sequence that arrives in pieces over a network, short enough
// that ESC alone feels at once.
constexpr int kEscapeDelayMs = 50;

// The picture's characters, UTF-8.
constexpr char kUpperHalf[] = "\u2580";
constexpr char kLowerHalf[] = "\u2584";
constexpr char kFullBlock[] = "\u2588";

constexpr std::uint64_t kUnknownCell = std::numeric_limits<std::uint64_t>::max();

// XTWINOPS: the window title pushed on the terminal's stack, and taken back.
constexpr char kPushTitle[] = "\x1b[22;2t";
constexpr char kPopTitle[] = "\x1b[23;2t";
// OSC 2: the window title.
constexpr char kXtermTitleStart[] = "\x1b]2;";
constexpr char kXtermTitleEnd[] = "\a";

int CursesFromEightBit(std::uint32_t eight_bit) {
  return static_cast<int>((eight_bit * 1000 + 254) / 255);
}

void PutCell(int row, int column, wchar_t character, attr_t attributes, int pair) {
  const wchar_t text[2] = {character, L'\0'};
  cchar_t cell;
  setcchar(&cell, text, attributes, 0, &pair);
  mvwadd_wch(stdscr, row, column, &cell);
}

std::string SlotSequence(int slot, ColorTriple color) {
  return InitializeColorSequence(slot, CursesComponent(color.red), CursesComponent(color.green),
                                 CursesComponent(color.blue));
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
  input_ = newpad(1, 1);
  if (input_ == nullptr) throw TerminalError("curses cannot read keys on " + plan_.description);
  keypad(input_, TRUE);
  nodelay(input_, TRUE);
  meta(input_, TRUE);
  set_escdelay(kEscapeDelayMs);

  cursor_address_ = TerminfoString("cup");
  set_foreground_ = TerminfoString("setaf");
  set_background_ = TerminfoString("setab");
  reset_attributes_ = TerminfoString("sgr0");
  if (cursor_address_.empty() || set_foreground_.empty() || set_background_.empty()) {
    throw TerminalError("the terminal description " + plan_.description +
                        " cannot place the cursor or set colours");
  }
  skip_last_cell_ = TerminfoFlag("am") && !TerminfoFlag("xenl");
  // The seed goes into the title where the description has a status line of
  // the title's kind (tmux), or where TERM names the xterm family, which all
  // take the xterm title sequence; the title from before is pushed on the
  // terminal's stack and taken back at the end.
  const std::string status_start = TerminfoString("tsl");
  const std::string status_end = TerminfoString("fsl");
  if (TerminfoFlag("hs") && !status_start.empty() && !status_end.empty()) {
    const char* const start = tiparm(status_start.c_str(), 0);
    if (start != nullptr) {
      title_start_ = std::string(start);
      title_end_ = status_end;
    }
  } else if (plan_.description.rfind("xterm", 0) == 0) {
    title_start_ = std::string(kXtermTitleStart);
    title_end_ = std::string(kXtermTitleEnd);
  }

  // The whole terminal is the PC's screen: outside the text screen, too, it
  // is the PC's black.
  cchar_t blank;
  const wchar_t space[2] = {L' ', L'\0'};
  int pair = std::max(alloc_pair(TextColor(7), TextColor(0)), 0);
  setcchar(&blank, space, A_NORMAL, 0, &pair);
  wbkgrndset(stdscr, &blank);

  size_ = {COLS, LINES};
  Forget();
}

TerminalScreen::~TerminalScreen() {
  output_.WriteAll();
  const TerminalWriteScope scope;
  curs_set(1);
  endwin();
  delwin(input_);
  delscreen(screen_);
}

TerminalSize TerminalScreen::Size() const { return size_; }

void TerminalScreen::Resize() {
  size_ = {COLS, LINES};
  Forget();
}

void TerminalScreen::Forget() {
  area_ = PictureAreaFor(size_);
  // The cells of the whole terminal: the border, and the picture's samples.
  const CellSamples samples = SampleOffsets(area_);
  const auto cells = static_cast<std::size_t>(std::max(size_.columns, 0)) *
                     static_cast<std::size_t>(std::max(size_.rows, 0));
  cell_sources_.upper.assign(cells, -1);
  cell_sources_.lower.assign(cells, -1);
  for (int row = 0; row < area_.rows(); ++row) {
    for (int column = 0; column < area_.columns; ++column) {
      const std::size_t from = static_cast<std::size_t>(row * area_.columns + column);
      const std::size_t to =
          static_cast<std::size_t>((area_.row + row) * size_.columns + area_.column + column);
      if (to >= cells) continue;
      cell_sources_.upper[to] = samples.upper[from];
      cell_sources_.lower[to] = samples.lower[from];
    }
  }
  shown_cells_.assign(cells, kUnknownCell);
  text_valid_ = false;
  shown_mode_.reset();
  werase(stdscr);
  clearok(curscr, TRUE);
}

std::size_t TerminalScreen::Show(const AdapterSnapshot& snapshot) {
  const bool text = snapshot.mode == VideoMode::kText80x25;
  if (shown_mode_ != snapshot.mode) {
    if (text) {
      // Curses knows nothing of the picture's cells: all of it anew.
      werase(stdscr);
      clearok(curscr, TRUE);
      text_valid_ = false;
    } else {
      std::fill(shown_cells_.begin(), shown_cells_.end(), kUnknownCell);
    }
    shown_mode_ = snapshot.mode;
  }
  if (text) {
    if (FitsTextScreen(size_)) {
      ShowText(snapshot);
    } else {
      ShowTooSmall();
    }
    const TerminalWriteScope scope;
    wnoutrefresh(stdscr);
    doupdate();
    cursor_hidden_ = false;
    return 0;
  }
  if (!cursor_hidden_) {
    const TerminalWriteScope scope;
    curs_set(0);
    cursor_hidden_ = true;
  }
  const std::size_t bytes = ShowPicture(snapshot);
  output_.WriteSome();
  return bytes;
}

bool TerminalScreen::ShowSeed(std::uint32_t seed) {
  if (title_start_.empty() || title_set_) return false;
  char title[40];
  std::snprintf(title, sizeof title, "ZELTRAN - seed 0x%08X", seed);
  std::string& out = output_.Frame();
  out += kPushTitle;
  out += title_start_;
  out += title;
  out += title_end_;
  title_set_ = true;
  restore_changed_ = true;
  output_.WriteSome();
  return true;
}

void TerminalScreen::Suspend() {
  output_.WriteAll();
  const TerminalWriteScope scope;
  endwin();
}

void TerminalScreen::Resume() {
  std::fill(shown_cells_.begin(), shown_cells_.end(), kUnknownCell);
  slot_colors_valid_ = false;  // the stop put the slots back
  title_set_ = false;          // and the title
  restore_changed_ = true;
  text_valid_ = false;
  werase(stdscr);
  clearok(curscr, TRUE);
  const TerminalWriteScope scope;
  // The first refresh after endwin takes the terminal back: the program's
  // modes, the alternate screen, the keypad, the cursor as it was.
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

int TerminalScreen::SlotFor(int color_register, const DacArray& dac, std::string& out) {
  int& slot = slot_of_register_[color_register];
  if (slot >= 0) return slot;
  if (next_slot_ < colors_) {
    slot = next_slot_++;
    register_of_slot_[slot] = color_register;
    restore_changed_ = true;
    const ColorTriple color = dac[color_register];
    out += SlotSequence(slot, color);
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

void TerminalScreen::LoadSlots(const DacArray& dac, std::string& out) {
  // A register the program loads takes its slot at once, shown or not yet,
  // so that every load of colour registers reaches the terminal whole.
  if (loaded_dac_valid_) {
    for (int r = 0; r < kDacRegisterCount; ++r) {
      if (dac[r] != loaded_dac_[r]) SlotFor(r, dac, out);
    }
  }
  loaded_dac_ = dac;
  loaded_dac_valid_ = true;
  // The colour loads: each slot whose register changed gets its new colour,
  // in the order of the slots.
  for (int slot = kFirstPaletteSlot; slot < next_slot_; ++slot) {
    const ColorTriple color = dac[register_of_slot_[slot]];
    if (slot_colors_valid_ && slot_color_[slot] == color) continue;
    out += SlotSequence(slot, color);
    slot_color_[slot] = color;
  }
  slot_colors_valid_ = true;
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

const std::string& TerminalScreen::Foreground(int color) {
  auto [entry, added] = foreground_sequences_.try_emplace(color);
  if (added) {
    const char* const sequence = tiparm(set_foreground_.c_str(), color);
    if (sequence != nullptr) entry->second = sequence;
  }
  return entry->second;
}

const std::string& TerminalScreen::Background(int color) {
  auto [entry, added] = background_sequences_.try_emplace(color);
  if (added) {
    const char* const sequence = tiparm(set_background_.c_str(), color);
    if (sequence != nullptr) entry->second = sequence;
  }
  return entry->second;
}

void TerminalScreen::EmitCell(std::string& out, int upper, int lower, int run) {
  if (upper == lower) {
    // A run of `run` such cells follows: a full block in the foreground
    // costs two bytes a cell more than a space on its background.
    if (background_ == upper) {
      out += ' ';
    } else if (foreground_ == upper &&
               2 * static_cast<std::size_t>(run) <= Background(upper).size()) {
      out += kFullBlock;
    } else {
      out += Background(upper);
      background_ = upper;
      out += ' ';
    }
    return;
  }
  // The upper half block shows the foreground above the background, the
  // lower one the other way round: whichever needs fewer colour changes.
  if (foreground_ == upper && background_ == lower) {
    out += kUpperHalf;
  } else if (foreground_ == lower && background_ == upper) {
    out += kLowerHalf;
  } else if (background_ == lower) {
    out += Foreground(upper);
    foreground_ = upper;
    out += kUpperHalf;
  } else if (background_ == upper) {
    out += Foreground(lower);
    foreground_ = lower;
    out += kLowerHalf;
  } else if (foreground_ == upper) {
    out += Background(lower);
    background_ = lower;
    out += kUpperHalf;
  } else if (foreground_ == lower) {
    out += Background(upper);
    background_ = upper;
    out += kLowerHalf;
  } else {
    out += Foreground(upper);
    out += Background(lower);
    foreground_ = upper;
    background_ = lower;
    out += kUpperHalf;
  }
}

std::size_t TerminalScreen::ShowPicture(const AdapterSnapshot& snapshot) {
  const bool palette = plan_.source == ColorSource::kPalette;
  std::string& out = output_.Frame();
  const std::size_t before = out.size();
  if (palette) {
    LoadSlots(snapshot.dac, out);
  } else {
    UpdateRegisterColors(snapshot.dac);
  }
  const auto color_of = [&](std::int32_t offset) {
    const int color_register =
        offset >= 0 ? snapshot.framebuffer[static_cast<std::size_t>(offset)] : 0;
    return palette ? SlotFor(color_register, snapshot.dac, out) : register_color_[color_register];
  };
  const auto key_of = [](int upper, int lower) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(upper)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(lower)) << 32;
  };
  const std::size_t cells = shown_cells_.size();
  const auto columns = static_cast<std::size_t>(std::max(size_.columns, 1));
  const std::size_t last = skip_last_cell_ ? cells - 1 : cells;
  row_upper_.resize(columns);
  row_lower_.resize(columns);
  bool colored = false;
  foreground_ = -1;
  background_ = -1;
  for (std::size_t row_start = 0; row_start < cells; row_start += columns) {
    const std::size_t row_end = std::min(row_start + columns, last);
    for (std::size_t i = row_start; i < row_end; ++i) {
      row_upper_[i - row_start] = color_of(cell_sources_.upper[i]);
      row_lower_[i - row_start] = color_of(cell_sources_.lower[i]);
    }
    // Where the next character lands; a new row always starts with a move,
    // since at the end of a row the cursor waits at the margin.
    std::size_t cursor = cells;
    for (std::size_t i = row_start; i < row_end; ++i) {
      const int upper = row_upper_[i - row_start];
      const int lower = row_lower_[i - row_start];
      const std::uint64_t key = key_of(upper, lower);
      if (shown_cells_[i] == key) continue;
      if (cursor != i) {
        const char* const move = tiparm(cursor_address_.c_str(), static_cast<int>(i / columns),
                                        static_cast<int>(i - row_start));
        if (move != nullptr) out += move;
      }
      int run = 1;
      if (upper == lower) {
        for (std::size_t j = i + 1; j < row_end; ++j) {
          const int other = row_upper_[j - row_start];
          if (other != upper || row_lower_[j - row_start] != upper || shown_cells_[j] == key) break;
          ++run;
        }
      }
      shown_cells_[i] = key;
      EmitCell(out, upper, lower, run);
      colored = true;
      cursor = i + 1;
    }
  }
  if (colored) out += reset_attributes_;
  return out.size() - before;
}

std::optional<TerminalKey> TerminalScreen::NextKey() {
  for (;;) {
    wint_t input = 0;
    const int status = wget_wch(input_, &input);
    if (status == ERR) return std::nullopt;
    const TerminalKey key = status == KEY_CODE_YES
                                ? MapCursesKey(static_cast<int>(input))
                                : MapTypedCharacter(static_cast<char32_t>(input), code_page_);
    if (key.action != TerminalKeyAction::kNone) return key;
  }
}

std::string TerminalScreen::AfterCursesSequence() const {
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
  if (title_set_) sequence += kPopTitle;
  return sequence;
}

std::string TerminalScreen::FullRestoreSequence() const {
  return TerminfoString("sgr0") + TerminfoString("op") + AfterCursesSequence() +
         TerminfoString("cnorm") + TerminfoString("rmkx") + TerminfoString("rmcup");
}

bool TerminalScreen::TakeRestoreChanged() {
  const bool changed = restore_changed_;
  restore_changed_ = false;
  return changed;
}

}  // namespace zeltran

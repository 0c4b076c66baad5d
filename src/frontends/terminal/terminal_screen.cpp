#include "frontends/terminal/terminal_screen.h"

#include <curses.h>

#include <algorithm>
#include <cstdio>

#include "frontends/terminal/terminal_restore.h"
#include "frontends/terminal/terminfo.h"
#include "presentation/text_renderer.h"

namespace zeltran {
namespace {

// How long curses waits after ESC for the rest of a key's sequence: long
// enough for a sequence that arrives in pieces over a network, short enough
// that ESC alone feels at once.
constexpr int kEscapeDelayMs = 50;

// XTWINOPS: the window title pushed on the terminal's stack, and taken back.
constexpr char kPushTitle[] = "\x1b[22;2t";
constexpr char kPopTitle[] = "\x1b[23;2t";
// OSC 2: the window title.
constexpr char kXtermTitleStart[] = "\x1b]2;";
constexpr char kXtermTitleEnd[] = "\a";

void PutCell(int row, int column, wchar_t character, attr_t attributes, int pair) {
  const wchar_t text[2] = {character, L'\0'};
  cchar_t cell;
  setcchar(&cell, text, attributes, 0, &pair);
  mvwadd_wch(stdscr, row, column, &cell);
}

}  // namespace

TerminalScreen::TerminalScreen(const ColorPlan& plan, const CodePage437& code_page)
    : plan_(plan), code_page_(code_page) {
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

  CellSequences sequences{TerminfoString("cup"),
                          plan_.semicolon_direct ? kDirectForeground : TerminfoString("setaf"),
                          plan_.semicolon_direct ? kDirectBackground : TerminfoString("setab"),
                          TerminfoString("sgr0"), TerminfoFlag("am") && !TerminfoFlag("xenl")};
  if (sequences.cursor_address.empty() || sequences.set_foreground.empty() ||
      sequences.set_background.empty()) {
    throw TerminalError("the terminal description " + plan_.description +
                        " cannot place the cursor or set colours");
  }
  encoder_.emplace(std::move(sequences));
  if (plan_.source == ColorSource::kPalette) {
    slots_.emplace(TerminfoString("initc"), colors_);
  } else {
    register_colors_.emplace(plan_.source, colors_);
  }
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
  output_.WriteAll(kEndingLimit);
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
  const PictureArea area = PictureAreaFor(size_);
  // The cells of the whole terminal: the border, and the picture's samples.
  const CellSamples samples = SampleOffsets(area);
  const auto cells = static_cast<std::size_t>(std::max(size_.columns, 0)) *
                     static_cast<std::size_t>(std::max(size_.rows, 0));
  cell_sources_.upper.assign(cells, -1);
  cell_sources_.lower.assign(cells, -1);
  for (int row = 0; row < area.rows(); ++row) {
    for (int column = 0; column < area.columns; ++column) {
      const std::size_t from = static_cast<std::size_t>(row * area.columns + column);
      const std::size_t to =
          static_cast<std::size_t>((area.row + row) * size_.columns + area.column + column);
      if (to >= cells) continue;
      cell_sources_.upper[to] = samples.upper[from];
      cell_sources_.lower[to] = samples.lower[from];
    }
  }
  encoder_->Resize(size_.columns, size_.rows);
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
      encoder_->Forget();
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
  output_.WriteAll(kEndingLimit);
  const TerminalWriteScope scope;
  endwin();
}

void TerminalScreen::Resume() {
  encoder_->Forget();
  if (slots_) slots_->SlotsReset();  // the stop put the slots back
  title_set_ = false;                // and the title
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
  // Curses sets the text's colours through the description, whose own
  // colours they are unless it has direct colours.
  if (plan_.source == ColorSource::kDirect && !plan_.semicolon_direct) {
    return DirectColor(kTextColors[text_color]);
  }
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
    if (colors_ < 16 && (plan_.source != ColorSource::kDirect || plan_.semicolon_direct) &&
        foreground >= 8) {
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

std::size_t TerminalScreen::ShowPicture(const AdapterSnapshot& snapshot) {
  std::string& out = output_.Frame();
  const std::size_t before = out.size();
  const std::size_t cells = cell_sources_.upper.size();
  frame_upper_.resize(cells);
  frame_lower_.resize(cells);
  const auto register_at = [&](std::int32_t offset) -> int {
    return offset >= 0 ? snapshot.framebuffer[static_cast<std::size_t>(offset)] : 0;
  };
  if (slots_) {
    slots_->Load(snapshot.dac, out);
    for (std::size_t i = 0; i < cells; ++i) {
      frame_upper_[i] = slots_->SlotFor(register_at(cell_sources_.upper[i]), snapshot.dac, out);
      frame_lower_[i] = slots_->SlotFor(register_at(cell_sources_.lower[i]), snapshot.dac, out);
    }
    if (slots_->TakeNewSlots()) restore_changed_ = true;
  } else {
    register_colors_->Update(snapshot.dac);
    for (std::size_t i = 0; i < cells; ++i) {
      frame_upper_[i] = (*register_colors_)[register_at(cell_sources_.upper[i])];
      frame_lower_[i] = (*register_colors_)[register_at(cell_sources_.lower[i])];
    }
  }
  encoder_->Encode(frame_upper_, frame_lower_, out);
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
  if (slots_ && slots_->any_taken()) {
    // The terminal's own reset last: where it has one, its defaults win
    // over the standard values.
    sequence += slots_->StandardColorsSequence();
    sequence += TerminfoString("oc");
  }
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

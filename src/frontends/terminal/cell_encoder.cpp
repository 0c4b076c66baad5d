/*
 * Turns a frame of cell colours into terminal bytes by comparing each cell with a remembered key
 * of what it was last sent. Encode walks the rows, skips cells whose key is unchanged, and hands
 * the others to EmitCell, which picks a character and the colour sequences it needs. Both share
 * the foreground and background currently set, so the order of cells decides which bytes come out.
 * Resize has to come before the first Encode, since without it there are no cells to write.
 */
#include "frontends/terminal/cell_encoder.h"

#include <curses.h>

#include <algorithm>
#include <limits>

namespace zeltran {
namespace {

// The picture's characters, UTF-8.
constexpr char kUpperHalf[] = "\u2580";
constexpr char kLowerHalf[] = "\u2584";
constexpr char kFullBlock[] = "\u2588";

// Equals the key of two halves of -1, so no pair of non-negative colour numbers can be mistaken
// for it.
constexpr std::uint64_t kUnknownCell = std::numeric_limits<std::uint64_t>::max();

// Upper half in the low 32 bits, lower in the high: 1 over 2 gives 0x0000000200000001. Going
// through uint32_t keeps a negative number from spreading its sign into the other half.
std::uint64_t KeyOf(int upper, int lower) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(upper)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(lower)) << 32;
}

}  // namespace

CellEncoder::CellEncoder(CellSequences sequences) : sequences_(std::move(sequences)) {}

void CellEncoder::Resize(int columns, int rows) {
  columns_ = std::max(columns, 0);
  rows_ = std::max(rows, 0);
  shown_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), kUnknownCell);
}

void CellEncoder::Forget() { std::fill(shown_.begin(), shown_.end(), kUnknownCell); }

const std::string& CellEncoder::Foreground(int color) {
  auto [entry, added] = foreground_sequences_.try_emplace(color);
  if (added) {
    // tiparm's result lives in a buffer that its next call reuses, so it is copied. After a null
    // the cached string stays empty and is not tried again.
    const char* const sequence = tiparm(sequences_.set_foreground.c_str(), color);
    if (sequence != nullptr) entry->second = sequence;
  }
  return entry->second;
}

const std::string& CellEncoder::Background(int color) {
  auto [entry, added] = background_sequences_.try_emplace(color);
  if (added) {
    const char* const sequence = tiparm(sequences_.set_background.c_str(), color);
    if (sequence != nullptr) entry->second = sequence;
  }
  return entry->second;
}

void CellEncoder::EmitCell(std::string& out, int upper, int lower, int run) {
  if (upper == lower) {
    // A run of `run` such cells follows: a full block in the foreground
    // costs two bytes a cell more than a space on its background.
    if (background_ == upper) {
      // With an 11-byte background sequence, a run of 5 takes full blocks (10 <= 11) and a run of
      // 6 sets the background (12 > 11).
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

std::size_t CellEncoder::Encode(std::span<const int> upper, std::span<const int> lower,
                                std::string& out) {
  const std::size_t before = out.size();
  const std::size_t cells = std::min({shown_.size(), upper.size(), lower.size()});
  const auto columns = static_cast<std::size_t>(std::max(columns_, 1));
  const std::size_t last = sequences_.skip_last_cell && cells > 0 ? cells - 1 : cells;
  bool colored = false;
  // The last coloured frame ended with a reset, so no colour may be taken as still set.
  foreground_ = -1;
  background_ = -1;
  for (std::size_t row_start = 0; row_start < cells; row_start += columns) {
    const std::size_t row_end = std::min(row_start + columns, last);
    // Where the next character lands; a new row always starts with a move,
    // since at the end of a row the cursor waits at the margin.
    std::size_t cursor = cells;
    for (std::size_t i = row_start; i < row_end; ++i) {
      const std::uint64_t key = KeyOf(upper[i], lower[i]);
      if (shown_[i] == key) continue;
      if (cursor != i) {
        const char* const move =
            tiparm(sequences_.cursor_address.c_str(), static_cast<int>(i / columns),
                   static_cast<int>(i - row_start));
        if (move != nullptr) out += move;
      }
      int run = 1;
      if (upper[i] == lower[i]) {
        for (std::size_t j = i + 1; j < row_end; ++j) {
          // A cell already showing this colour ends the run, as it will not be written and so
          // saves nothing.
          if (upper[j] != upper[i] || lower[j] != upper[i] || shown_[j] == key) break;
          ++run;
        }
      }
      // Recorded as soon as the bytes are appended: a caller that drops `out` must call Forget, or
      // these cells stay stale.
      shown_[i] = key;
      EmitCell(out, upper[i], lower[i], run);
      colored = true;
      cursor = i + 1;
    }
  }
  if (colored) out += sequences_.reset_attributes;
  return out.size() - before;
}

}  // namespace zeltran

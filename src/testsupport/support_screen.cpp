/*
 * Replays terminal output into a grid of cells and gives it back as plain lines and colours.
 * feed() takes the bytes through a small state machine: characters go to put(), line feeds to
 * lineFeed(), and finished control sequences to control(). Rows pushed off the top move to
 * scrolled_, and line numbers count those first. The parsing state lasts between calls, so a
 * character or sequence may be split over two feeds. The cursor stays inside the grid throughout,
 * which the unchecked cell accesses depend on.
 */
#include "testsupport/screen.h"

#include <algorithm>
#include <cstdlib>

namespace testing_support {

Screen::Screen(int rows, int columns)
    : rows_(rows), columns_(columns), screen_(static_cast<std::size_t>(rows), Row(static_cast<std::size_t>(columns))) {}

void Screen::feed(const std::string& bytes) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::Text:
        // A character is put only when complete: 0xE2 sets two bytes to come, and the second of
        // them triggers put(). Each character takes one cell, whatever its width.
        if (utf8Left_ > 0) {
          utf8_ += ch;
          if (--utf8Left_ == 0) put(utf8_);
          continue;
        }
        if (c == 0x1b) {
          state_ = State::Escape;
          sequence_.clear();
        } else if (c == '\r') {
          column_ = 0;
          pendingWrap_ = false;
        } else if (c == '\n') {
          lineFeed();
        } else if (c == '\b') {
          if (column_ > 0) --column_;
          pendingWrap_ = false;
        } else if (c == '\t') {
          // Tab stops are 8 apart: column 3 goes to 8, and with 80 columns column 76 stops at 79
          // instead of 80. Cells passed over keep their contents.
          column_ = std::min(columns_ - 1, (column_ / 8 + 1) * 8);
        } else if (c < 0x20 || c == 0x7f) {
          // bell and the rest: nothing to see
        } else if (c >= 0xC0) {
          utf8_ = std::string(1, ch);
          utf8Left_ = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        } else {
          put(std::string(1, ch));
        }
        break;
      case State::Escape:
        if (c == '[') {
          state_ = State::Csi;
        } else if (c == ']') {
          state_ = State::Osc;
        } else if (c == '(' || c == ')') {
          state_ = State::Charset;
        } else {
          state_ = State::Text;  // ESC = , ESC > and the like
        }
        break;
      case State::Charset:
        // The one byte that names the character set is swallowed, such as the B of ESC ( B, which
        // would otherwise be printed.
        state_ = State::Text;
        break;
      case State::Csi:
        // A byte from 0x40 to 0x7e ends the sequence; the ones before it are gathered as
        // parameters, so ESC [ 1 ; 3 1 m calls control('m', "1;31").
        if (c >= 0x40 && c <= 0x7e) {
          control(static_cast<char>(c), sequence_);
          state_ = State::Text;
        } else {
          sequence_ += ch;
        }
        break;
      case State::Osc:
        // A title ends with BEL or with ESC and a backslash. Its text is discarded.
        if (c == 0x07) state_ = State::Text;
        else if (c == 0x1b) state_ = State::OscEscape;
        break;
      case State::OscEscape:
        state_ = c == '\\' ? State::Text : State::Osc;
        break;
    }
  }
}

// Moves down without touching the column; going to the start of the line takes a '\r' as well. On
// the last row the grid scrolls instead, and screen_ keeps exactly rows_ rows.
void Screen::lineFeed() {
  pendingWrap_ = false;
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  scrolled_.push_back(screen_.front());
  screen_.erase(screen_.begin());
  screen_.emplace_back(static_cast<std::size_t>(columns_));
}

void Screen::put(const std::string& character) {
  // The wrap is put off until another character comes. With 80 columns the 80th leaves the cursor
  // at column 79, and the 81st starts the next row, so a line that fits exactly causes no extra
  // line feed.
  if (pendingWrap_) {
    column_ = 0;
    lineFeed();
  }
  Row& row = screen_[static_cast<std::size_t>(row_)];
  if (insertMode_) {
    // Cells from the cursor on move right and the last one falls off, which keeps the row at
    // columns_ cells.
    row.insert(row.begin() + column_, Cell{});
    row.pop_back();
  }
  row[static_cast<std::size_t>(column_)] = Cell{character, colour_};
  if (column_ + 1 >= columns_) {
    pendingWrap_ = true;
  } else {
    ++column_;
  }
}

// Gives the field at index, counted from 0, or fallback when it is missing or empty. In "5;12"
// index 1 gives 12 and index 2 the fallback.
int Screen::parameter(const std::string& parameters, std::size_t index, int fallback) const {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = parameters.find(';', start);
    if (start == std::string::npos) return fallback;
    ++start;
  }
  const std::string field = parameters.substr(start, parameters.find(';', start) - start);
  if (field.empty()) return fallback;
  return std::atoi(field.c_str());
}

void Screen::control(char final, const std::string& parameters) {
  // Private sequences such as ESC[?25l are dropped whole and leave a pending wrap alone.
  if (!parameters.empty() && (parameters[0] == '?' || parameters[0] == '>')) return;  // modes
  Row& row = screen_[static_cast<std::size_t>(row_)];
  const int n = parameter(parameters, 0, 1);
  auto clearCells = [&](Row& r, int from, int to) {
    for (int i = std::max(0, from); i < std::min(columns_, to); ++i) r[static_cast<std::size_t>(i)] = Cell{};
  };
  // A colour change between the last column and the next character must not cancel the wrap.
  if (final != 'm') pendingWrap_ = false;
  switch (final) {
    case 'A': row_ = std::max(0, row_ - n); break;
    case 'B': row_ = std::min(rows_ - 1, row_ + n); break;
    case 'C': column_ = std::min(columns_ - 1, column_ + n); break;
    case 'D': column_ = std::max(0, column_ - n); break;
    // Positions in sequences count from 1 and the fields from 0, so ESC[5G sets column 4. Values
    // outside the grid are clamped.
    case 'G': column_ = std::clamp(n - 1, 0, columns_ - 1); break;
    case 'H':
    case 'f':
      row_ = std::clamp(parameter(parameters, 0, 1) - 1, 0, rows_ - 1);
      column_ = std::clamp(parameter(parameters, 1, 1) - 1, 0, columns_ - 1);
      break;
    case 'J': {
      const int mode = parameter(parameters, 0, 0);
      // Mode 0 clears from the cursor to the end of the screen, and mode 2 clears all rows. The
      // cursor does not move, and scrolled_ is kept.
      if (mode == 0) {
        clearCells(row, column_, columns_);
        for (int r = row_ + 1; r < rows_; ++r) clearCells(screen_[static_cast<std::size_t>(r)], 0, columns_);
      } else if (mode == 2) {
        for (Row& r : screen_) clearCells(r, 0, columns_);
      }
      break;
    }
    case 'K': {
      const int mode = parameter(parameters, 0, 0);
      // Mode 1 includes the cursor's own cell: at column 4 it clears columns 0 to 4.
      if (mode == 0) clearCells(row, column_, columns_);
      else if (mode == 1) clearCells(row, 0, column_ + 1);
      else clearCells(row, 0, columns_);
      break;
    }
    case 'P':
      // The rest of the row moves left over the deleted cells, with blanks filling in at the right
      // edge.
      for (int i = 0; i < n && column_ < columns_; ++i) {
        row.erase(row.begin() + column_);
        row.emplace_back();
      }
      break;
    case '@':
      for (int i = 0; i < n; ++i) {
        row.insert(row.begin() + column_, Cell{});
        row.pop_back();
      }
      break;
    // Blanks cells without moving the rest: ESC[3X at column 10 clears 10, 11 and 12.
    case 'X': clearCells(row, column_, column_ + n); break;
    case 'h':
      if (parameters == "4") insertMode_ = true;
      break;
    case 'l':
      if (parameters == "4") insertMode_ = false;
      break;
    case 'm': {
      // There is one field more than there are semicolons, so a bare ESC[m has one empty field,
      // which reads as 0 and resets the colour. In "1;31" the 1 is ignored and 31 is stored.
      const auto fields = static_cast<std::size_t>(std::count(parameters.begin(), parameters.end(), ';')) + 1;
      for (std::size_t i = 0; i < fields; ++i) {
        const int code = parameter(parameters, i, 0);
        if (code == 0 || code == 39) colour_ = 0;
        else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) colour_ = code;
      }
      break;
    }
    default:
      break;
  }
}

std::vector<std::string> Screen::lines() const {
  std::vector<std::string> out;
  auto text = [](const Row& r) {
    std::string s;
    for (const Cell& c : r) s += c.text;
    // For a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole string is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  for (const Row& r : scrolled_) out.push_back(text(r));
  for (int r = 0; r < rows_; ++r) out.push_back(text(screen_[static_cast<std::size_t>(r)]));
  // Rows below the cursor that hold nothing are not output.
  const std::size_t keep = scrolled_.size() + static_cast<std::size_t>(row_) + 1;
  while (out.size() > keep && out.back().empty()) out.pop_back();
  return out;
}

std::string Screen::cursorLine() const { return lines()[scrolled_.size() + static_cast<std::size_t>(row_)]; }

// Takes a line index as in lines(). Positions outside the grid give 0, the same as the default
// colour.
int Screen::colourAt(std::size_t line, std::size_t column) const {
  const Row* r = nullptr;
  if (line < scrolled_.size()) r = &scrolled_[line];
  else if (line - scrolled_.size() < screen_.size()) r = &screen_[line - scrolled_.size()];
  if (r == nullptr || column >= r->size()) return 0;
  return (*r)[column].colour;
}

}  // namespace testing_support

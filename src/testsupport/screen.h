#pragma once
// A small terminal emulator for tests: what a user would see after a
// program's output. It knows the codes that libedit and the program write
// for an xterm (cursor moves, erases, insert mode, colours, the title) and
// ignores others. Lines that scroll off the top are kept.

#include <string>
#include <vector>

namespace testing_support {

class Screen {
public:
  Screen(int rows = 24, int columns = 80);

  /// Feeds output bytes (as read from the terminal's master side).
  void feed(const std::string& bytes);

  /// Everything above and on the screen, one line per row, blanks at the
  /// ends of rows removed, empty rows after the cursor's row dropped.
  std::vector<std::string> lines() const;
  /// The row the cursor is on, as in lines().
  std::string cursorLine() const;
  /// The cursor's column on its row.
  int cursorColumn() const { return column_; }
  /// The foreground SGR colour of a cell of lines() (0 = the default).
  int colourAt(std::size_t line, std::size_t column) const;
  /// The colour the next character would get.
  int currentColour() const { return colour_; }

private:
  struct Cell {
    std::string text = " ";
    int colour = 0;
  };
  using Row = std::vector<Cell>;

  void put(const std::string& character);
  void lineFeed();
  void control(char final, const std::string& parameters);
  int parameter(const std::string& parameters, std::size_t index, int fallback) const;

  int rows_;
  int columns_;
  std::vector<Row> scrolled_;
  std::vector<Row> screen_;
  int row_ = 0;
  int column_ = 0;
  bool pendingWrap_ = false;
  bool insertMode_ = false;
  int colour_ = 0;
  // Parser state between feeds.
  enum class State { Text, Escape, Csi, Osc, OscEscape, Charset } state_ = State::Text;
  std::string sequence_;
  std::string utf8_;
  int utf8Left_ = 0;
};

}  // namespace testing_support

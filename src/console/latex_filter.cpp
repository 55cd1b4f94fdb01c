// The engine's output arrives in pipe chunks that may end anywhere, so the
// filter looks at nothing before a whole line is there: it classifies each
// line by its first bytes only, at its line feed.

#include "console/latex_filter.h"

#include <cstring>

#include "console/colours.h"

namespace {

constexpr uint16_t kErrorColour = 12;    // bright red
constexpr uint16_t kWarningColour = 14;  // yellow
constexpr uint16_t kPlainColour = 7;     // the normal colour
constexpr uint16_t kKeepBackground = 0xF0;

bool startsWith(const std::string& line, const char* prefix) {
  return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// TeX's errors begin with "!". LuaTeX reports an error of Lua code without
// it: the chunk's name and the message ("[\directlua]:1: attempt to call
// a nil value"), often right after other output on the same line, then
// Lua's "stack traceback:" on a line of its own, then TeX's "l." line.
// pdfTeX and XeTeX write neither.
bool startsError(const std::string& line) {
  if (line.empty()) return false;
  switch (line[0]) {
    case '!': return true;
    case '[': return startsWith(line, "[\\directlua]:") || startsWith(line, "[\\latelua]:");
    case 's': return startsWith(line, "stack traceback:");
    default: return false;
  }
}

}  // namespace

void setLatexFilterColourOnConsole(uint16_t colour, std::streambuf*) {
  setConsoleColour(colour, kKeepBackground);
}

buffLatexFilter::buffLatexFilter(std::streambuf* target, FilterMode mode,
                                 LatexFilterColourSetter setColour)
    : target(target), mode(mode), setColour(setColour) {}

buffLatexFilter::~buffLatexFilter() = default;

buffLatexFilter::int_type buffLatexFilter::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    processLine();
    return 0;
  }
  char ch = traits_type::to_char_type(c);
  line.push_back(ch);
  if (ch == '\n') processLine();
  return c;
}

// A flush must not cut a line in two: the pending text waits for its line
// feed.
int buffLatexFilter::sync() { return 0; }

void buffLatexFilter::showLine(uint16_t colour) {
  // The colour change flushes standard output first, so the previous line
  // is out in its own colour before this one begins.
  setColour(colour, target);
  target->sputn("  ", 2);
  target->sputn(line.data(), static_cast<std::streamsize>(line.size()));
  target->pubsync();
}

void buffLatexFilter::processLine() {
  if (inError) {
    showLine(kErrorColour);
    if (startsWith(line, "l.")) inError = false;
  } else if (startsWith(line, "Overfull") || startsWith(line, "Underfull") ||
             startsWith(line, "LaTeX Warning")) {
    if (mode == FilterMode::Highlight || mode == FilterMode::Warn || mode == FilterMode::ErrWarn)
      showLine(kWarningColour);
  } else if (startsError(line)) {
    if (mode == FilterMode::Highlight || mode == FilterMode::Err || mode == FilterMode::ErrWarn) {
      showLine(kErrorColour);
      inError = true;
    }
  } else if (mode == FilterMode::Highlight) {
    showLine(kPlainColour);
  }
  line.clear();
}

ostreamLatexFilter::ostreamLatexFilter(std::streambuf* target, FilterMode mode,
                                       LatexFilterColourSetter setColour)
    : std::ostream(new buffLatexFilter(target, mode, setColour)) {}

ostreamLatexFilter::~ostreamLatexFilter() { delete rdbuf(); }

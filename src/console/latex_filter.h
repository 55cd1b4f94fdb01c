#pragma once
// The LaTeX output filter: cuts the engine's output into lines and shows
// the ones the filter mode selects, indented by two blanks, in colour.

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "control/settings.h"

/// How the filter changes the colour before a line it shows (target is
/// the filter's target buffer). A test may put a recorder in the place of
/// the console's.
using LatexFilterColourSetter = void (*)(uint16_t colour, std::streambuf* target);
/// The console's: sets the colour keeping the background.
void setLatexFilterColourOnConsole(uint16_t colour, std::streambuf* target);

/// An output stream buffer with no put area: every byte reaches
/// overflow(), which assembles lines and processes each at its line feed.
class buffLatexFilter : public std::streambuf {
public:
  buffLatexFilter(std::streambuf* target, FilterMode mode,
                  LatexFilterColourSetter setColour = &setLatexFilterColourOnConsole);
  ~buffLatexFilter() override;

protected:
  int_type overflow(int_type c) override;
  int sync() override;

private:
  void processLine();
  void showLine(uint16_t colour);
  std::streambuf* target;
  std::string line;
  FilterMode mode;
  LatexFilterColourSetter setColour;
  bool inError = false;
};

/// The output stream that owns its buffLatexFilter.
class ostreamLatexFilter : public std::ostream {
public:
  ostreamLatexFilter(std::streambuf* target, FilterMode mode,
                     LatexFilterColourSetter setColour = &setLatexFilterColourOnConsole);
  ~ostreamLatexFilter() override;
};

#pragma once
// The LaTeX output filter: cuts the engine's output into lines and shows
// the ones the filter mode selects, indented by two blanks, in colour.

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "control/settings.h"

/// How the filter changes the colour before a line it shows. The default
/// sets the console colour keeping the background; a test may put a
/// recorder in its place (target is the filter's target buffer).
using LatexFilterColourSetter = void (*)(uint16_t colour, std::streambuf* target);
/// Replaces the colour setter; nullptr restores the default. Not for use
/// while a filter is writing.
void setLatexFilterColourSetter(LatexFilterColourSetter setter);

/// An output stream buffer with no put area: every byte reaches
/// overflow(), which assembles lines and processes each at its line feed.
class buffLatexFilter : public std::streambuf {
public:
  buffLatexFilter(std::streambuf* target, FilterMode mode);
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
  bool inError = false;
};

/// The output stream that owns its buffLatexFilter.
class ostreamLatexFilter : public std::ostream {
public:
  ostreamLatexFilter(std::streambuf* target, FilterMode mode);
  ~ostreamLatexFilter() override;
};

#pragma once
// The LaTeX output filter: cuts the engine's output into lines and shows
// the ones the filter mode selects, indented by two blanks, in colour.

#include <ostream>
#include <streambuf>
#include <string>

#include "control/settings.h"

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

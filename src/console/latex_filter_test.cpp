// The LaTeX output filter on its own: which lines each mode shows, in
// which colour, and how lines are assembled from arbitrary chunks. A
// recorder in place of the colour setter writes "{N}" into the target, so
// one string shows the colours and the text in their exact order.

#include "console/latex_filter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

void recordColour(uint16_t colour, std::streambuf* target) {
  std::string mark = "{" + std::to_string(colour) + "}";
  target->sputn(mark.data(), static_cast<std::streamsize>(mark.size()));
}

class LatexFilterTest : public ::testing::Test {
protected:
  // Feeds the chunks, each with one sputn as the reader thread does.
  static std::string filter(FilterMode mode, const std::vector<std::string>& chunks) {
    std::stringbuf target;
    {
      ostreamLatexFilter stream(&target, mode, &recordColour);
      for (const auto& chunk : chunks)
        stream.rdbuf()->sputn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    return target.str();
  }
  static std::string filter(FilterMode mode, const std::string& text) {
    return filter(mode, std::vector<std::string>{text});
  }
};

const char* const kErrorRun =
    "This is pdfTeX\n"
    "! Undefined control sequence.\n"
    "<recently read> \\foo\n"
    "l.12 \\foo\n"
    "Output written on a.pdf\n";

const char* const kWarningRun =
    "LaTeX Warning: There were undefined references.\n"
    "Overfull \\hbox (1.0pt too wide)\n"
    "Underfull \\vbox (badness 10000)\n"
    "! Missing $ inserted.\n"
    "l.3 x\n"
    "LaTeX Font Warning: Font shape undefined\n"
    "Package hyperref Warning: Token not allowed\n";

struct ModeCase {
  FilterMode mode;
  const char* input;
  const char* expected;
};

const ModeCase kModeCases[] = {
    {FilterMode::Highlight, kErrorRun,
     "{7}  This is pdfTeX\n"
     "{12}  ! Undefined control sequence.\n"
     "{12}  <recently read> \\foo\n"
     "{12}  l.12 \\foo\n"
     "{7}  Output written on a.pdf\n"},
    {FilterMode::Err, kErrorRun,
     "{12}  ! Undefined control sequence.\n"
     "{12}  <recently read> \\foo\n"
     "{12}  l.12 \\foo\n"},
    {FilterMode::Warn, kErrorRun, ""},
    {FilterMode::ErrWarn, kErrorRun,
     "{12}  ! Undefined control sequence.\n"
     "{12}  <recently read> \\foo\n"
     "{12}  l.12 \\foo\n"},
    {FilterMode::Highlight, kWarningRun,
     "{14}  LaTeX Warning: There were undefined references.\n"
     "{14}  Overfull \\hbox (1.0pt too wide)\n"
     "{14}  Underfull \\vbox (badness 10000)\n"
     "{12}  ! Missing $ inserted.\n"
     "{12}  l.3 x\n"
     "{7}  LaTeX Font Warning: Font shape undefined\n"
     "{7}  Package hyperref Warning: Token not allowed\n"},
    {FilterMode::Err, kWarningRun,
     "{12}  ! Missing $ inserted.\n"
     "{12}  l.3 x\n"},
    {FilterMode::Warn, kWarningRun,
     "{14}  LaTeX Warning: There were undefined references.\n"
     "{14}  Overfull \\hbox (1.0pt too wide)\n"
     "{14}  Underfull \\vbox (badness 10000)\n"},
    {FilterMode::ErrWarn, kWarningRun,
     "{14}  LaTeX Warning: There were undefined references.\n"
     "{14}  Overfull \\hbox (1.0pt too wide)\n"
     "{14}  Underfull \\vbox (badness 10000)\n"
     "{12}  ! Missing $ inserted.\n"
     "{12}  l.3 x\n"},
    // Only the very start of a line counts, with case: these are plain.
    {FilterMode::Highlight,
     " ! indented\n  LaTeX Warning: indented\noverfull lower case\nlatex warning: lower\nx! late\n",
     "{7}   ! indented\n{7}    LaTeX Warning: indented\n{7}  overfull lower case\n"
     "{7}  latex warning: lower\n{7}  x! late\n"},
    // Inside a block warnings and "!" lines are red too; only "l." ends it,
    // and "l." outside a block is plain.
    {FilterMode::ErrWarn,
     "l.1 before\n! First.\nOverfull inside\n! Second.\nl.9 end\nOverfull after\n",
     "{12}  ! First.\n{12}  Overfull inside\n{12}  ! Second.\n{12}  l.9 end\n"
     "{14}  Overfull after\n"},
    // A line that only begins with "l" (or is just "l") is context, not
    // the location: the block goes on to the "l." line.
    {FilterMode::Err, "! Undefined control sequence.\nlabel inside\nl\nl.9 end\nlater\n",
     "{12}  ! Undefined control sequence.\n{12}  label inside\n{12}  l\n{12}  l.9 end\n"},
    // XeTeX's and LuaTeX's errors: TeX's own begin with "!"; an error of
    // Lua code begins with its chunk's name, or, when the engine wrote it
    // after other text on the same line, the block begins at Lua's stack
    // traceback. As written by TeX Live 2022's engines.
    {FilterMode::Highlight,
     "! Package fontspec Error: The font \"NoSuchFont\" cannot be found.\n"
     "For immediate help type H <return>.\n"
     "l.6 x\n"
     "luaotfload | resolve : sequence of 3 lookups yielded nothing appropriate.\n"
     "[\\directlua]:1: attempt to call a nil value (global 'foo')\n"
     "stack traceback:\n"
     "\t[\\directlua]:1: in main chunk.\n"
     "l.4 \\directlua{foo()}\n"
     "(ts1cmr.fd)[\\latelua]:1: attempt\n"
     " to call a nil value (global 'bar')\n"
     "stack traceback:\n"
     "\t[\\latelua]:1: in main chunk.\n"
     "l.9 \\end{document}\n"
     "[\\latelua]:2: late\n"
     "l.10 x\n"
     "stack of boxes\n",
     "{12}  ! Package fontspec Error: The font \"NoSuchFont\" cannot be found.\n"
     "{12}  For immediate help type H <return>.\n"
     "{12}  l.6 x\n"
     "{7}  luaotfload | resolve : sequence of 3 lookups yielded nothing appropriate.\n"
     "{12}  [\\directlua]:1: attempt to call a nil value (global 'foo')\n"
     "{12}  stack traceback:\n"
     "{12}  \t[\\directlua]:1: in main chunk.\n"
     "{12}  l.4 \\directlua{foo()}\n"
     "{7}  (ts1cmr.fd)[\\latelua]:1: attempt\n"
     "{7}   to call a nil value (global 'bar')\n"
     "{12}  stack traceback:\n"
     "{12}  \t[\\latelua]:1: in main chunk.\n"
     "{12}  l.9 \\end{document}\n"
     "{12}  [\\latelua]:2: late\n"
     "{12}  l.10 x\n"
     "{7}  stack of boxes\n"},
    {FilterMode::Warn, "[\\directlua]:1: attempt\nstack traceback:\nl.4 x\n", ""},
    // Empty lines and line ends are kept as the engine wrote them.
    {FilterMode::Highlight, "\n\r\nText\r\n",
     "{7}  \n{7}  \r\n{7}  Text\r\n"},
};

TEST_F(LatexFilterTest, ModesShowTheirLinesInTheirColours) {
  for (std::size_t i = 0; i < std::size(kModeCases); ++i) {
    const auto& c = kModeCases[i];
    EXPECT_EQ(filter(c.mode, c.input), c.expected)
        << "case " << i << ", mode " << static_cast<int>(c.mode);
  }
}

TEST_F(LatexFilterTest, ErrorBlockWithoutLocationKeepsTheRestRed) {
  const std::string run = "! Emergency stop.\n*** (job aborted)\nOutput written\nLaTeX Warning: x\n";
  const std::string red =
      "{12}  ! Emergency stop.\n{12}  *** (job aborted)\n{12}  Output written\n"
      "{12}  LaTeX Warning: x\n";
  for (FilterMode mode : {FilterMode::Highlight, FilterMode::Err, FilterMode::ErrWarn})
    EXPECT_EQ(filter(mode, run), red) << static_cast<int>(mode);
  EXPECT_EQ(filter(FilterMode::Warn, run), "{14}  LaTeX Warning: x\n");
}

TEST_F(LatexFilterTest, ChunkBoundariesAnywhereGiveTheSameResult) {
  const std::string run = std::string(kWarningRun) + kErrorRun;
  for (FilterMode mode : {FilterMode::Highlight, FilterMode::Err, FilterMode::Warn,
                          FilterMode::ErrWarn}) {
    const std::string whole = filter(mode, run);
    for (std::size_t cut = 1; cut < run.size(); ++cut) {
      ASSERT_EQ(filter(mode, {run.substr(0, cut), run.substr(cut)}), whole)
          << "cut at " << cut << ", mode " << static_cast<int>(mode);
    }
    std::vector<std::string> bytes;
    for (char ch : run) bytes.emplace_back(1, ch);
    EXPECT_EQ(filter(mode, bytes), whole);
  }
}

TEST_F(LatexFilterTest, WarningSplitInsideItsKeywordIsRecognised) {
  EXPECT_EQ(filter(FilterMode::Warn, {"Over", "full \\hbox", " (2pt)\n"}),
            "{14}  Overfull \\hbox (2pt)\n");
  EXPECT_EQ(filter(FilterMode::Err, {"!", " Undefined\nl", ".4 x\n"}),
            "{12}  ! Undefined\n{12}  l.4 x\n");
}

TEST_F(LatexFilterTest, PendingLineWaitsForItsLineFeed) {
  std::stringbuf target;
  ostreamLatexFilter stream(&target, FilterMode::Highlight, &recordColour);
  stream << "no line feed yet" << std::flush;
  EXPECT_EQ(target.str(), "") << "a flush must not process a partial line";
  stream << " - now\nlast line without a line feed";
  EXPECT_EQ(target.str(), "{7}  no line feed yet - now\n");
}

TEST_F(LatexFilterTest, LastLineWithoutLineFeedIsDiscarded) {
  EXPECT_EQ(filter(FilterMode::Highlight, "shown\n! not shown"), "{7}  shown\n");
  EXPECT_EQ(filter(FilterMode::Err, "! Shown.\nl.1 not shown"), "{12}  ! Shown.\n");
}

TEST_F(LatexFilterTest, EveryByteValuePassesThrough) {
  // A byte 0xFF must not be taken for end-of-file, and NUL is an ordinary
  // byte inside a line.
  std::string line = "bytes:";
  for (int b = 0; b < 256; ++b) {
    if (b != '\n') line += static_cast<char>(b);
  }
  line += '\n';
  EXPECT_EQ(filter(FilterMode::Highlight, line), "{7}  " + line);
}

TEST_F(LatexFilterTest, EachRunStartsOutsideAnErrorBlock) {
  EXPECT_EQ(filter(FilterMode::Err, "! Open block.\n"), "{12}  ! Open block.\n");
  EXPECT_EQ(filter(FilterMode::Err, "plain\n"), "");
}

}  // namespace

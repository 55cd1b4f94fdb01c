/*
 * Checks the splitter and the word quoting against each other and against a fixed table of lines.
 * One test feeds each table line to both splitting functions and compares the words; the other
 * quotes a word, puts it in the middle of a line and expects the split to return it. On POSIX both
 * functions run the same code, so the second comparison adds something only on Windows, where it
 * sets the system's splitter against the written rules.
 */
#include "platform/cmdsplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::quoteCommandLineWord;
using platform::splitCommandLine;
using platform::splitCommandLineByRules;

namespace {

struct SplitCase {
  // The line as the splitter receives it, after C++ has undone its own escapes: the source text
  // prog \\\\\"x y\" is a line with two backslashes before the first quote, which give one
  // backslash and open a group, hence the word \x y.
  const char* line;
  std::vector<std::string> words;
};

// Each line is checked against the rules written out here and against the
// platform's splitter (on Windows that is CommandLineToArgvW itself).
const SplitCase kCases[] = {
    {"", {}},
    {"prog", {"prog"}},
    {"prog a b", {"prog", "a", "b"}},
    {"prog  a\t\tb  ", {"prog", "a", "b"}},
    {"dummy -c", {"dummy", "-c"}},
    {"dummy -", {"dummy", "-"}},
    {"dummy - c", {"dummy", "-", "c"}},
    {"dummy -load \"my doc.tex\"", {"dummy", "-load", "my doc.tex"}},
    {"dummy -ini=\"pdf latex\"", {"dummy", "-ini=pdf latex"}},
    {"prog \"\"", {"prog", ""}},
    {"prog \"\" x", {"prog", "", "x"}},
    {"prog a\"b c\"d", {"prog", "ab cd"}},
    {"prog \"unterminated x", {"prog", "unterminated x"}},
    // Backslashes are literal unless they precede a quote.
    {"prog c:\\dir\\file.tex", {"prog", "c:\\dir\\file.tex"}},
    {"prog a\\\\b", {"prog", "a\\\\b"}},
    {"prog \\\"x", {"prog", "\"x"}},
    {"prog \\\\\"x y\"", {"prog", "\\x y"}},
    {"prog \\\\\\\"x", {"prog", "\\\"x"}},
    {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},
    {"prog \"c:\\dir with space\\\\\"", {"prog", "c:\\dir with space\\"}},
    // Runs of quotes.
    {"prog \"a\"\"b\"", {"prog", "a\"b"}},
    {"prog \"a\"\"b c\"", {"prog", "a\"b", "c"}},
    {"prog \"\"\"a\"", {"prog", "\"a"}},
    {"prog \"\"\"\"", {"prog", "\""}},
    {"prog a\"\"b", {"prog", "ab"}},
    {"prog \"\"\"\"\"\"", {"prog", "\"\""}},
    // The program name: quotes group, backslashes are never escapes.
    {"\"c:\\my progs\\x.exe\" -a", {"c:\\my progs\\x.exe", "-a"}},
    {"c:\\x\\\"y z", {"c:\\x\\\"y", "z"}},
    {"\"prog\"tail more", {"prog", "tail", "more"}},
    {"\"a\\\"b c", {"a\\", "b", "c"}},
    {" lead", {"", "lead"}},
    {"\tprog x", {"", "prog", "x"}},
    {"prog ä \"ü ö\"", {"prog", "ä", "ü ö"}},
};

}  // namespace

// A new splitting rule needs its row in kCases; the loop takes it up by itself.
TEST(CommandLineSplit, TableOfCases) {
  for (const SplitCase& c : kCases) {
    // The brackets make leading and trailing blanks of the line visible in a failure message.
    SCOPED_TRACE(std::string("line: [") + c.line + "]");
    EXPECT_EQ(splitCommandLineByRules(c.line), c.words);
    EXPECT_EQ(splitCommandLine(c.line), c.words);
  }
}

// The quoted word stands between two plain ones: never first, because the program name knows no
// escapes, and never last, so that a quote left open would swallow "next" and show up.
TEST(CommandLineSplit, QuotedWordsComeBackUnchanged) {
  // A word ending in a backslash is tried bare and with a blank. The bare one stays unquoted and
  // its backslash is literal before the separating blank; the other is quoted, so its one
  // backslash is written twice before the closing quote.
  const char* words[] = {"plain", "", "two words", "tab\there", "\"", "a\"b", "\"\"",
                         "trailing\\", "trail space\\", "x\\\"y", "\\\\\"", "c:\\a b\\c\\",
                         "ends in quote\"", " ", "ü ö"};
  for (const char* w : words) {
    SCOPED_TRACE(std::string("word: [") + w + "]");
    std::string line = "prog " + quoteCommandLineWord(w) + " next";
    std::vector<std::string> expected = {"prog", w, "next"};
    EXPECT_EQ(splitCommandLineByRules(line), expected);
    EXPECT_EQ(splitCommandLine(line), expected);
  }
  // The round trip would also pass if every word were quoted, so the exact text is pinned here.
  EXPECT_EQ(quoteCommandLineWord("plain"), "plain");
  EXPECT_EQ(quoteCommandLineWord("a b"), "\"a b\"");
  EXPECT_EQ(quoteCommandLineWord(""), "\"\"");
}

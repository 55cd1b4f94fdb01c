/*
 * Drives OptionParser step by step over argument vectors it may edit, and checks what next()
 * reports and where the pointers end up. Many cases are rows of expected steps followed by the
 * expected file arguments. Others look at the order of the vector after a step, at runs longer
 * than the parser's scratch area, and at one parser being initialised again for a new vector.
 */
#include "cmdline/option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/switch_char.h"

namespace {

// The forms the parser is exercised with: both dash counts of a combined
// option, a separate one, one without a value, and the "?"/"help" pair.
const OptionRow kTable[] = {
    {0, "-?", ArgNone},          {0, "--help", ArgNone},     {0, "-help", ArgNone},
    {1, "-ini", ArgCombined},    {1, "--ini", ArgCombined},  {2, "-watch", ArgCombined},
    {2, "--watch", ArgCombined}, {4, "-force", ArgSeparate}, {4, "--force", ArgSeparate},
    {30, "--gsview", ArgNone},   {30, "-gsview", ArgNone},   {-1, nullptr, ArgNone},
};

// A caller-owned argument vector: mutable strings plus the pointer array
// that the parser reorders.
struct Argv {
  // The pointers lead into storage, so they are taken after the insertion, and storage must not
  // change from then on.
  explicit Argv(std::vector<std::string> args) : storage(std::move(args)) {
    storage.insert(storage.begin(), "prog");
    for (auto& s : storage) pointers.push_back(s.data());
  }
  int argc() const { return static_cast<int>(pointers.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> order() const {
    return std::vector<std::string>(pointers.begin(), pointers.end());
  }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// What the four getters must report after one call of next().
struct Step {
  int error;
  int id;
  const char* text;  // nullptr: none
  const char* arg;   // nullptr: none
};

// Puts quotes round real strings, so null shows as none and an empty string as '', and the two
// cannot compare equal.
std::string show(const char* s) { return s ? std::string("'") + s + "'" : "none"; }

std::vector<std::string> files(const OptionParser& p) {
  return std::vector<std::string>(p.files(), p.files() + p.fileCount());
}

struct Case {
  std::vector<std::string> args;
  std::vector<Step> steps;
  std::vector<std::string> files;
};

void runCase(const Case& c) {
  Argv v(c.args);
  OptionParser p;
  p.init(v.argc(), v.argv(), kTable);
  for (std::size_t k = 0; k < c.steps.size(); ++k) {
    const Step& s = c.steps[k];
    SCOPED_TRACE("step " + std::to_string(k));
    ASSERT_TRUE(p.next());
    EXPECT_EQ(s.error, p.lastError());
    EXPECT_EQ(s.id, p.optionId());
    EXPECT_EQ(show(s.text), show(p.optionText()));
    EXPECT_EQ(show(s.arg), show(p.optionArg()));
  }
  // The assertion in the loop catches a missing step; this one catches a surplus step.
  EXPECT_FALSE(p.next());
  EXPECT_EQ(c.files, files(p));
  // Once drained, the parser stays drained and keeps its file arguments.
  EXPECT_FALSE(p.next());
  EXPECT_EQ(c.files, files(p));
}

TEST(OptionParser, RecognisesFormsValuesAndErrors) {
  // Some rows are worth tracing. '--ini=a=b' is cut at the first '=', which leaves 'a=b' as the
  // value. '--watch' needs its value behind '=', so a following 'no' becomes a file. '--force'
  // takes the next word whatever it is, even '--gsview' or '-bogus=1', which stays uncut because
  // it is not examined. '/' alone and '/-x' are not turned into switches, and '=' in a word
  // without a leading dash is left as it is.
  const std::vector<Case> cases = {
      {{"--ini=pdflatex"}, {{0, 1, "--ini", "pdflatex"}}, {}},
      {{"-ini=pdflatex"}, {{0, 1, "-ini", "pdflatex"}}, {}},
      {{"/ini=pdflatex"}, {{0, 1, "-ini", "pdflatex"}}, {}},
      {{"-Ini=pdflatex"}, {{OptUnrecognized, -1, "-Ini", nullptr}}, {}},
      {{"---ini=x"}, {{OptUnrecognized, -1, "---ini", nullptr}}, {}},
      {{"--"}, {{OptUnrecognized, -1, "--", nullptr}}, {}},
      {{"-"}, {{OptUnrecognized, -1, "-", nullptr}}, {}},
      {{"-in"}, {{OptUnrecognized, -1, "-in", nullptr}}, {}},
      {{"-foo=bar"}, {{OptUnrecognized, -1, "-foo", nullptr}}, {}},
      {{"--help=1"}, {{ArgNotAccepted, 0, "--help", nullptr}}, {}},
      {{"--help="}, {{ArgNotAccepted, 0, "--help", nullptr}}, {}},
      {{"/help"}, {{0, 0, "-help", nullptr}}, {}},
      {{"/?"}, {{0, 0, "-?", nullptr}}, {}},
      {{"--ini="}, {{0, 1, "--ini", ""}}, {}},
      {{"--ini=a=b"}, {{0, 1, "--ini", "a=b"}}, {}},
      {{"--ini"}, {{ArgMissing, 1, "--ini", nullptr}}, {}},
      {{"--watch", "no"}, {{ArgMissing, 2, "--watch", nullptr}}, {"no"}},
      {{"--force=compile"}, {{ArgWrongForm, 4, "--force", nullptr}}, {}},
      {{"--force"}, {{ArgMissing, 4, "--force", nullptr}}, {}},
      {{"a.tex", "--force"}, {{ArgMissing, 4, "--force", nullptr}}, {"a.tex"}},
      {{"--force", "compile", "a.tex"}, {{0, 4, "--force", "compile"}}, {"a.tex"}},
      {{"--force", "--gsview"}, {{0, 4, "--force", "--gsview"}}, {}},
      {{"--force", "-bogus=1"}, {{0, 4, "--force", "-bogus=1"}}, {}},
      {{"/", "/-x", ""}, {}, {"/", "/-x", ""}},
      {{"a=b.tex", "x/y=z"}, {}, {"a=b.tex", "x/y=z"}},
      {{"--bogus", "x.tex", "--gsview"},
       {{OptUnrecognized, -1, "--bogus", nullptr}, {0, 30, "--gsview", nullptr}},
       {"x.tex"}},
      {{"--watch=no", "--watch=yes"}, {{0, 2, "--watch", "no"}, {0, 2, "--watch", "yes"}}, {}},
      {{"--ini=\xc3\xbc\xe2\x82\xac"}, {{0, 1, "--ini", "\xc3\xbc\xe2\x82\xac"}}, {}},
      {{"d\xc3\xa9j\xc3\xa0.tex", "-\xc3\xa9"},
       {{OptUnrecognized, -1, "-\xc3\xa9", nullptr}},
       {"d\xc3\xa9j\xc3\xa0.tex"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
    runCase(c);
  }
}

TEST(OptionParser, SlashWordThatNamesNoOptionDependsOnPlatform) {
  // '/x=y' is there for its '=': the parser cuts the word at that point to look it up and has to
  // put the character back when the word proves to be a path.
  Argv v({"/home/user/doc.tex", "/x=y"});
  OptionParser p;
  p.init(v.argc(), v.argv(), kTable);
  if (platform::slashMayBeginPath()) {
    // Absolute paths stay file arguments, unedited.
    EXPECT_FALSE(p.next());
    EXPECT_EQ((std::vector<std::string>{"/home/user/doc.tex", "/x=y"}), files(p));
  } else {
    ASSERT_TRUE(p.next());
    EXPECT_EQ(OptUnrecognized, p.lastError());
    EXPECT_STREQ("-home/user/doc.tex", p.optionText());
    ASSERT_TRUE(p.next());
    EXPECT_STREQ("-x", p.optionText());
    EXPECT_FALSE(p.next());
    EXPECT_EQ(0, p.fileCount());
  }
}

TEST(OptionParser, SetsFileArgumentsAsideBehindTheOptions) {
  Argv v({"a.tex", "--gsview", "b.tex", "--force", "compile", "c.tex", "d.tex"});
  OptionParser p;
  p.init(v.argc(), v.argv(), kTable);
  ASSERT_TRUE(p.next());
  EXPECT_EQ(30, p.optionId());
  // The run before the option, here 'a.tex', moves to the very end, and the other pointers close
  // up by one place.
  EXPECT_EQ((std::vector<std::string>{"prog", "--gsview", "b.tex", "--force", "compile", "c.tex",
                                      "d.tex", "a.tex"}),
            v.order());
  ASSERT_TRUE(p.next());
  EXPECT_EQ(4, p.optionId());
  EXPECT_STREQ("compile", p.optionArg());
  EXPECT_FALSE(p.next());
  // The '--force' step sends 'b.tex' behind 'a.tex', and the last call sends 'c.tex' and 'd.tex'
  // after them. Options and separate values are left together at the front.
  EXPECT_EQ((std::vector<std::string>{"prog", "--gsview", "--force", "compile", "a.tex", "b.tex",
                                      "c.tex", "d.tex"}),
            v.order());
  EXPECT_EQ((std::vector<std::string>{"a.tex", "b.tex", "c.tex", "d.tex"}), files(p));
}

// The scratch area holds 200 pointers, so a run of 200 takes one round, 201 takes two and 2500
// takes thirteen.
TEST(OptionParser, LongRunsOfFileArgumentsKeepTheirOrder) {
  // Runs around and far beyond the size of the set-aside scratch area.
  for (int run : {1, 199, 200, 201, 399, 400, 1000, 2500}) {
    SCOPED_TRACE(run);
    std::vector<std::string> args, expected;
    for (int k = 0; k < run; ++k) {
      args.push_back("f" + std::to_string(k));
      expected.push_back(args.back());
    }
    args.push_back("--gsview");
    for (int k = 0; k < run; ++k) {
      args.push_back("g" + std::to_string(k));
      expected.push_back(args.back());
    }
    args.push_back("--ini=x");
    args.push_back("last");
    expected.push_back("last");
    Argv v(args);
    OptionParser p;
    p.init(v.argc(), v.argv(), kTable);
    ASSERT_TRUE(p.next());
    EXPECT_EQ(30, p.optionId());
    ASSERT_TRUE(p.next());
    EXPECT_EQ(1, p.optionId());
    EXPECT_STREQ("x", p.optionArg());
    EXPECT_FALSE(p.next());
    EXPECT_EQ(expected, files(p));
    // With the files gone to the end, the two options stand next to each other, and '--ini' has
    // lost its '=x' to the cut.
    EXPECT_STREQ("--gsview", v.argv()[1]);
    EXPECT_STREQ("--ini", v.argv()[2]);
  }
}

TEST(OptionParser, NothingAfterTheProgramName) {
  Argv v({});
  OptionParser p;
  p.init(v.argc(), v.argv(), kTable);
  EXPECT_FALSE(p.next());
  EXPECT_EQ(0, p.fileCount());
  EXPECT_EQ(-1, p.optionId());
  EXPECT_EQ(nullptr, p.optionText());

  // With a count of 0 the parser starts at index 1, already past the end, and must return false
  // without reading the vector.
  char* none[] = {nullptr};
  p.init(0, none, kTable);
  EXPECT_FALSE(p.next());
  EXPECT_EQ(0, p.fileCount());
}

TEST(OptionParser, OneStepLeavesTheRestUnexamined) {
  // How the prompt uses it: one step for the command, then maybe a drain.
  const OptionRow commands[] = {{8, "-compile", ArgNone},
                                {2, "-watch", ArgCombined},
                                {24, "-load", ArgNone},
                                {-1, nullptr, ArgNone}};
  Argv v({"-compile", "extra"});
  OptionParser p;
  p.init(v.argc(), v.argv(), commands);
  ASSERT_TRUE(p.next());
  EXPECT_EQ(8, p.optionId());
  // 'extra' has not been examined yet, so it is neither counted as a file nor moved.
  EXPECT_EQ(0, p.fileCount());
  EXPECT_STREQ("extra", v.argv()[2]);

  Argv w({"-watch=no"});
  // init resets the whole state, so the same parser can be used again with another vector.
  p.init(w.argc(), w.argv(), commands);
  ASSERT_TRUE(p.next());
  EXPECT_EQ(2, p.optionId());
  EXPECT_STREQ("no", p.optionArg());

  Argv l({"-load", "other.tex", "-ini=pdflatex", "more.tex"});
  p.init(l.argc(), l.argv(), commands);
  ASSERT_TRUE(p.next());
  EXPECT_EQ(24, p.optionId());
  // '-ini' is not in this table and comes up as an error step; the drain ignores it and goes on,
  // leaving just the two plain words as files.
  while (p.next()) {
  }
  EXPECT_EQ((std::vector<std::string>{"other.tex", "more.tex"}), files(p));
}

TEST(OptionParser, HugeArgumentsAreHandledWhole) {
  const std::string longName(100000, 'x');
  Argv v({"-" + longName + "=v", longName, "--ini=" + longName});
  OptionParser p;
  p.init(v.argc(), v.argv(), kTable);
  ASSERT_TRUE(p.next());
  EXPECT_EQ(OptUnrecognized, p.lastError());
  EXPECT_EQ("-" + longName, p.optionText());
  ASSERT_TRUE(p.next());
  // The value is a pointer into the caller's own string, so its length does not matter and nothing
  // is shortened.
  EXPECT_EQ(longName, p.optionArg());
  EXPECT_FALSE(p.next());
  EXPECT_EQ(std::vector<std::string>{longName}, files(p));
}

}  // namespace

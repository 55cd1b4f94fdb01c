// What a document may ask for through its directives, and how its own
// commands are read from its files.

#include "control/directives.h"

#include <gtest/gtest.h>

#include <sstream>

#include "control/commands.h"
#include "platform/system.h"
#include "texjobs/engines.h"

namespace {

// The check goes by the parts of the name and does not resolve the path: "a/.." is refused
// although it would lead back to the document's folder, while "." and the trailing separator in
// "a/./b/" pass.
TEST(Directives, AuxiliaryDirectoryMustBeAPlainRelativeName) {
  const struct {
    const char* value;
    bool plain;
  } cases[] = {
      {"TeXAux", true},
      {"out/sub", true},
      {"build-1_a.b", true},
      {".", true},
      {"a/./b/", true},
      {"", false},
      {"x -shell-escape", false},
      {"x\t-shell-escape", false},
      {"-shell-escape", false},
      {"--output-directory=x", false},
      {"..", false},
      {"../outside", false},
      {"sub/../../outside", false},
      {"a/..", false},
      {"/tmp/abs", false},
      {"x\"y", false},
      {"x'y", false},
      {"x;touch y", false},
      {"$(touch y)", false},
      {"a\\b", platform::kPathSeparator == '\\'},  // a separator on Windows only
      {"c:x", false},
      {"\xC3\xBC" "bung", false},
  };
  // The value is streamed so that a failure names its row, as all rows fail at the same source
  // line.
  for (const auto& c : cases) EXPECT_EQ(c.plain, isPlainRelativeDirectory(c.value)) << c.value;
}

TEST(Directives, OnlyOptionsAndKnownEnginesAreAllowed) {
  const struct {
    const char* command;
    bool allowed;
  } cases[] = {
      {"filter=err", true},
      {"afterjob=dvips", true},
      {"watch=no", true},
      {"standby=no", true},
      {"poll=yes", true},
      {"aux-directory=out/sub", true},
      {"aux-directory=", true},  // the files go beside the document
      {"aux-directory=\"x -shell-escape\"", false},
      {"aux-directory=-shell-escape", false},
      {"aux-directory=../x", false},
      {"ini=latex", true},
      {"ini=pdflatex", true},
      {"ini=tex", true},
      {"ini=pdftex", true},
      {"ini=PDFLATEX", false},
      {"ini=echo", false},
      {"ini=./latex", false},
      {"ini=\"pdflatex -shell-escape\"", false},
      {"run touch x", false},
      {"spawn other.tex", false},
      {"load other.tex", false},
      {"allow", false},
      {"custom=touch x", false},
      {"custom_args=-shell-escape", false},
      {"compile=now", true},   // a malformed command, reported as at the prompt
      {"no-such-thing", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.allowed, directiveAllowed(parseCommand(c.command))) << c.command;
}

TEST(Directives, EveryKnownEngineHasItsOutput) {
  for (const EngineInfo& engine : knownEngines()) {
    ASSERT_EQ(&engine, findEngine(engine.name));
    const std::string extension = engine.outputExtension;
    EXPECT_TRUE(extension == ".dvi" || extension == ".pdf") << engine.name;
  }
  EXPECT_STREQ(".pdf", findEngine("pdflatex")->outputExtension);
  EXPECT_STREQ(".dvi", findEngine("latex")->outputExtension);
  // XeLaTeX and LuaLaTeX write PDF and dump no format; every other engine,
  // known or not, has its format made and read by pdftex.
  for (const char* name : {"xelatex", "lualatex"}) {
    ASSERT_NE(nullptr, findEngine(name)) << name;
    EXPECT_STREQ(".pdf", findEngine(name)->outputExtension) << name;
    EXPECT_EQ(nullptr, formatEngineOf(name)) << name;
    EXPECT_NE(nullptr, findEngine(name)->noFormatReason) << name;
  }
  for (const char* name : {"latex", "pdflatex", "tex", "pdftex", "mylatex"})
    EXPECT_STREQ("pdftex", formatEngineOf(name)) << name;
  EXPECT_EQ(nullptr, findEngine("Latex"));
}

TEST(Directives, AByteOrderMarkStartsNoCommand) {
  // The "\\x" line is neither empty nor a comment, so it ends the block. Both line endings are
  // mixed here, and the expected commands carry no "\r".
  std::istringstream directives("\xEF\xBB\xBF%Kiln> ini=pdflatex\r\n%Kiln> filter=err\n\\x\n");
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ((std::vector<std::string>{"ini=pdflatex", "filter=err"}), documentDirectives(directives));
  std::istringstream preferences("\xEF\xBB\xBFini=pdflatex\r\n// c\nfilter=err\n");
  EXPECT_EQ((std::vector<std::string>{"ini=pdflatex", "filter=err"}),
            preferenceCommands(preferences));
  // Only at the very start: further on the bytes are the line's own.
  std::istringstream later("ini=pdflatex\n\xEF\xBB\xBF" "filter=err\n");
  // The literal is split before "filter" because "f" is a hex digit and would otherwise be read as
  // part of the \xBF escape.
  EXPECT_EQ((std::vector<std::string>{"ini=pdflatex", "\xEF\xBB\xBF" "filter=err"}),
            preferenceCommands(later));
}

}  // namespace

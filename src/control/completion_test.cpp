// What Tab offers at the prompt, for lines typed so far.

#include "control/completion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/support.h"

namespace {

class Completion : public testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"a.tex", "b.txt", "my doc.tex", ".hidden.tex", "sub/c.tex", "sub/d.log"})
      testing_support::writeFile(dir_.file(name), "");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  testing_support::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(Completion, OffersWhatFitsTheWordBeforeTheCursor) {
  struct Case {
    const char* before;
    std::size_t from;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      // Command names, setters with their "=".
      {"fullc", 0, {"fullcompile"}},
      {"c", 0, {"c", "cleanup", "compile", "cu", "custom=", "custom_args="}},
      {"vi", 0, {"vi", "view", "viewdvi", "viewpdf", "viewps"}},
      {"Comp", 0, {}},
      // The values of a setter.
      {"filter=e", 0, {"filter=err", "filter=err+warn"}},
      {"ini=", 0, {"ini=latex", "ini=lualatex", "ini=pdflatex", "ini=xelatex"}},
      {"watch=y", 0, {"watch=yes"}},
      {"synctex=", 0, {"synctex=no", "synctex=yes"}},
      {"settle=", 0, {"settle=no", "settle=yes"}},
      {"standby=", 0, {"standby=no", "standby=yes"}},
      {"poll=", 0, {"poll=auto", "poll=no", "poll=yes"}},
      {"afterjob=dvips", 0, {"afterjob=dvips", "afterjob=dvipspdf"}},
      {"custom=", 0, {}},
      {"aux-directory=", 0, {"aux-directory=sub/"}},
      // Files after load and spawn: .tex files and folders, a blank in
      // quotes, hidden ones when asked for.
      {"l ", 2, {"\"my doc.tex\"", "a.tex", "sub/"}},
      {"load s", 5, {"sub/"}},
      {"load sub/", 5, {"sub/c.tex"}},
      {"spawn \"my", 6, {"\"my doc.tex\""}},
      {"s a.tex ", 8, {"\"my doc.tex\"", "a.tex", "sub/"}},
      {"l .", 2, {".hidden.tex"}},
      // No other command takes a file.
      {"b a", 2, {}},
      {"run a", 4, {}},
      {"al", 0, {"allow"}},
  };
  for (const Case& c : cases) {
    const platform::Completion got = completePromptLine(c.before);
    EXPECT_EQ(got.candidates, c.candidates) << "before: '" << c.before << "'";
    EXPECT_EQ(got.from, c.from) << "before: '" << c.before << "'";
  }
}

TEST_F(Completion, AnEmptyLineOffersEveryCommand) {
  const platform::Completion got = completePromptLine("");
  // The 53 words of the specified commands, those of the synctex, settle,
  // standby and poll settings, and allow.
  EXPECT_EQ(got.candidates.size(), 58u);
  EXPECT_EQ(got.from, 0u);
}

}  // namespace

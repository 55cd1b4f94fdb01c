#include "console/viewers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "control/settings.h"
#include "testsupport/support.h"
#include "texjobs/build.h"

using testing_support::stripEscapes;

namespace {

std::string captured(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  return stripEscapes(testing::internal::GetCapturedStdout());
}

class ViewersTest : public ::testing::Test {
protected:
  void SetUp() override { saved_ = settingsSnapshot(); }
  void TearDown() override {
    updateSettings([&](Settings& s) { s = saved_; });
  }
  Settings saved_;
};

TEST_F(ViewersTest, EveryDocumentOperationWantsALoadedDocument) {
  updateSettings([](Settings& s) {
    s.documentLoaded = false;
    s.useGsview = true;
    s.gsviewPath = "pk-no-such-viewer";
  });
  const struct {
    const char* name;
    int (*operation)();
  } operations[] = {
      {"view", viewOutput},   {"viewdvi", viewDvi}, {"viewps", viewPs},
      {"viewpdf", viewPdf},   {"edit", editDocument}, {"explorer", exploreDocumentDirectory},
  };
  for (const auto& op : operations) {
    int result = -2;
    EXPECT_EQ("You first need to load a .tex file!\n", captured([&] { result = op.operation(); }))
        << op.name;
    EXPECT_EQ(0, result) << op.name;
  }
}

TEST_F(ViewersTest, RunOfAMissingProgramReportsTheSystemCode) {
  int result = -2;
  const std::string out = captured(
      [&] { result = runShellCommand(foregroundRunControl, "pk-no-such-program a.txt "); });
  EXPECT_EQ(2, result);
  EXPECT_EQ(
      " Running shell command 'pk-no-such-program a.txt '\n"
      "CreateProcess failed (2) : pk-no-such-program a.txt .\n",
      out);
}

TEST_F(ViewersTest, ViewerThatCannotStartIsReportedAndNeverRefreshed) {
  updateSettings([](Settings& s) { s.gsviewPath = "pk-no-such-viewer"; });
  int result = -2;
  const std::string out = captured([&] { result = viewWithGsview("doc.pdf"); });
  EXPECT_EQ(-1, result);
  EXPECT_EQ("CreateProcess failed (2) : \"pk-no-such-viewer\" doc.pdf.\n", out);
  // Nothing was started, so there is nobody to tell.
  EXPECT_EQ("", captured([] { refreshGsview(); }));
}

}  // namespace

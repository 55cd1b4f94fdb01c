/*
 * Checks the viewer operations where they must refuse or fail, without needing a real document or
 * viewer. Each test runs an operation with standard output captured, then compares both the
 * printed text and the returned code. The cases are a missing document, a missing program and a
 * viewer that cannot start.
 */
#include "console/viewers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/runner.h"
#include "control/settings.h"
#include "testsupport/support.h"

using testing_support::stripEscapes;

namespace {

std::string captured(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  return stripEscapes(testing::internal::GetCapturedStdout());
}

class ViewersTest : public ::testing::Test {
protected:
  Settings s_;
  Gsview gsview_;
  RunControl runControl_;
};

TEST_F(ViewersTest, EveryDocumentOperationWantsALoadedDocument) {
  s_.documentLoaded = false;
  // With GSview chosen and its path leading nowhere, a PostScript or PDF operation that skipped
  // the document check would print a start failure instead of the expected message.
  s_.useGsview = true;
  s_.gsviewPath = "pk-no-such-viewer";
  const struct {
    const char* name;
    std::function<int()> operation;
  } operations[] = {
      {"view", [&] { return viewOutput(s_, gsview_); }},
      {"viewdvi", [&] { return viewDvi(s_); }},
      {"viewps", [&] { return viewPs(s_, gsview_); }},
      {"viewpdf", [&] { return viewPdf(s_, gsview_); }},
      {"edit", [&] { return editDocument(s_); }},
      {"explorer", [&] { return exploreDocumentDirectory(s_); }},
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
      [&] { result = runShellCommand(runControl_, "pk-no-such-program a.txt "); });
  // "File not found" is 2 both on Windows and as ENOENT on POSIX, so one expectation serves both.
  EXPECT_EQ(2, result);
  EXPECT_EQ(
      " Running shell command 'pk-no-such-program a.txt '\n"
      "CreateProcess failed (2) : pk-no-such-program a.txt .\n",
      out);
}

TEST_F(ViewersTest, ViewerThatCannotStartIsReportedAndNeverRefreshed) {
  s_.gsviewPath = "pk-no-such-viewer";
  int result = -2;
  // viewWithGsview does not check for a document, so the default settings are enough to reach the
  // start.
  const std::string out = captured([&] { result = viewWithGsview("doc.pdf", s_, gsview_); });
  EXPECT_EQ(-1, result);
  EXPECT_EQ("CreateProcess failed (2) : \"pk-no-such-viewer\" doc.pdf.\n", out);
  // Nothing was started, so there is nobody to tell.
  EXPECT_EQ("", captured([&] { refreshGsview(gsview_); }));
}

}  // namespace

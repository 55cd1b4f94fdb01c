// The follow-up tools with a helper program of the project's own standing
// in for the user's custom command, so that they run on every backend.

#include "texjobs/tools.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/runner.h"
#include "control/settings.h"
#include "testsupport/support.h"

using testing_support::stripEscapes;

namespace {

class CustomCommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    edit([](Settings& s) {
      s.documentLoaded = true;
      s.documentName = "doc";
    });
  }
  Settings s_;
  RunControl runControl_;

  void edit(const std::function<void(Settings&)>& change) { change(s_); }
};

TEST_F(CustomCommandTest, StartsTheLineWithTheCommandAndReturnsItsExitCode) {
  const std::string child = "\"" + testing_support::testProgram("testchild") + "\"";
  edit([&](Settings& s) { s.customCommand = child + " --exit=3 --print-args"; });
  testing::internal::CaptureStdout();
  const int result = runCustomCommand(runControl_, s_, "-x \"y z\" ");
  const std::string out = stripEscapes(testing::internal::GetCapturedStdout());
  EXPECT_EQ(3, result);
  EXPECT_EQ(0u, out.find("-- Run custom command on doc.tex\n Running '" + child +
                         " --exit=3 --print-args doc.tex -x \"y z\" '\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("[doc.tex]")) << out;
  EXPECT_NE(std::string::npos, out.find("[y z]")) << out;
}

}  // namespace

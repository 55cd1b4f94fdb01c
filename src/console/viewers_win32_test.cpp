// The viewer refresh on Windows: the stand-in viewer opens a window of
// class "gsview_class" with an image window of class "gsview_img_class"
// and records the key messages that reach the image window.

#include "console/viewers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "control/settings.h"
#include "platform/system.h"
#include "testsupport/support.h"

using testing_support::readFile;
using testing_support::TempDir;

namespace {

using testing_support::eventually;

int countLines(const std::string& text, const std::string& line) {
  int n = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l == line) ++n;
  }
  return n;
}

class ViewersWin32Test : public ::testing::Test {
protected:
  void SetUp() override {
    savedCwd_ = platform::currentDirectory();
    ASSERT_TRUE(platform::setCurrentDirectory(dir_.path()));
    s_.documentLoaded = true;
    s_.documentDirectory = dir_.path() + "\\";
    s_.documentName = "doc";
    s_.documentPath = dir_.path() + "\\doc.tex";
    s_.gsviewPath = testing_support::testProgram("viewer");
    s_.useGsview = true;
  }
  void TearDown() override {
    // Removing the log ends the stand-in viewer; it must be gone before its
    // working directory, the temporary one, can be removed.
    const std::string text = log();
    HANDLE viewer = nullptr;
    if (text.rfind("ready ", 0) == 0)
      viewer = ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(text.substr(6)));
    ::DeleteFileW(L"doc.pdf.viewer-log");
    if (viewer) {
      ::WaitForSingleObject(viewer, 60000);
      ::CloseHandle(viewer);
    }
    platform::setCurrentDirectory(savedCwd_);
  }
  std::string log() const { return readFile(dir_.file("doc.pdf.viewer-log")); }

  TempDir dir_;
  Settings s_;
  Gsview gsview_;
  std::string savedCwd_;
};

TEST_F(ViewersWin32Test, RefreshPostsF5ToTheImageWindow) {
  testing::internal::CaptureStdout();
  const int result = viewPdf(s_, gsview_);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(0, result);
  ASSERT_TRUE(eventually([&] { return !log().empty(); }));
  if (log().rfind("no window", 0) == 0)
    GTEST_SKIP() << "Windows cannot be made here (a Wine prefix without a display driver; "
                    "HKCU\\Software\\Wine\\Drivers Graphics=null gives one)";
  ASSERT_EQ(0u, log().rfind("ready ", 0)) << log();

  refreshGsview(gsview_);
  ASSERT_TRUE(eventually([&] { return countLines(log(), "keydown 116 c03f0001") == 1; })) << log();
  refreshGsview(gsview_);
  ASSERT_TRUE(eventually([&] { return countLines(log(), "keydown 116 c03f0001") == 2; })) << log();
}

}  // namespace

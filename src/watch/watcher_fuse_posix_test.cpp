// A document in a FUSE mount (bindfs) of another directory, edited
// underneath the mount: the kernel sends no inotify event for that, so only
// polling sees the edit. The real program, real pdftex, the PDF's text.
//
// Needs /dev/fuse, the right to mount and Debian's bindfs; without them
// the tests are skipped and say why.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/files.h"
#include "testsupport/support.h"

using testing_support::ProgramSession;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

// The program's full path on PATH, or "" (findOnPath fails the test).
std::string programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path ? path : "");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty() || directory[0] != '/') continue;
    const std::string candidate = directory + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

const char* kDocument =
    "\\documentclass{article}\n"
    "\\begin{document}\n"
    "The word is one.\n"
    "\\end{document}\n";

class FuseMount : public ::testing::Test {
protected:
  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse here";
    const std::string bindfs = programOnPath("bindfs");
    if (bindfs.empty()) GTEST_SKIP() << "bindfs is not installed (scripts/install-deps.sh installs it)";
    under_ = dir_.file("under");
    mount_ = dir_.file("mnt");
    testing_support::writeFile(under_ + "/doc.tex", kDocument);
    ASSERT_TRUE(platform::createDirectories(mount_));
    std::string output;
    if (testing_support::runProgramToEnd(bindfs, {"--no-allow-other", under_, mount_}, &output) != 0)
      GTEST_SKIP() << "bindfs cannot mount here (no right to mount?): " << output;
    mounted_ = true;
    ASSERT_EQ(platform::untrustedFileSystem(mount_ + "/"), "FUSE");
  }

  void TearDown() override {
    if (session_) {
      session_->send("q\n");
      session_->closeInput();
      session_->wait(60s);
      session_.reset();
    }
    if (!mounted_) return;
    for (const char* unmount : {"fusermount3", "fusermount"}) {
      const std::string program = programOnPath(unmount);
      if (program.empty()) continue;
      std::string output;
      if (testing_support::runProgramToEnd(program, {"-u", "-z", mount_}, &output) == 0) return;
    }
    std::string output;
    testing_support::runProgramToEnd(programOnPath("umount"), {"-l", mount_}, &output);
  }

  void start(const std::vector<std::string>& options) {
    ProgramSession::Options run;
    run.workingDirectory = mount_;
    run.unsetEnvironment = {"CLICOLOR_FORCE"};
    std::vector<std::string> args = {"--ini=pdflatex"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("doc.tex");
    session_ = std::make_unique<ProgramSession>(PK_BINARY, args, run);
    ASSERT_TRUE(session_->waitForOutput("-- Watching files for change...")) << output();
    ASSERT_NE(pdfText().find("The word is one."), std::string::npos) << output();
  }

  // Written underneath the mount, in place.
  void editUnderneath(const std::string& contents) {
    std::ofstream out(under_ + "/doc.tex", std::ios::binary | std::ios::trunc);
    out << contents;
  }

  std::string pdfText() const { return testing_support::pdfText(mount_ + "/doc.pdf"); }
  std::string output() const { return testing_support::stripEscapes(session_->output()); }

  TempDir dir_;
  std::string under_;
  std::string mount_;
  bool mounted_ = false;
  std::unique_ptr<ProgramSession> session_;
};

TEST_F(FuseMount, PollAutoBringsAnEditUnderneathToThePdf) {
  start({});
  const std::size_t mark = session_->mark();
  const auto edited = std::chrono::steady_clock::now();
  editUnderneath("\\documentclass{article}\n\\begin{document}\nThe word is two.\n\\end{document}\n");
  EXPECT_TRUE(testing_support::eventually([&] { return pdfText().find("The word is two.") != std::string::npos; }))
      << output();
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - edited);
  std::printf("the edit underneath reached the PDF after %lld ms\n",
              static_cast<long long>(latency.count()));
  const std::string out = testing_support::stripEscapes(session_->outputSince(mark));
  EXPECT_NE(out.find("+ \"doc.tex\" changed (dependency file).\n"), std::string::npos) << out;
}

// Written in two parts a second apart: one compilation, of the whole file.
TEST_F(FuseMount, AFileWrittenInTwoPartsIsCompiledOnceComplete) {
  start({"--settle=no"});
  const std::size_t mark = session_->mark();
  {
    std::ofstream out(under_ + "/doc.tex", std::ios::binary | std::ios::trunc);
    out << "\\documentclass{article}\n\\begin{document}\nThe word is " << std::flush;
    std::this_thread::sleep_for(1s);
    out << "three, written in two parts.\n\\end{document}\n" << std::flush;
  }
  EXPECT_TRUE(testing_support::eventually([&] {
    return pdfText().find("The word is three, written in two parts.") != std::string::npos;
  })) << output();
  // A file read after its first part would have been compiled before the
  // whole of it. The build worker's prompt after the compilation may be
  // crowded out by a watcher note (the moved PDF and SyncTeX files are
  // noted at that moment), so an empty line asks for it again.
  bool prompt = false;
  for (int attempt = 0; attempt < 60 && !prompt; ++attempt) {
    prompt = session_->waitForOutput("kiln@>", 1s, mark);
    if (!prompt) session_->send("\n");
  }
  ASSERT_TRUE(prompt) << output();
  const std::string out = testing_support::stripEscapes(session_->outputSince(mark));
  EXPECT_EQ(count(out, "+ \"doc.tex\" changed (dependency file).\n"), 1u) << out;
  EXPECT_EQ(count(out, "-- Compilation of doc.tex ..."), 1u) << out;
}

TEST_F(FuseMount, PollNoNeverSeesAnEditUnderneath) {
  start({"--poll=no"});
  const std::size_t mark = session_->mark();
  editUnderneath("\\documentclass{article}\n\\begin{document}\nThe word is two.\n\\end{document}\n");
  // More than polling and the compilation take.
  std::this_thread::sleep_for(3s);
  EXPECT_NE(pdfText().find("The word is one."), std::string::npos) << output();
  const std::string out = testing_support::stripEscapes(session_->outputSince(mark));
  EXPECT_EQ(out.find("changed"), std::string::npos) << out;
}

}  // namespace

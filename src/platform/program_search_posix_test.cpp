// The one rule by which the POSIX backend finds a command's program.

#include "platform/program_search_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system.h"
#include "testsupport/support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Checks findProgram against a temporary directory that doubles as the current directory, so a
// lookup that wrongly falls back to it finds a real executable and fails the test. The fixture
// plants the programs, and each test then sets or unsets PATH itself before searching. PATH and
// the current directory belong to the whole process, so both are saved before a test and put back
// after it.
void writeProgram(const std::string& path, mode_t mode = 0755) {
  writeFile(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), mode);
}

class ProgramSearch : public ::testing::Test {
protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) savedPath_ = p;
    savedCwd_ = platform::currentDirectory();
    // The current directory holds a program of every name searched, as a
    // document's folder could.
    ASSERT_TRUE(platform::setCurrentDirectory(dir_.path()));
    for (const char* name : {"tool", "plain", "only-here"}) writeProgram(dir_.file(name));
    // Reachable through the relative PATH entry "rel", so skipping that entry is what keeps it
    // from being found.
    writeProgram(dir_.file("rel/tool"));
    writeProgram(dir_.file("abs/tool"));
    // Mode 0644 has no execute bit: alone on PATH this file gives EACCES, while with abs2 behind
    // it the search goes on and returns abs2/plain.
    writeProgram(dir_.file("noexec/plain"), 0644);
    writeProgram(dir_.file("abs2/plain"));
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    platform::setCurrentDirectory(savedCwd_);
  }
  TempDir dir_;
  std::string savedPath_;
  std::string savedCwd_;
};

TEST_F(ProgramSearch, OnlyAbsolutePathEntriesSupplyBareNames) {
  const std::string abs = dir_.file("abs");
  // With "::.:rel" the answer is ENOENT although ./tool and rel/tool both exist and are
  // executable.
  struct Case {
    std::string path;
    const char* name;
    unsigned long error;
    std::string found;
  } cases[] = {
      {":" + abs, "tool", 0, abs + "/tool"},                     // empty entry first
      {abs + ":", "tool", 0, abs + "/tool"},                     // empty entry last
      {".:rel:" + abs, "tool", 0, abs + "/tool"},                // relative entries
      {"::.:rel", "tool", ENOENT, ""},                           // nothing absolute
      {"", "only-here", ENOENT, ""},                             // PATH set but empty
      {abs + "/", "tool", 0, abs + "/tool"},                     // a trailing slash
      {dir_.file("noexec"), "plain", EACCES, ""},                // found, not executable
      {dir_.file("noexec") + ":" + dir_.file("abs2"), "plain", 0, dir_.file("abs2/plain")},
  };
  for (const Case& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    // A sentinel, since a failed search must leave the caller's string as it was.
    std::string found = "untouched";
    EXPECT_EQ(c.error, platform::findProgram(c.name, &found)) << "PATH=" << c.path;
    EXPECT_EQ(c.error == 0 ? c.found : "untouched", found) << "PATH=" << c.path;
  }
}

TEST_F(ProgramSearch, NamesWithASlashAreTakenAsTheyAre) {
  ::setenv("PATH", dir_.file("abs").c_str(), 1);
  std::string found;
  EXPECT_EQ(0u, platform::findProgram("./tool", &found));
  // The relative name is joined to the current directory without being normalised, so the "./"
  // stays.
  EXPECT_EQ(dir_.path() + "/./tool", found);
  EXPECT_EQ(0u, platform::findProgram(dir_.file("rel/tool"), &found));
  EXPECT_EQ(dir_.file("rel/tool"), found);
  EXPECT_EQ(static_cast<unsigned long>(ENOENT), platform::findProgram("./missing", &found));
  // An empty name is an error, never the directory itself.
  EXPECT_EQ(static_cast<unsigned long>(ENOENT), platform::findProgram("", &found));
}

TEST_F(ProgramSearch, WithoutPathTheSystemDirectoriesAreSearched) {
  ::unsetenv("PATH");
  std::string found;
  EXPECT_EQ(0u, platform::findProgram("sh", &found));
  EXPECT_EQ('/', found.front());
  EXPECT_NE(dir_.file("sh"), found);
}

}  // namespace

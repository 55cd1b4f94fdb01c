/*
 * Checks the behaviour that does not depend on one platform's rules. Expected paths are built with
 * kPathSeparator and compared through samePath, so the same text serves either separator and
 * either treatment of case. The directory test changes process-wide state and has to go back to
 * the old directory before it ends.
 */
#include "platform/system.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testsupport/support.h"

using namespace platform;

TEST(System, ExecutablePathNamesThisTestProgram) {
  std::string exe = executablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_FALSE(isRelativePath(exe));
  EXPECT_TRUE(isRegularFile(exe));
  // Tied to the name of the test binary, so renaming that target breaks this check.
  EXPECT_NE(exe.find("system_test"), std::string::npos) << exe;
}

TEST(System, EnvironmentVariables) {
  EXPECT_FALSE(getEnvironmentVariable("PROOFKILN_SURELY_UNSET_VARIABLE").has_value());
  auto path = getEnvironmentVariable("PATH");
  ASSERT_TRUE(path.has_value());
  EXPECT_FALSE(path->empty());
}

TEST(System, CurrentDirectoryAndFullPaths) {
  std::string before = currentDirectory();
  ASSERT_FALSE(before.empty());
  {
    testing_support::TempDir dir;
    ASSERT_TRUE(setCurrentDirectory(dir.path()));
    std::string here = currentDirectory();
    EXPECT_TRUE(samePath(fullPath("."), here)) << fullPath(".") << " vs " << here;
    std::string sep(1, kPathSeparator);
    EXPECT_TRUE(samePath(fullPath("doc.tex"), here + sep + "doc.tex"));
    EXPECT_TRUE(samePath(fullPath("sub" + sep + ".." + sep + "doc.tex"), here + sep + "doc.tex"));
    EXPECT_TRUE(samePath(fullPath("a" + sep + "." + sep + "b.tex"), here + sep + "a" + sep + "b.tex"));
    // A full path stays as it is.
    std::string absolute = here + sep + "x.tex";
    EXPECT_TRUE(samePath(fullPath(absolute), absolute));
    EXPECT_EQ(fullPath(""), "");
    // Leaves the directory before the TempDir goes out of scope, since Windows does not delete a
    // directory that is a process's current one.
    ASSERT_TRUE(setCurrentDirectory(before));
  }
  EXPECT_FALSE(setCurrentDirectory(before + kPathSeparator + "surely-missing-directory"));
  // A failed change must leave the current directory as it was.
  EXPECT_EQ(currentDirectory(), before);
}

TEST(System, PathSeparatorIsOneOfTheSeparators) {
  EXPECT_TRUE(isPathSeparator(kPathSeparator));
  EXPECT_TRUE(isPathSeparator('/'));
  EXPECT_FALSE(isPathSeparator('a'));
  EXPECT_FALSE(isPathSeparator('.'));
  // Windows meets this bound exactly, with its MAX_PATH of 260.
  EXPECT_GE(kMaxPath, 260u);
}

TEST(System, LastErrorCodeAfterAFailure) {
  EXPECT_FALSE(setCurrentDirectory("surely-missing-directory-xyz"));
  EXPECT_NE(lastErrorCode(), 0u);
}

/*
 * Checks the Windows path rules, the architecture fallback for GSview and the recognition of the
 * program's own output file. The last two change process-wide state, an environment variable and
 * the standard output handle, so each saves the old value and restores it before the test ends.
 * The GSview test runs only where neither App Paths key opens, because a registered path would be
 * returned ahead of the fallback.
 */
#include "platform/system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/unicode_win32.h"
#include "testsupport/support.h"

using namespace platform;

TEST(SystemWin32, PathRules) {
  // "\x" names no drive and still counts as absolute, because PathIsRelativeW takes a leading
  // backslash as rooted.
  struct Case {
    const char* path;
    bool relative;
  } cases[] = {{"c:\\doc.tex", false}, {"\\\\server\\share\\x", false}, {"\\x", false},
               {"doc.tex", true},      {"sub\\doc.tex", true},           {"..\\doc.tex", true}};
  for (const Case& c : cases) EXPECT_EQ(isRelativePath(c.path), c.relative) << c.path;
  EXPECT_EQ(kPathSeparator, '\\');
  EXPECT_TRUE(isPathSeparator('\\'));
  EXPECT_TRUE(isPathSeparator(':'));
  EXPECT_EQ(kMaxPath, 260u);
  EXPECT_TRUE(samePath("C:\\Dir\\Doc.TEX", "c:\\dir\\doc.tex"));
  EXPECT_FALSE(samePath("c:\\dir\\a.tex", "c:\\dir\\b.tex"));
}

namespace {

// Asks only whether the key opens, so a key without a readable default value also makes the test
// skip, although findGsview would pass over it.
bool appPathKeyExists(const wchar_t* key) {
  HKEY handle;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS)
    return false;
  ::RegCloseKey(handle);
  return true;
}

}  // namespace

TEST(SystemWin32, GsviewWithoutRegistryFollowsTheProcessorArchitecture) {
  if (appPathKeyExists(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\gsview32.exe") ||
      appPathKeyExists(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\gsview64.exe"))
    GTEST_SKIP() << "GSview is registered here";
  wchar_t saved[256] = L"";
  // When this is false the variable is removed at the end instead of being set to an empty string.
  bool had = ::GetEnvironmentVariableW(L"PROCESSOR_ARCHITECTURE", saved, 256) > 0;
  // The comparison is exact, so "X86" gets the 64-bit path like any other value. A null value
  // deletes the variable and tests the unset case.
  struct Case {
    const wchar_t* value;
    const char* expected;
  } cases[] = {{L"x86", "c:\\program files\\ghostgum\\gsview\\gsview32.exe"},
               {L"AMD64", "c:\\program files\\ghostgum\\gsview\\gsview64.exe"},
               {L"X86", "c:\\program files\\ghostgum\\gsview\\gsview64.exe"},
               {nullptr, "c:\\program files\\ghostgum\\gsview\\gsview64.exe"}};
  for (const Case& c : cases) {
    ::SetEnvironmentVariableW(L"PROCESSOR_ARCHITECTURE", c.value);
    EXPECT_EQ(findGsview(), c.expected);
  }
  ::SetEnvironmentVariableW(L"PROCESSOR_ARCHITECTURE", had ? saved : nullptr);
}

// The watcher passes over the file the program's output goes to, however
// the output was sent there.
TEST(SystemWin32, OwnOutputFileIsTheOneStandardOutputIsOpenOn) {
  testing_support::TempDir dir;
  const std::string log = dir.file("log.txt");
  const std::string other = dir.file("other.txt");
  testing_support::writeFile(other, "other");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(toWide(log).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  // Both answers are stored and checked later, so that no expectation runs while standard output
  // is swapped.
  const bool own = isOwnOutputFile(log);
  const bool otherOwn = isOwnOutputFile(other);
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(file);
  EXPECT_TRUE(own);
  EXPECT_FALSE(otherOwn);
  // The log still exists, so this false does not come from a failed open.
  EXPECT_FALSE(isOwnOutputFile(log));  // standard output is no file now
}

/*
 * Runs FileGlob against real files in a temporary folder. The tests create their files, add plain
 * names or patterns that usually start with that folder, and compare the entries with names built
 * the same way. Between them they cover sorting, argument order, directories, failed additions,
 * growth of the storage and UTF-8 names.
 */
#include "cmdline/file_glob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dirsearch.h"
#include "testsupport/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeFile;
using Names = std::vector<std::string>;

// A folder of small files, addressed through patterns that carry the
// folder as their directory part.
class FileGlobTest : public ::testing::Test {
protected:
  void make(const Names& names) {
    for (const auto& n : names) writeFile(dir.file(n), "x");
  }
  // Joined with '/', because a match comes back as the pattern's directory part plus its name and
  // must equal this string.
  std::string in(const std::string& name) const { return dir.path() + "/" + name; }
  Names in(const Names& names) const {
    Names out;
    for (const auto& n : names) out.push_back(in(n));
    return out;
  }
  // Creates 'Probe' and asks for 'PROBE'; the file is removed again so that it does not turn up in
  // the caller's matches.
  bool caseInsensitiveFileSystem() {
    make({"Probe"});
    bool isDir = false;
    const bool found = platform::readAttributes(in("PROBE"), isDir);
    fs::remove(dir.file("Probe"));
    return found;
  }
  TempDir dir;
};

// '_' comes before the letters because they are compared in lower case, 95 against 97 for 'a';
// against an upper-case 'A', 65, it would come after.
TEST_F(FileGlobTest, WildcardMatchesComeSortedWithoutRegardToCase) {
  const bool foldsCase = caseInsensitiveFileSystem();
  make({"b.tex", "A.tex", "c.TEX", "_x.tex", "note.md"});
  FileGlob glob(true);
  ASSERT_EQ(GlobOk, glob.add(in("*.tex").c_str()));
  // Case counts in the match where the file system's names do.
  if (foldsCase)
    EXPECT_EQ(in(Names{"_x.tex", "A.tex", "b.tex", "c.TEX"}), glob.entries());
  else
    EXPECT_EQ(in(Names{"_x.tex", "A.tex", "b.tex"}), glob.entries());

  // Three question marks match an extension of either case, so 'c.TEX' is found whether or not the
  // file system folds case, while 'note.md' is one character short.
  FileGlob all(true);
  ASSERT_EQ(GlobOk, all.add(in("*.???").c_str()));
  EXPECT_EQ(in(Names{"_x.tex", "A.tex", "b.tex", "c.TEX"}), all.entries());
}

TEST_F(FileGlobTest, PatternsKeepTheirOrderAndOnlyEachPatternsMatchesAreSorted) {
  make({"main.tex", "z.sty", "B.sty", "a.sty", "chap/intro.tex", "chap/Appendix.tex"});
  FileGlob glob(true);
  const std::string mainTex = in("main.tex"), sty = in("*.sty"), zTex = in("z.sty"),
                    chap = in("chap/*.tex"), again = in("*.tex");
  char* patterns[] = {const_cast<char*>(zTex.c_str()), const_cast<char*>(mainTex.c_str()),
                      const_cast<char*>(sty.c_str()), const_cast<char*>(chap.c_str()),
                      const_cast<char*>(again.c_str())};
  // The last pattern finds main.tex a second time but does not descend into 'chap'.
  ASSERT_EQ(GlobOk, glob.addAll(5, patterns));
  // A plain name is never sorted against its neighbours, and duplicates stay.
  EXPECT_EQ(in(Names{"z.sty", "main.tex", "a.sty", "B.sty", "z.sty", "chap/Appendix.tex",
                     "chap/intro.tex", "main.tex"}),
            glob.entries());
  EXPECT_EQ(8, glob.count());
}

TEST_F(FileGlobTest, RelativePatternsSearchTheCurrentDirectory) {
  make({"main.tex", "b.sty", "A.sty", "chap/intro.tex"});
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  FileGlob glob(true);
  char mainTex[] = "main.tex", sty[] = "*.sty", chap[] = "chap/*.tex";
  char* patterns[] = {mainTex, sty, chap};
  const int result = glob.addAll(3, patterns);
  const Names entries = glob.entries();
  // The current directory belongs to the whole process, so it is put back before the checks.
  fs::current_path(previous);
  EXPECT_EQ(GlobOk, result);
  EXPECT_EQ((Names{"main.tex", "A.sty", "b.sty", "chap/intro.tex"}), entries);
}

TEST_F(FileGlobTest, FilesOnlyLeavesDirectoriesOut) {
  make({"a.tex", "sub/b.tex"});
  FileGlob files(true);
  EXPECT_EQ(GlobOk, files.add(in("sub").c_str()));
  EXPECT_EQ(0, files.count());
  EXPECT_EQ(GlobOk, files.add(in("*").c_str()));
  EXPECT_EQ(in(Names{"a.tex"}), files.entries());

  FileGlob everything(false);
  EXPECT_EQ(GlobOk, everything.add(in("sub").c_str()));
  EXPECT_EQ(GlobOk, everything.add(in("*").c_str()));
  // The first 'sub' comes from the plain name, the rest from '*', which also delivers '.' and
  // '..'.
  EXPECT_EQ(in(Names{"sub", ".", "..", "a.tex", "sub"}), everything.entries());
}

TEST_F(FileGlobTest, NothingToAddIsNoMatchAndEarlierEntriesStay) {
  make({"a.tex"});
  const std::string good = in("a.tex"), missing = in("nope.tex"), none = in("*.xyz"),
                    after = in("a.tex");
  // In turn: a missing file, a pattern without matches, an empty name, a wildcard in the directory
  // part, and a file used as a folder. Each stops addAll before its third argument, so only the
  // first entry remains.
  for (const std::string& bad : {missing, none, std::string(), in("*/a.tex"), in("a.tex/")}) {
    SCOPED_TRACE(bad);
    FileGlob glob(true);
    char* patterns[] = {const_cast<char*>(good.c_str()), const_cast<char*>(bad.c_str()),
                        const_cast<char*>(after.c_str())};
    EXPECT_EQ(GlobNoMatch, glob.addAll(3, patterns));
    EXPECT_EQ(Names{good}, glob.entries());
  }
  FileGlob glob(false);
  EXPECT_EQ(GlobNoMatch, glob.add(nullptr));
  EXPECT_EQ(0, glob.count());
  EXPECT_EQ(Names{}, glob.entries());
}

TEST_F(FileGlobTest, ManyAndLongEntriesSurviveTheBufferMoving) {
  make({"a.tex", "b.tex"});
  // Long names and many of them push both blocks through several doublings;
  // reading between additions switches the index back and forth.
  std::string longPath = in("");
  // Adds 2000 characters without changing which file is meant, so this entry alone outgrows the
  // initial 1024 bytes. Where the system refuses such a path, short names are used instead.
  for (int k = 0; k < 1000; ++k) longPath += "./";
  longPath += "a.tex";
  bool isDir = false;
  const bool longAccepted = platform::readAttributes(longPath, isDir);
  FileGlob glob(true);
  Names expected;
  for (int k = 0; k < 3000; ++k) {
    const std::string name =
        k % 7 == 0 && longAccepted ? longPath : in(k % 2 ? "a.tex" : "b.tex");
    ASSERT_EQ(GlobOk, glob.add(name.c_str()));
    expected.push_back(name);
    if (k % 500 == 0) {
      ASSERT_EQ(expected, glob.entries());
    }
  }
  const char* const* list = glob.files();
  ASSERT_EQ(3000, glob.count());
  for (int k = 0; k < 3000; ++k) ASSERT_EQ(expected[k], list[k]);
}

TEST_F(FileGlobTest, NamesBeyondAsciiMatchWholeCharacters) {
  // Created through a UTF-8 path so that the name is right on every system.
  std::ofstream(fs::path(dir.path()) / fs::path(u8"\u00fcber.tex")) << "x";
  make({"xber.tex"});
  FileGlob glob(true);
  ASSERT_EQ(GlobOk, glob.add(in("?ber.tex").c_str()));
  // 'x' is 120 and the first UTF-8 byte of the other name is 195, so that name comes second. The
  // literal is split because the hex escape would otherwise take in the 'be' that follows.
  EXPECT_EQ(in(Names{"xber.tex", "\xc3\xbc" "ber.tex"}), glob.entries());
  FileGlob exact(true);
  ASSERT_EQ(GlobOk, exact.add(in("\xc3\xbc*").c_str()));
  EXPECT_EQ(in(Names{"\xc3\xbc" "ber.tex"}), exact.entries());
  EXPECT_EQ(GlobOk, exact.add(in("\xc3\xbc" "ber.tex").c_str()));
  EXPECT_EQ(2, exact.count());
}

}  // namespace

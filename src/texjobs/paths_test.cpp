/*
 * Checks the path helpers on literal strings, so none of the named files has to exist. Where
 * separators differ between platforms, the expected value is chosen at run time or built from
 * platform::kPathSeparator. The later tests fill a Settings by hand and follow it through auxPath
 * into the two list names.
 */
#include "texjobs/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control/settings.h"
#include "platform/system.h"

namespace {

// Decides which expectations apply: on Windows the backslash and the drive colon count as
// separators too.
const bool kWindowsPaths = platform::kPathSeparator == '\\';

TEST(FileExtension, ScansBackFromTheEnd) {
  struct Case {
    const char* path;
    std::optional<std::size_t> position;
  };
  // A position is the index just after the dot: in "thesis.tex" the dot is at 6, giving 7.
  // "thesis." also gives 7, its full length, which means an empty extension and differs from
  // nullopt.
  const Case cases[] = {
      {"thesis.tex", 7},
      {"archive.tar.gz", 12},
      {"thesis.", 7},
      {"thesis", std::nullopt},
      {"", std::nullopt},
      {"dir.d/thesis", std::nullopt},  // a dot in a directory name is no extension
      {"dir.d/thesis.pre", 13},
      {"/home/me/.hidden", 10},
      {"C:thesis.tex", 9},  // the drive colon does not stop the scan
      {"a.b:c", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fileExtension(c.path), c.position);
  }
}

TEST(FileExtension, BackslashFollowsThePlatformRules) {
  // "dir.d\thesis": a separator on Windows, an ordinary character here.
  if (kWindowsPaths)
    EXPECT_EQ(fileExtension("dir.d\\thesis"), std::nullopt);
  else
    EXPECT_EQ(fileExtension("dir.d\\thesis"), std::optional<std::size_t>(4));
}

TEST(FileNamePart, PositionAfterTheLastSeparator) {
  EXPECT_EQ(fileNamePart("thesis.tex"), 0u);
  EXPECT_EQ(fileNamePart(""), 0u);
  EXPECT_EQ(fileNamePart("/home/me/thesis.tex"), 9u);
  EXPECT_EQ(fileNamePart("chapters/"), 9u);
  // Here the drive colon does end the directory part on Windows, unlike in fileExtension, which
  // passes over it.
  EXPECT_EQ(fileNamePart("C:thesis.tex"), kWindowsPaths ? 2u : 0u);
  EXPECT_EQ(fileNamePart("a\\b.tex"), kWindowsPaths ? 2u : 0u);
}

TEST(DirectoryPart, CopiesTheDirectoryWithItsSeparator) {
  // Starting from "old" shows that success replaces the earlier text, even when the directory part
  // is empty.
  std::string out = "old";
  EXPECT_TRUE(directoryPart("/home/me/thesis.tex", out, 260));
  EXPECT_EQ(out, "/home/me/");
  EXPECT_TRUE(directoryPart("thesis.tex", out, 260));
  EXPECT_EQ(out, "");
  // The buffer must hold the text and its terminator.
  EXPECT_TRUE(directoryPart("/ab/c", out, 5));
  EXPECT_EQ(out, "/ab/");
  // "/ab/" needs 4 characters plus a terminator, so a size of 4 is one short. A refusal comes
  // before out is assigned, which is why "kept" survives.
  out = "kept";
  EXPECT_FALSE(directoryPart("/ab/c", out, 4));
  EXPECT_FALSE(directoryPart("/ab/c", out, 0));
  EXPECT_EQ(out, "kept");
}

TEST(DirectoryPart, DriveRootGetsThePlatformSeparator) {
  std::string out;
  ASSERT_TRUE(directoryPart("C:/thesis.tex", out, 260));
  // The directory part "C:/" has a colon just before its last character, and that makes
  // directoryPart rewrite the separator.
  EXPECT_EQ(out, std::string("C:") + platform::kPathSeparator);
}

TEST(AuxNames, JoinDirectoryAuxDirectoryAndName) {
  const std::string sep(1, platform::kPathSeparator);
  Settings s;
  // The document directory has to bring its own trailing separator, since auxPath joins the two
  // parts without adding one.
  s.documentDirectory = sep + "papers" + sep;
  s.documentName = "thesis";
  s.auxDirectory = "TeXAux";
  EXPECT_EQ(auxPath(s), sep + "papers" + sep + "TeXAux");
  EXPECT_EQ(depPath(s), sep + "papers" + sep + "TeXAux" + sep + "thesis.dep");
  EXPECT_EQ(preambleDepPath(s), sep + "papers" + sep + "TeXAux" + sep + "thesis-preamble.dep");

  // Without an auxiliary directory the lists lie beside the main file.
  s.auxDirectory = "";
  EXPECT_EQ(auxPath(s), s.documentDirectory);
  // depPath adds its separator regardless, so with "/" the expected text is "/papers//thesis.dep".
  EXPECT_EQ(depPath(s), s.documentDirectory + sep + "thesis.dep");

  // Joined as given, without any check.
  s.auxDirectory = "../out";
  EXPECT_EQ(auxPath(s), s.documentDirectory + "../out");
  s.auxDirectory = "out" + sep + "sub";
  EXPECT_EQ(auxPath(s), sep + "papers" + sep + "out" + sep + "sub");
}

TEST(AuxNames, AnAbsoluteAuxDirectoryIsTakenAsItIs) {
  const std::string sep(1, platform::kPathSeparator);
  Settings s;
  s.documentDirectory = sep + "papers" + sep;
  s.documentName = "thesis";
  // This entry starts with the platform's own separator, so it counts as absolute on either
  // platform.
  std::vector<std::string> absolute = {sep + "abs" + sep + "aux"};
  // Rooted on the current drive, which is the document's, or on a drive.
  if (kWindowsPaths) absolute.insert(absolute.end(), {"/abs/aux", "C:\\abs\\aux", "C:/abs"});
  for (const std::string& dir : absolute) {
    s.auxDirectory = dir;
    EXPECT_TRUE(auxDirectoryIsAbsolute(dir)) << dir;
    EXPECT_EQ(auxPath(s), dir);
    EXPECT_EQ(depPath(s), dir + sep + "thesis.dep");
  }
  // The empty name counts as relative, so auxPath falls back to the document directory itself.
  for (const char* dir : {"TeXAux", "out/sub", "", "../out"})
    EXPECT_FALSE(auxDirectoryIsAbsolute(dir)) << dir;
}

}  // namespace

// The allow list on its own, in a temporary directory: what it keeps, how
// it reads and writes, and which preference lines need it.

#include "control/trust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "control/commands.h"
#include "testsupport/support.h"

namespace {

namespace fs = std::filesystem;

// The list tests hand these two digests straight to the list, so the preference files they name
// need not exist on disk. Two different values let one path stand for a file before and after a
// change.
const std::string kDigestA = "900150983cd24fb0d6963f7d28e17f72";  // MD5 of "abc"
const std::string kDigestB = "d41d8cd98f00b204e9800998ecf8427e";  // MD5 of ""

// Counts line ends, so comment lines and foreign lines count too, while a last line without its
// line end does not: "a\nb" gives 1. The ++at steps past the line end just found; without it find
// would return the same position forever.
std::size_t entries(const std::string& list) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = list.find('\n', at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST(Trust, DigestsAreTheMd5OfTheContents) {
  EXPECT_EQ(contentDigest("abc"), kDigestA);
  EXPECT_EQ(contentDigest(""), kDigestB);
  EXPECT_EQ(contentDigest("run touch first\n"), "f05260e3dc1c36328c6db506eb5c6009");
}

// The value decides as well as the name: ini=pdflatex passes, but the same program with an option
// after it, or given as a path, is risky. A line with an unknown name counts as not risky.
TEST(Trust, RiskyLinesAreWhatADirectiveMayNotDo) {
  const struct {
    const char* line;
    bool risky;
  } cases[] = {
      {"run touch x", true},          {"r touch x", true},
      {"spawn", true},                {"s other.tex", true},
      {"custom=touch x", true},       {"custom_args=-shell-escape", true},
      {"ini=./evil", true},           {"ini=\"pdflatex -shell-escape\"", true},
      {"aux-directory=/abs", true},   {"aux-directory=../up", true},
      {"aux-directory=-x", true},     {"ini=pdflatex", false},
      {"ini=latex", false},           {"aux-directory=out/sub", false},
      {"aux-directory=", false},      {"afterjob=custom", false},
      {"filter=err", false},          {"compile", false},
      {"load other.tex", false},      {"allow", false},
      {"no-such-thing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(preferenceLineIsRisky(parseCommand(c.line)), c.risky) << c.line;
}

TEST(Trust, ARecordedFileIsAllowedWithItsDigestOnly) {
  testing_support::TempDir dir;
  AllowList list(dir.file("state/proofkiln/allowed"));
  const std::string doc = dir.file("doc.kiln");
  // Nothing has been written to the list yet, and that must read as an empty list, not as
  // Unusable.
  EXPECT_EQ(list.lookup(doc, kDigestA), AllowList::Lookup::NotAllowed);
  ASSERT_TRUE(list.record(doc, kDigestA));
  EXPECT_EQ(list.lookup(doc, kDigestA), AllowList::Lookup::Allowed);
  // Permission belongs to the pair of path and digest: changed contents lose it, and the same
  // contents under another path never had it.
  EXPECT_EQ(list.lookup(doc, kDigestB), AllowList::Lookup::NotAllowed);
  EXPECT_EQ(list.lookup(dir.file("other.kiln"), kDigestA), AllowList::Lookup::NotAllowed);
  // Another list object reads the same file.
  AllowList again(list.path());
  EXPECT_EQ(again.lookup(doc, kDigestA), AllowList::Lookup::Allowed);
}

TEST(Trust, ARecordReplacesTheFilesEntryAndKeepsTheOthersAndForeignLines) {
  testing_support::TempDir dir;
  const std::string path = dir.file("allowed");
  testing_support::writeFile(path, "# mine\nsomething else\n" + kDigestB + " " + dir.file("b.kiln") + "\n");
  AllowList list(path);
  ASSERT_TRUE(list.record(dir.file("a.kiln"), kDigestA));
  // The second record for the same path must replace the first. Two foreign lines, b.kiln and one
  // a.kiln make the 4 line ends expected below; plain appending would give 5.
  ASSERT_TRUE(list.record(dir.file("a.kiln"), kDigestB));
  const std::string text = testing_support::readFile(path);
  EXPECT_EQ(text, "# mine\nsomething else\n" + kDigestB + " " + dir.file("b.kiln") + "\n" + kDigestB +
                      " " + dir.file("a.kiln") + "\n");
  EXPECT_EQ(list.lookup(dir.file("a.kiln"), kDigestA), AllowList::Lookup::NotAllowed);
  EXPECT_EQ(list.lookup(dir.file("b.kiln"), kDigestB), AllowList::Lookup::Allowed);
  // Nothing is left beside it.
  std::size_t files = 0;
  // Each regular file adds 1, so a temporary file left over from rewriting the list would make the
  // sum 2.
  for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(entries(text), 4u);
}

TEST(Trust, PathsWithBlanksAndOutsideAscii) {
  testing_support::TempDir dir;
  AllowList list(dir.file("allowed"));
  // A hex escape swallows every hex digit after it. Here a backslash, "s" or "." ends each one; a
  // letter from a to f in that place would change the byte.
  const std::string doc = dir.file("my th\xC3\xA8se/doc \xE8\xAB\x96.kiln");
  ASSERT_TRUE(list.record(doc, kDigestA));
  EXPECT_EQ(list.lookup(doc, kDigestA), AllowList::Lookup::Allowed);
  // This is the recorded path cut at its last blank, which a reader splitting lines at blanks
  // could mistake for the whole path.
  EXPECT_EQ(list.lookup(dir.file("my th\xC3\xA8se/doc"), kDigestA), AllowList::Lookup::NotAllowed);
  // A line end would make a second entry of the path's end.
  EXPECT_FALSE(list.record(dir.file("a\n" + kDigestB + " x.kiln"), kDigestA));
}

TEST(Trust, AListThatCannotBeReadIsNeitherUsedNorOverwritten) {
  testing_support::TempDir dir;
  // A directory in the file's place makes reading fail even for root, whom permission bits would
  // not stop.
  fs::create_directories(dir.file("allowed"));
  AllowList list(dir.file("allowed"));
  testing_support::CaptureOutput output;
  EXPECT_EQ(list.lookup(dir.file("doc.kiln"), kDigestA), AllowList::Lookup::Unusable);
  EXPECT_FALSE(list.record(dir.file("doc.kiln"), kDigestA));
  EXPECT_TRUE(fs::is_directory(dir.file("allowed")));
  // Said once.
  const std::string said = testing_support::stripEscapes(output.text());
  EXPECT_EQ(said, "Cannot read the list of allowed preference files " + dir.file("allowed") +
                      ": no preference file is allowed to run or choose programs.\n");
}

TEST(Trust, AListWithoutAPlaceAllowsNothing) {
  // Braces are needed: with parentheses this line would declare a function named list.
  AllowList list{std::string()};
  testing_support::CaptureOutput output;
  EXPECT_EQ(list.lookup("doc.kiln", kDigestA), AllowList::Lookup::Unusable);
  EXPECT_FALSE(list.record("doc.kiln", kDigestA));
  // One line end for both calls together: the lookup and the record must not each print a message.
  EXPECT_EQ(entries(output.text()), 1u);
}

}  // namespace

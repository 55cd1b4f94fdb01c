#include "watch/dependencies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/system.h"
#include "testsupport/support.h"
#include "texjobs/paths.h"

using testing_support::TempDir;
using testing_support::writeFile;

namespace {

const bool kBackslashes = platform::kPathSeparator == '\\';

// Writes a path of the table the platform's way: "/" becomes the
// separator and a leading "@" the root ("/" here, "C:\" on Windows).
std::string native(const std::string& p) {
  std::string out;
  std::size_t i = 0;
  if (!p.empty() && p[0] == '@') {
    out = kBackslashes ? "C:\\" : "/";
    i = 1;
  }
  for (; i < p.size(); ++i) out += p[i] == '/' ? platform::kPathSeparator : p[i];
  return out;
}

// A temporary directory's own name, written with the platform separator
// and ending with it, as the document directory is.
std::string directoryOf(const TempDir& dir) {
  return platform::fromFsPath(platform::toFsPath(dir.path()).make_preferred()) +
         platform::kPathSeparator;
}

struct PathCase {
  const char* path;
  const char* base;
  const char* expected;
};

TEST(Dependencies, AbsolutePathTable) {
  const PathCase cases[] = {
      {"chap1.tex", "@doc/dir/", "@doc/dir/chap1.tex"},
      {"figs/plot.tex", "@doc/dir/", "@doc/dir/figs/plot.tex"},
      {"../common/defs.sty", "@doc/dir/", "@doc/common/defs.sty"},
      {"./chap1.tex", "@doc/dir/", "@doc/dir/./chap1.tex"},  // only ".." is resolved
      {"a//b/../c.tex", "@doc/dir", "@doc/dir/a/c.tex"},     // empty components vanish
      {"../../../../x.tex", "@doc/dir/", "@x.tex"},          // cannot climb above the root
      {"", "@doc/dir/", "@doc/dir"},                         // no trailing separator
      {"@abs/x.tex", "@doc/dir/", "@abs/x.tex"},             // absolute: kept as written
      {"@abs/../x.tex", "@doc/", "@abs/../x.tex"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(absolutePath(native(c.path), native(c.base)), native(c.expected))
        << "path \"" << c.path << "\" base \"" << c.base << "\"";
  }
  // A backslash separates only where it is the separator.
  EXPECT_EQ(absolutePath("figs\\plot.tex", native("@doc/")),
            kBackslashes ? native("@doc/figs/plot.tex") : native("@doc/figs\\plot.tex"));
}

TEST(Dependencies, RelativePathTable) {
  const PathCase cases[] = {
      {"@doc/dir/chap1.tex", "@doc/dir/", "chap1.tex"},
      {"@doc/dir/sub/a.tex", "@doc/dir/", "sub/a.tex"},
      {"@doc/other/a.tex", "@doc/dir/", "../other/a.tex"},
      {"@usr/share/x.sty", "@doc/dir", "../../usr/share/x.sty"},
      {"@doc/dir/chap1.tex", "@doc//dir", "chap1.tex"},
      {"@doc/dir", "@doc/dir/", "."},  // the base itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relativePath(native(c.path), native(c.base)), native(c.expected))
        << "target \"" << c.path << "\" base \"" << c.base << "\"";
  }
  // Case counts where the file system is case-sensitive.
  EXPECT_EQ(relativePath(native("@Doc/a.tex"), native("@doc/")),
            kBackslashes ? "a.tex" : native("../Doc/a.tex"));
}

TEST(Dependencies, MakePathEntryFindsTheNamePart) {
  PathEntry e = makePathEntry(native("@doc/dir/"), native("figs/plot.tex"));
  EXPECT_EQ(e.path, native("@doc/dir/figs/plot.tex"));
  EXPECT_EQ(e.path.substr(e.namePart), "plot.tex");
}

TEST(Dependencies, ReadDependencyFile) {
  TempDir dir;
  const std::string base = directoryOf(dir);
  std::string tooLong(platform::kMaxPath + 10, 'x');
  writeFile(dir.file("doc.dep"), "chap1\n"
                                 "figs/plot.tex\n"
                                 "\n"
                                 "../common/defs.sty\r\n" +
                                     tooLong + "\n" +
                                     native("@abs/file.cls") + "\n"
                                     "sub.dir/noext\n"
                                     "last-line-without-end");
  PathList list;
  readDependencyFile(dir.file("doc.dep"), list, base);
  std::string parent = absolutePath("..", base);
  std::vector<std::string> expected = {
      base + "chap1.tex",
      base + native("figs/plot.tex"),
      parent + native("/common/defs.sty"),
      native("@abs/file.cls"),
      base + native("sub.dir/noext.tex"),  // a dot in a directory is no extension
      base + "last-line-without-end.tex",
  };
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].path, expected[i]);
    EXPECT_EQ(list[i].namePart, fileNamePart(list[i].path));
  }
  // Appends, never dedups: a second read doubles every entry.
  readDependencyFile(dir.file("doc.dep"), list, base);
  EXPECT_EQ(list.size(), 2 * expected.size());
  // A missing file, or one with only empty lines, adds nothing.
  writeFile(dir.file("empty.dep"), "\n\n\n");
  readDependencyFile(dir.file("missing.dep"), list, base);
  readDependencyFile(dir.file("empty.dep"), list, base);
  EXPECT_EQ(list.size(), 2 * expected.size());
}

PathList listOf(std::initializer_list<const char*> paths) {
  PathList list;
  for (const char* p : paths) list.push_back(makePathEntry(native("@d/"), p));
  return list;
}

TEST(Dependencies, ListMergeAndCompare) {
  struct Case {
    PathList newList, oldList;
    bool differ;
    std::size_t mergedSize;
  } cases[] = {
      {listOf({"a", "b"}), listOf({"a", "b"}), false, 2},
      {listOf({"b", "a"}), listOf({"a", "b"}), false, 2},  // order does not matter
      {listOf({"a"}), listOf({"a", "b"}), true, 2},
      {listOf({"a", "c"}), listOf({"a", "b"}), true, 3},
      // Same length and every new entry known: no difference, although b
      // is gone (the old list is kept, and b merely stays watched).
      {listOf({"a", "a"}), listOf({"a", "b"}), false, 3},
      {listOf({}), listOf({"a"}), true, 1},
      {listOf({}), listOf({}), false, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto& c = cases[i];
    EXPECT_EQ(dependencyListsDiffer(c.newList, c.oldList), c.differ) << "case " << i;
    PathList merged = c.newList;
    appendMissingEntries(merged, c.oldList);
    EXPECT_EQ(merged.size(), c.mergedSize) << "case " << i;
    // The new entries come first, in their order.
    for (std::size_t k = 0; k < c.newList.size(); ++k) EXPECT_EQ(merged[k], c.newList[k]);
    EXPECT_FALSE(dependencyListsDiffer(merged, merged));
  }
}

TEST(Dependencies, CompareFileTimes) {
  TempDir dir;
  writeFile(dir.file("old"), "o");
  writeFile(dir.file("new"), "n");
  writeFile(dir.file("same"), "s");
  // Through the program's own calls: MinGW's last_write_time sets whole
  // seconds only, so "same" would come out older than "new".
  const auto now = platform::modificationTime(dir.file("new"));
  ASSERT_TRUE(now.has_value());
  ASSERT_TRUE(platform::setModificationTime(dir.file("old"), *now - std::chrono::hours(1)));
  ASSERT_TRUE(platform::setModificationTime(dir.file("same"), *now));
  struct Case {
    const char* file;
    const char* reference;
    int expected;
  } cases[] = {
      {"new", "old", 1}, {"old", "new", 0},     {"same", "new", 1}, {"new", "same", 1},
      {"new", "none", 2}, {"none", "new", 4}, {"none", "none", 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareFileTimes(dir.file(c.file), dir.file(c.reference)), c.expected)
        << c.file << " against " << c.reference;
  }
}

TEST(Dependencies, CompareFileTimesWithinOneSecond) {
  // A document saved, then its format made, in the same second: the
  // format is newer, down to the file system's last digit (100 ns on
  // Windows).
  TempDir dir;
  writeFile(dir.file("doc.tex"), "d");
  writeFile(dir.file("doc.fmt"), "f");
  using std::chrono::nanoseconds;
  const nanoseconds second = std::chrono::seconds(1700000000);
  const struct {
    nanoseconds file, reference;
    int expected;
  } cases[] = {
      {second + nanoseconds(200), second + std::chrono::milliseconds(900), 0},
      {second + nanoseconds(900), second + nanoseconds(1000), 0},
      {second + nanoseconds(1000), second + nanoseconds(900), 1},
      {second + nanoseconds(500), second + nanoseconds(500), 1},  // a tie counts as modified
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::setModificationTime(dir.file("doc.tex"), c.file));
    ASSERT_TRUE(platform::setModificationTime(dir.file("doc.fmt"), c.reference));
    EXPECT_EQ(compareFileTimes(dir.file("doc.tex"), dir.file("doc.fmt")), c.expected)
        << c.file.count() << " against " << c.reference.count();
  }
}

// A document in a temporary directory, without a preamble list yet.
class DocumentSettings : public ::testing::Test {
protected:
  void SetUp() override {
    base_ = directoryOf(dir_);
    s_.documentDirectory = base_;
    s_.documentPath = base_ + "doc.tex";
    s_.documentName = "doc";
    s_.auxDirectory = "";
  }
  void writeDep(const std::string& text) { writeFile(depPath(s_), text); }
  void writePreambleDep(const std::string& text) { writeFile(preambleDepPath(s_), text); }
  static std::vector<std::string> names(const PathList& list) {
    std::vector<std::string> names;
    for (auto& e : list) names.push_back(e.path.substr(e.namePart));
    return names;
  }
  TempDir dir_;
  std::string base_;
  Settings s_;
};

using Names = std::vector<std::string>;

TEST_F(DocumentSettings, RenewedListsComeBackOnlyWhenTheyChanged) {
  s_.detectedDependencies = {makePathEntry(base_, "a.tex"), makePathEntry(base_, "b.tex")};
  const struct {
    const char* dep;
    bool succeeded;
    bool changed;
    Names detected;
  } cases[] = {
      {"b\na\n", true, false, {}},                      // the same files in another order
      {"a\n", false, false, {}},                         // a failed build keeps the old entries
      {"c\n", false, true, {"c.tex", "a.tex", "b.tex"}},  // ... and adds what it found
      {"a\n", true, true, {"a.tex"}},                    // a successful build may shrink the list
      {"", true, true, {}},
  };
  for (const auto& c : cases) {
    writeDep(c.dep);
    const std::optional<RenewedDependencies> renewed = renewDependencies(s_, false, c.succeeded);
    EXPECT_EQ(renewed.has_value(), c.changed) << c.dep;
    if (renewed) {
      EXPECT_EQ(names(renewed->detected), c.detected) << c.dep;
      EXPECT_FALSE(renewed->preamble.has_value());
    }
  }
}

TEST_F(DocumentSettings, TheBibliographysDatabasesJoinTheDetectedList) {
  writeDep("a\nrefs.bbl\n");
  writeFile(base_ + "doc.aux", "\\relax\n\\citation{k}\n\\bibdata{refs,elsewhere}\n");
  writeFile(base_ + "refs.bib", "@book{k}\n");
  for (const bool settle : {true, false}) {
    s_.settle = settle;
    PathList list;
    readDetectedDependencies(s_, list);
    // TeX never reads the .bib; only a build that runs bibtex watches it.
    EXPECT_EQ(names(list), settle ? (Names{"a.tex", "refs.bbl", "refs.bib"})
                                  : (Names{"a.tex", "refs.bbl"}));
    s_.detectedDependencies.clear();
    const std::optional<RenewedDependencies> renewed = renewDependencies(s_, false, true);
    ASSERT_TRUE(renewed.has_value());
    EXPECT_EQ(names(renewed->detected), names(list));
  }
}

TEST_F(DocumentSettings, OnlyAFullBuildRenewsThePreambleList) {
  writeDep("a\n");
  s_.detectedDependencies = {makePathEntry(base_, "a.tex")};
  writePreambleDep("macros.sty\n");
  EXPECT_FALSE(renewDependencies(s_, false, true).has_value());
  const std::optional<RenewedDependencies> renewed = renewDependencies(s_, true, true);
  ASSERT_TRUE(renewed.has_value());
  ASSERT_TRUE(renewed->preamble.has_value());
  ASSERT_EQ(renewed->preamble->size(), 1u);
  EXPECT_EQ((*renewed->preamble)[0].path, base_ + "macros.sty");
  EXPECT_EQ(names(renewed->detected), (Names{"a.tex"}));
}

TEST_F(DocumentSettings, FormatFileUpToDateDecisions) {
  namespace fs = std::filesystem;
  auto setTime = [&](const std::string& name, int hoursAgo) {
    fs::last_write_time(platform::toFsPath(dir_.file(name)),
                        fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
  };
  s_.preambleKind = PreambleKind::External;
  s_.preambleFile = base_ + "doc.pre";
  s_.formatPath = base_ + "doc-latex.fmt";
  writeFile(dir_.file("doc.pre"), "\\documentclass{article}\n");
  writeFile(dir_.file("macros.sty"), "%\n");
  writePreambleDep("macros.sty\n");

  struct Case {
    int preambleAge, formatAge, macrosAge;  // hours; -1 = no format file
    bool upToDate;
    const char* message;
  } cases[] = {
      {3, -1, 3, false, " does not exist. Let's create it..."},
      {1, 2, 3, false, "doc.pre has been modified since last run."},
      {2, 2, 3, false, "doc.pre has been modified since last run."},  // equal times
      {3, 2, 1, false, "+ Preamble dependency modified since last run: "},
      {3, 2, 3, true, "-Preamble: external ("},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(platform::toFsPath(dir_.file("doc-latex.fmt")));
    if (c.formatAge >= 0) {
      writeFile(dir_.file("doc-latex.fmt"), "fmt");
      setTime("doc-latex.fmt", c.formatAge);
    }
    setTime("doc.pre", c.preambleAge);
    setTime("macros.sty", c.macrosAge);
    PathList preamble;
    testing::internal::CaptureStdout();
    bool result = formatFileUpToDate(s_, preamble);
    std::string out = testing_support::stripEscapes(testing::internal::GetCapturedStdout());
    EXPECT_EQ(result, c.upToDate) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // The preamble's list was read on the way.
    EXPECT_EQ(preamble.size(), 1u);
  }
}

TEST_F(DocumentSettings, NoPreambleReadsNothing) {
  s_.preambleKind = PreambleKind::None;
  writePreambleDep("macros.sty\n");
  PathList preamble;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(formatFileUpToDate(s_, preamble));
  EXPECT_EQ(testing_support::stripEscapes(testing::internal::GetCapturedStdout()),
            "-Preamble: none\n");
  EXPECT_TRUE(preamble.empty());
}

}  // namespace

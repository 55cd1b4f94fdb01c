/*
 * Checks the placing of files against real ones in a temporary directory, while two lambdas supply
 * the search path answers and the compilation's log from the fixture's members. The tests write
 * files, fill log, call place with names relative to the document directory, and compare the
 * results by position. The batches recorded in asked show which names reached the lookup and how
 * often, which the results alone would not reveal.
 */
#include "watch/dependency_places.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "testsupport/support.h"
#include "watch/dependency_list.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

class Places : public ::testing::Test {
protected:
  // The base must end with the separator and use the platform's own, so that paths built from it
  // compare equal as strings to those place returns.
  Places() {
    base = platform::fromFsPath(platform::toFsPath(dir.path()).make_preferred()) + platform::kPathSeparator;
    s.documentDirectory = base;
    s.documentName = "doc";
    s.auxDirectory = "TeXAux";
  }
  std::string path(const std::string& name) { return absolutePath(name, base); }
  std::vector<PlacedFile> place(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back(path(name));
    return places.place(paths, s);
  }

  TempDir dir;
  std::string base;
  Settings s;
  std::vector<std::vector<std::string>> asked;
  std::vector<std::string> log;
  // Both lambdas read the fixture when they are called, not when it is built, so a test can change
  // log between two calls of place. Only size11.clo counts as being on the search path.
  DependencyPlaces places{
      [this](const std::vector<std::string>& names, const Settings&) {
        asked.push_back(names);
        std::vector<bool> found;
        for (const auto& name : names) found.push_back(name == "size11.clo");
        return found;
      },
      [this](const Settings&) { return log; }};
};

TEST_F(Places, EachFileIsLookedForWhereTheEngineLooks) {
  writeFile(dir.file("chap.tex"), "beside");
  writeFile(dir.file("both.tex"), "beside");
  writeFile(dir.file("TeXAux/both.tex"), "in the auxiliary directory");
  writeFile(dir.file("TeXAux/doc.bbl"), "bibtex");
  writeFile(dir.file("TeXAux/doc.toc"), "toc");
  log = {"doc.toc"};
  struct Case {
    const char* name;
    Place place;
    std::string path;  // relative to the document directory
    std::string alsoPath;
  } cases[] = {
      {"chap.tex", Place::Found, "chap.tex", ""},
      {"both.tex", Place::Found, "both.tex", ""},  // beside the document first
      {"doc.bbl", Place::Found, "TeXAux/doc.bbl", ""},
      {"doc.toc", Place::Written, "TeXAux/doc.toc", ""},
      {"size11.clo", Place::Distribution, "size11.clo", ""},
      {"missing.cfg", Place::Missing, "missing.cfg", "TeXAux/missing.cfg"},
      {"../outside.sty", Place::Missing, "../outside.sty", ""},
  };
  std::vector<std::string> names;
  // The expected results are matched by index, so the names must keep the order of the table.
  for (const Case& c : cases) names.push_back(c.name);
  const std::vector<PlacedFile> placed = place(names);
  ASSERT_EQ(placed.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(placed[i].place, cases[i].place);
    EXPECT_EQ(placed[i].path, path(cases[i].path));
    // An empty alsoPath is compared as it is, because path("") would give the document directory.
    EXPECT_EQ(placed[i].alsoPath, cases[i].alsoPath.empty() ? "" : path(cases[i].alsoPath));
  }
  // Only the names found nowhere else are asked about; one outside the
  // document's tree is not.
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"size11.clo", "missing.cfg"}}));

  // Asked once: the answers are kept. So is what the compilation wrote,
  // though a log cut short by an aborted run no longer names it.
  log.clear();
  // The repeated size11.clo and the known negative for missing.cfg must both be answered from
  // memory, so asked keeps its single batch.
  const std::vector<PlacedFile> again = place({"size11.clo", "missing.cfg", "size11.clo", "doc.toc"});
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(again[0].place, Place::Distribution);
  EXPECT_EQ(again[1].place, Place::Missing);
  EXPECT_EQ(again[3].place, Place::Written);
}

// With no auxiliary directory the logged doc.toc must resolve to the file beside the document,
// while chap.tex, which the log does not name, stays Found. A missing file then has no second
// place to be watched at, so its alsoPath is empty.
TEST_F(Places, WithoutAnAuxiliaryDirectoryTheCompilationWritesBesideTheDocument) {
  s.auxDirectory.clear();
  writeFile(dir.file("doc.toc"), "toc");
  writeFile(dir.file("chap.tex"), "chapter");
  log = {"doc.toc"};
  const std::vector<PlacedFile> placed = place({"doc.toc", "chap.tex", "missing.cfg"});
  EXPECT_EQ(placed[0].place, Place::Written);
  EXPECT_EQ(placed[1].place, Place::Found);
  EXPECT_EQ(placed[2].place, Place::Missing);
  EXPECT_EQ(placed[2].alsoPath, "");
}

}  // namespace

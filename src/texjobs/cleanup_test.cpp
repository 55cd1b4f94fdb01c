#include "texjobs/cleanup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control/settings.h"
#include "platform/files.h"
#include "platform/system.h"
#include "testsupport/support.h"

using testing_support::TempDir;
using testing_support::writeFile;

namespace {

const std::string sep(1, platform::kPathSeparator);

// Google Test builds a new fixture for each test, so files and changed settings do not carry over
// from one test to the next.
class CleanupTest : public ::testing::Test {
protected:
  void SetUp() override {
    edit([&](Settings& s) {
      s.documentLoaded = true;
      // Keeps its trailing separator because the report prints this string unchanged, followed by
      // a backslash of its own; the expected lines below are built the same way.
      s.documentDirectory = dir_.path() + sep;
      s.documentName = "thesis";
      s.documentPath = dir_.path() + sep + "thesis.tex";
      s.auxDirectory = "TeXAux";
    });
  }

  std::string inDoc(const std::string& name) const { return dir_.path() + sep + name; }
  std::string inAux(const std::string& name) const {
    return dir_.path() + sep + "TeXAux" + sep + name;
  }

  std::string cleanup() {
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, cleanAuxDirectory(s_));
    return testing_support::stripEscapes(testing::internal::GetCapturedStdout());
  }

  TempDir dir_;
  Settings s_;

  void edit(const std::function<void(Settings&)>& change) { change(s_); }
};

TEST_F(CleanupTest, DeletesTheDocumentsLeftoversAndReportsBothCountsThenZero) {
  // The last two names are not in the cleanup's fixed suffix table; they are found only through
  // the list of suffixes the build backs up. With these 14 files the first report line starts with
  // 14.
  const std::vector<std::string> auxFiles = {
      "thesis.aux", "thesis.log", "thesis.toc", "thesis.aux.bak", "thesis.out.bak",
      "thesis.dep", "thesis-preamble.dep", "thesis-latex.fmt", "thesis-pdflatex.log",
      "thesis.bbl", "thesis.ind", "thesis.ilg", "thesis.toc.bak", "thesis.idx.bak"};
  for (const auto& f : auxFiles) writeFile(inAux(f), "x");
  writeFile(inDoc("thesis.pdfsync"), "x");
  // The same name also exists in the auxiliary directory, and each copy adds to its own
  // directory's count.
  writeFile(inDoc("thesis.log"), "x");
  // What must survive: the document, its typeset output, files of other
  // names, and a format named after an external preamble.
  const std::vector<std::string> keep = {
      inDoc("thesis.tex"), inDoc("thesis.dvi"), inDoc("thesis.ps"), inDoc("thesis.pdf"),
      inAux("preamble-latex.fmt"), inAux("other.aux"), inDoc("thesis.bib")};
  for (const auto& f : keep) writeFile(f, "keep");

  const std::string auxLine = " file(s) deleted from 'TeXAux\\'. \n";
  const std::string docLine = " file(s) deleted from '" + dir_.path() + sep + "\\'. \n";
  EXPECT_EQ("-- cleaning up...\n" + std::to_string(auxFiles.size()) + auxLine + "2" + docLine,
            cleanup());
  for (const auto& f : auxFiles) EXPECT_FALSE(platform::pathExists(inAux(f))) << f;
  EXPECT_FALSE(platform::pathExists(inDoc("thesis.pdfsync")));
  for (const auto& f : keep) EXPECT_TRUE(platform::pathExists(f)) << f;

  // Only files that were really there are counted, so a second run reports 0 and 0.
  EXPECT_EQ("-- cleaning up...\n0" + auxLine + "0" + docLine, cleanup());
}

// The format run's job is the document's name: it leaves its recorder
// file, and a run cut short its format and recorder file under that name.
// Logs of the format runs of older versions, named after the format, may
// still be there; so may the formats of other engines, and the settling
// state.
TEST_F(CleanupTest, WhatTheFormatRunAndTheSettlingLeaveGoesWithTheOlderNames) {
  edit([](Settings& s) { s.ini = "pdftex"; });
  const std::vector<std::string> auxFiles = {
      "thesis-preamble.fls", "thesis.fls",          "thesis.fmt",     "thesis-pdftex.fmt",
      "thesis-latex.log",    "thesis-pdflatex.log", "thesis.settle",
      "thesis-pdftex.fmt.begin", "thesis-pdflatex.fmt.begin", "thesis-latex.fmt.begin"};
  for (const auto& f : auxFiles) writeFile(inAux(f), "x");
  writeFile(inDoc("thesis.fls"), "x");
  const std::vector<std::string> keep = {inAux("other.fls"), inAux("preamble-pdftex.fmt"),
                                         inAux("thesis-tex.fmt"), inDoc("thesis.pdf")};
  for (const auto& f : keep) writeFile(f, "keep");
  const std::string out = cleanup();
  EXPECT_NE(out.find("\n" + std::to_string(auxFiles.size()) + " file(s) deleted from 'TeXAux\\'. \n1"),
            std::string::npos)
      << out;
  for (const auto& f : auxFiles) EXPECT_FALSE(platform::pathExists(inAux(f))) << f;
  EXPECT_FALSE(platform::pathExists(inDoc("thesis.fls")));
  for (const auto& f : keep) EXPECT_TRUE(platform::pathExists(f)) << f;
}

TEST_F(CleanupTest, WithoutAuxiliaryDirectoryEverythingCountsOnce) {
  // With an empty name the auxiliary path is the document's own directory. Each suffix is tried
  // there first, so both files go into the auxiliary count and none is left for the document
  // count.
  edit([](Settings& s) { s.auxDirectory.clear(); });
  writeFile(inDoc("thesis.aux"), "x");
  writeFile(inDoc("thesis.log"), "x");
  // A directory of a matching name is no file to delete; it is passed over.
  platform::createDirectory(inDoc("thesis.toc"));
  const std::string out = cleanup();
  EXPECT_EQ("-- cleaning up...\n2 file(s) deleted from '\\'. \n0 file(s) deleted from '" +
                dir_.path() + sep + "\\'. \n",
            out);
  EXPECT_FALSE(platform::pathExists(inDoc("thesis.aux")));
  EXPECT_TRUE(platform::isDirectory(inDoc("thesis.toc")));
}

// The SyncTeX file is typeset output like the PDF beside it; only what is
// left of it in the auxiliary directory goes.
TEST_F(CleanupTest, SynctexGoesFromTheAuxiliaryDirectoryOnly) {
  const struct {
    const char* what;
    const char* auxDirectory;
    std::vector<std::string> deleted;  // relative to the document directory
    std::vector<std::string> kept;
  } cases[] = {
      {"an auxiliary directory of its own", "TeXAux",
       {"TeXAux/thesis.synctex", "TeXAux/thesis.synctex.gz", "TeXAux/thesis.synctex(busy)"},
       {"thesis.synctex", "thesis.synctex.gz", "thesis.pdf", "TeXAux/other.synctex"}},
      {"no auxiliary directory", "", {}, {"thesis.synctex", "thesis.synctex.gz", "thesis.pdf"}},
      {"the document directory named another way", ".", {},
       {"thesis.synctex", "thesis.synctex.gz", "thesis.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one temporary directory and one settings object, so files kept by an earlier
    // case are still there.
    edit([&](Settings& s) { s.auxDirectory = c.auxDirectory; });
    for (const auto& f : c.deleted) writeFile(inDoc(f), "x");
    for (const auto& f : c.kept) writeFile(inDoc(f), "keep");
    const std::string out = cleanup();
    // The leading line break ties the number to the start of its line, so an expected 0 cannot
    // match the end of a 10.
    EXPECT_NE(out.find("\n" + std::to_string(c.deleted.size()) + " file(s) deleted from '" +
                       c.auxDirectory + "\\'. \n"),
              std::string::npos)
        << out;
    for (const auto& f : c.deleted) EXPECT_FALSE(platform::pathExists(inDoc(f))) << f;
    for (const auto& f : c.kept) EXPECT_TRUE(platform::pathExists(inDoc(f))) << f;
  }
}

TEST_F(CleanupTest, WithoutDocumentNothingIsDeleted) {
  // Name and directories stay valid, so only this flag keeps the file below from being deleted.
  edit([](Settings& s) { s.documentLoaded = false; });
  writeFile(inAux("thesis.aux"), "x");
  EXPECT_EQ("You first need to load a .tex file!\n", cleanup());
  EXPECT_TRUE(platform::pathExists(inAux("thesis.aux")));
}

}  // namespace

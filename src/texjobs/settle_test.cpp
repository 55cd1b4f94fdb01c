// The settle decisions on files written by hand: what the next compilation
// reads back, what the log asks for, and when bibtex, biber and makeindex
// must run.

#include "texjobs/settle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "testsupport/support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;
using Reasons = std::vector<std::string>;

/// A path with the platform's separators, for comparisons: the program
/// joins with its own separator what TeX and the tests write with "/".
std::string native(const std::string& path) {
  // Converts every separator to the platform's own. Where that is "/" the path comes back
  // unchanged, so tests wrap both sides of a comparison.
  return std::filesystem::path(path).make_preferred().string();
}
// The list is taken by value and rewritten in place, so the caller's copy keeps its spelling. The
// call inside the loop picks the single-path overload.
std::vector<std::string> native(std::vector<std::string> paths) {
  for (std::string& path : paths) path = native(path);
  return paths;
}

/// A document "doc" in a temporary directory, its auxiliary files in
/// TeXAux (or beside it, with an empty auxiliary directory).
class Settle : public testing::Test {
protected:
  // Only fills in the fields; nothing is created on disk. The default directory matches the one
  // aux() writes to, so a test that passes another value must place its files with source().
  Settings settings(const std::string& auxDirectory = "TeXAux") const {
    Settings s;
    s.documentLoaded = true;
    // The directory ends with a separator, and the table test further down builds its own in the
    // same form.
    s.documentDirectory = dir.path() + platform::kPathSeparator;
    s.documentName = "doc";
    s.auxDirectory = auxDirectory;
    return s;
  }
  // Always writes below TeXAux, whatever directory settings() was given. The name may hold a
  // subdirectory, as chap/one.aux does.
  void aux(const std::string& name, const std::string& contents) {
    writeFile(dir.file("TeXAux/" + name), contents);
  }
  void source(const std::string& name, const std::string& contents) {
    writeFile(dir.file(name), contents);
  }
  // GoogleTest builds a new fixture object for each test, so each one starts with its own
  // directory and no file carries over.
  TempDir dir;
};

TEST_F(Settle, ChangedReadBackFilesGiveTheirReasons) {
  // Each row is one file with its contents at two moments, and a null pointer on either side means
  // the file does not exist then. The rows for doc.log and doc.idx expect no reason: a change in
  // them does not count as a read-back change.
  const struct {
    const char* file;
    const char* before;  // nullptr: missing
    const char* after;
    Reasons reasons;
  } cases[] = {
      {"doc.aux", "\\relax\n", "\\relax\n", {}},
      {"doc.aux", "\\relax\n", "\\relax\n\\newlabel{a}{{1}{1}}\n", {"cross-references changed"}},
      {"doc.toc", nullptr, "\\contentsline {section}{One}{1}\n", {"table of contents changed"}},
      // LaTeX reads a missing file as an empty one.
      {"doc.toc", nullptr, "", {}},
      {"doc.toc", "\\contentsline {section}{One}{1}\n", nullptr, {"table of contents changed"}},
      {"doc.lof", "a", "b", {"list of figures changed"}},
      {"doc.lot", "a", "b", {"list of tables changed"}},
      {"doc.out", "a", "b", {"PDF bookmarks changed"}},
      {"doc.nav", "a", "b", {"navigation changed"}},
      {"doc.log", "a", "b", {}},
      {"doc.idx", "a", "b", {}},
  };
  const Settings s = settings();
  for (const auto& c : cases) {
    // A directory of its own for each row; otherwise a file left by an earlier row would still be
    // there and could add its reason to a later one.
    TempDir fresh;
    Settings t = s;
    t.documentDirectory = fresh.path() + platform::kPathSeparator;
    const std::string path = fresh.file(std::string("TeXAux/") + c.file);
    if (c.before) writeFile(path, c.before);
    // The snapshot holds the contents themselves, so rewriting the same path below does not alter
    // it.
    const ReadBackFiles before = readReadBackFiles(t);
    // Removing a path that does not exist only returns false, so rows that start without the file
    // pass through here too. For rows that end without it, this is the change under test.
    std::filesystem::remove(path);
    if (c.after) writeFile(path, c.after);
    EXPECT_EQ(c.reasons, readBackChanges(before, readReadBackFiles(t)))
        << c.file << " " << (c.before ? c.before : "(missing)") << " -> "
        << (c.after ? c.after : "(missing)");
  }
}

TEST_F(Settle, IncludedChaptersAreReadBackToo) {
  const Settings s = settings();
  aux("doc.aux", "\\relax\n\\@input{chap/one.aux}\n");
  aux("chap/one.aux", "\\relax\n\\newlabel{one}{{1}{1}}\n");
  const ReadBackFiles before = readReadBackFiles(s);
  // Seven fixed files from doc.aux to doc.snm plus the one chapter. The fixed ones have an entry
  // even though only doc.aux exists here, and the chapter comes last, which back() relies on.
  ASSERT_EQ(before.files.size(), 8u);
  EXPECT_EQ(native(before.files.back().path), native(dir.file("TeXAux/chap/one.aux")));
  EXPECT_EQ(before.files.back().includedAs, "chap/one.aux");
  aux("chap/one.aux", "\\relax\n\\newlabel{one}{{2}{1}}\n");
  // Only the chapter's label number moved from 1 to 2; doc.aux is untouched, so the reason can
  // come from the chapter alone.
  EXPECT_EQ(Reasons{"cross-references changed"}, readBackChanges(before, readReadBackFiles(s)));
  // Several kinds give each reason once, in the order of the files.
  aux("doc.toc", "x");
  aux("doc.out", "y");
  // Still compared with the first snapshot, in which the chapter had a label, so dropping the
  // label counts as a change.
  aux("chap/one.aux", "\\relax\n");
  // The cross-reference reason stands last because it comes from the chapter, which follows the
  // fixed files; a change in doc.aux would have put it first.
  EXPECT_EQ((Reasons{"table of contents changed", "PDF bookmarks changed",
                     "cross-references changed"}),
            readBackChanges(before, readReadBackFiles(s)));
}

TEST_F(Settle, WithoutAuxiliaryDirectoryTheFilesLieBesideTheDocument) {
  const Settings s = settings("");
  source("doc.aux", "\\relax\n");
  const ReadBackFiles files = readReadBackFiles(s);
  EXPECT_EQ(native(files.files.front().path), native(dir.file("doc.aux")));
  EXPECT_EQ(files.files.front().contents, "\\relax\n");
  EXPECT_EQ(native(compilationLogPath(s)), native(dir.file("doc.log")));
  EXPECT_EQ(native(settleStatePath(s)), native(dir.file("doc.settle")));
  // The same function with the default settings, to show that the empty directory name made the
  // difference above.
  EXPECT_EQ(native(compilationLogPath(settings())), native(dir.file("TeXAux/doc.log")));
}

TEST(SettleLog, RequestsForAnotherRunAreFound) {
  // Undefined references alone are no request, since another run would not define them. The last
  // two rows turn on the line length: the package name in parentheses has 16 characters, so 16 +
  // 58 + 5 for "Rerun" gives 79 and the next line is joined on, with the carriage return left out
  // of the count. With 57 blanks the line has 78 characters, stays separate, and neither half is a
  // request.
  const struct {
    std::string log;
    Reasons reasons;
  } cases[] = {
      {"Output written on doc.pdf (1 page).\n", {}},
      {"LaTeX Warning: There were undefined references.\n", {}},
      {"LaTeX Warning: Label(s) may have changed. Rerun to get cross-references right.\n",
       {"cross-references changed"}},
      {"Package natbib Warning: Citation(s) may have changed.\n"
       "(natbib)                Rerun to get citations correct.\n",
       {"citations changed"}},
      {"Package biblatex Warning: Please rerun LaTeX.\n", {"bibliography changed"}},
      {"Package rerunfilecheck Warning: File `doc.out' has changed.\n"
       "(rerunfilecheck)                Rerun to get outlines right\n"
       "(rerunfilecheck)                or use package `bookmark'.\n",
       {"PDF bookmarks changed"}},
      {"Package hyperref Warning: Rerun to get /PageLabels entry.\n", {"page labels changed"}},
      {"Package longtable Warning: Table widths have changed. Rerun LaTeX.\n",
       {"table widths changed"}},
      // Any other package's request, only when nothing more telling is there.
      {"Package lastpage Warning: Rerun to get the references right on input line 9.\n",
       {"a package asks for another run"}},
      {"LaTeX Warning: Label(s) may have changed. Rerun to get cross-references right.\n"
       "Package lastpage Warning: Rerun to get the references right.\n",
       {"cross-references changed"}},
      {"LaTeX Warning: Label(s) may have changed. Rerun to get cross-references right.\n"
       "Package rerunfilecheck Warning: File `doc.out' has changed.\n"
       "(rerunfilecheck)                Rerun to get outlines right\n",
       {"cross-references changed", "PDF bookmarks changed"}},
      // TeX breaks a line at 79 characters, within a request too.
      {"(rerunfilecheck)" + std::string(58, ' ') + "Rerun\r\n to get outlines right\r\n",
       {"PDF bookmarks changed"}},
      // A line of another length is no broken one.
      {"(rerunfilecheck)" + std::string(57, ' ') + "Rerun\n to get outlines right\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reasons, logRerunReasons(c.log)) << c.log;
}

TEST_F(Settle, StateFileHoldsWhatTheToolsSaw) {
  const std::string path = settleStatePath(settings());
  // No file has been written yet, so this is the missing-file case: the default state, with
  // present false.
  EXPECT_EQ(SettleState{}, readSettleState(path));
  SettleState state;
  state.settled = true;
  state.bibtex = "0123456789abcdef";
  state.makeindex = "fedcba9876543210";
  // Nothing has gone through aux() in this test, so it makes the directory itself before the state
  // is written into it.
  std::filesystem::create_directories(dir.file("TeXAux"));
  ASSERT_TRUE(writeSettleState(path, state));
  // The state was written with present false, but reading a valid file sets it. The comparison
  // covers every field, so the expected value has to follow.
  state.present = true;
  EXPECT_EQ(state, readSettleState(path));
  state.settled = false;
  // A second write must replace the first completely: the cleared bibtex fingerprint may not
  // survive from the earlier contents.
  state.bibtex.clear();
  state.biber = "00000000000000aa";
  ASSERT_TRUE(writeSettleState(path, state));
  EXPECT_EQ(state, readSettleState(path));
  // Something else in its place is no state.
  writeFile(path, "settled yes\n");
  EXPECT_EQ(SettleState{}, readSettleState(path));
}

// Exact values are pinned because fingerprints are stored between program runs. A change to the
// hash or its digits would make stored ones differ from new ones, and the tools would run again
// for unchanged inputs.
TEST(SettleFingerprint, TellsContentsApart) {
  EXPECT_EQ(fingerprintOf(""), "cbf29ce484222325");
  EXPECT_EQ(fingerprintOf("a"), "af63dc4c8601ec8c");
  EXPECT_NE(fingerprintOf("\\citation{a}\n"), fingerprintOf("\\citation{b}\n"));
}

/// The bibtex decision as the pipeline makes it after a compilation, with
/// the run recorded when it was needed.
class BibtexNeed : public Settle {
protected:
  void SetUp() override {
    aux("doc.aux", kAux);
    source("refs.bib", "@book{a, title={A}}\n");
    // With the output already in place, the answers depend on the fingerprints until a test
    // removes this file.
    aux("doc.bbl", "\\begin{thebibliography}{1}\\end{thebibliography}\n");
  }
  /// Whether bibtex must run now; records its run as the pipeline does.
  bool needed() {
    // Reads the files afresh on each call, so a test only has to rewrite a file and ask again.
    const std::optional<ToolNeed> need = bibliographyNeed(settings(), readReadBackFiles(settings()), state);
    EXPECT_TRUE(need);
    if (!need) return false;
    EXPECT_EQ(need->tool, SettleTool::Bibtex);
    // Recording changes later answers: a second call with unchanged files returns false. The order
    // and number of calls in a test therefore matter. No tool runs here, so doc.bbl is not written
    // either.
    if (need->needed) recordToolRun(state, *need);
    return need->needed;
  }
  static constexpr const char* kAux =
      "\\relax\n\\citation{a}\n\\bibstyle{plain}\n\\bibdata{refs}\n\\newlabel{x}{{1}{1}}\n";
  SettleState state;
};

TEST_F(BibtexNeed, RunsWhenWhatBibtexReadsChanged) {
  EXPECT_TRUE(needed());  // never ran
  EXPECT_FALSE(needed());
  // Labels and pages are none of bibtex's business.
  aux("doc.aux", std::string(kAux) + "\\newlabel{y}{{2}{1}}\n");
  EXPECT_FALSE(needed());
  // Built from the base text again, so the extra label is gone and the new citation is the only
  // difference that counts.
  aux("doc.aux", std::string(kAux) + "\\citation{b}\n");
  EXPECT_TRUE(needed());
  EXPECT_FALSE(needed());
  source("refs.bib", "@book{a, title={Another}}\n");
  EXPECT_TRUE(needed());
  EXPECT_FALSE(needed());
  // A style of the document's own is an input; one of the distribution's
  // is not looked for.
  source("plain.bst", "ENTRY {} {} {}\n");
  // The style was absent at the recorded run, so its appearance alone changes the inputs. This
  // call records it, which makes the edit below a separate change.
  EXPECT_TRUE(needed());
  source("plain.bst", "ENTRY {} {} {} % edited\n");
  EXPECT_TRUE(needed());
  EXPECT_FALSE(needed());
  // Its output gone (a cleanup), bibtex runs again.
  std::filesystem::remove(dir.file("TeXAux/doc.bbl"));
  // The inputs equal the recorded ones; the missing output is reason enough.
  EXPECT_TRUE(needed());
}

TEST_F(BibtexNeed, FollowsTheChaptersAuxFilesAsBibtexDoes) {
  aux("doc.aux", std::string(kAux) + "\\@input{chap/one.aux}\n");
  aux("chap/one.aux", "\\relax\n\\citation{c}\n");
  EXPECT_TRUE(needed());
  EXPECT_FALSE(needed());
  // doc.aux stays as it was, so the added citation can only be noticed by reading the chapter's
  // file.
  aux("chap/one.aux", "\\relax\n\\citation{c}\n\\citation{d}\n");
  EXPECT_TRUE(needed());
}

TEST_F(BibtexNeed, AFreshStateFileRemembersTheLastRun) {
  EXPECT_TRUE(needed());
  const std::string path = settleStatePath(settings());
  ASSERT_TRUE(writeSettleState(path, state));
  // Replaces the state in memory by the one from disk, so the answer below rests on the stored
  // fingerprint.
  state = readSettleState(path);
  EXPECT_FALSE(needed());
}

TEST_F(Settle, NoBibliographyWithoutADatabase) {
  const Settings s = settings();
  SettleState state;
  EXPECT_FALSE(bibliographyNeed(s, readReadBackFiles(s), state));
  // A citation and a style without \bibdata name no database, so there is nothing for bibtex to
  // read.
  aux("doc.aux", "\\relax\n\\citation{a}\n\\bibstyle{plain}\n");
  EXPECT_FALSE(bibliographyNeed(s, readReadBackFiles(s), state));
  // A .bcf that biblatex no longer writes for is left over.
  aux("doc.bcf", "<bcf:datasource type=\"file\">refs.bib</bcf:datasource>");
  EXPECT_FALSE(bibliographyNeed(s, readReadBackFiles(s), state));
}

TEST_F(Settle, BiblatexWithBiberAsksForBiber) {
  const Settings s = settings();
  aux("doc.aux", "\\relax\n\\abx@aux@refcontext{nty/global//global/global}\n\\abx@aux@cite{0}{a}\n");
  const std::string bcf =
      "<bcf:bibdata section=\"0\">\n"
      "  <bcf:datasource type=\"file\" datatype=\"bibtex\" glob=\"false\">refs.bib</bcf:datasource>\n"
      "</bcf:bibdata>\n<bcf:citekey order=\"1\">a</bcf:citekey>\n";
  aux("doc.bcf", bcf);
  source("refs.bib", "@book{a, title={A}}\n");
  SettleState state;
  std::optional<ToolNeed> need = bibliographyNeed(s, readReadBackFiles(s), state);
  ASSERT_TRUE(need);
  EXPECT_EQ(need->tool, SettleTool::Biber);
  // Both grounds hold here: no recorded fingerprint and no doc.bbl. The output is written further
  // down so that the later checks see the inputs alone.
  EXPECT_TRUE(need->needed);
  recordToolRun(state, *need);
  EXPECT_EQ(state.biber, need->fingerprint);
  EXPECT_TRUE(state.bibtex.empty());
  EXPECT_EQ(native(toolOutputPath(s, SettleTool::Biber)), native(dir.file("TeXAux/doc.bbl")));
  aux("doc.bbl", "% biber's output\n");
  EXPECT_FALSE(bibliographyNeed(s, readReadBackFiles(s), state)->needed);
  source("refs.bib", "@book{a, title={Another}}\n");
  EXPECT_TRUE(bibliographyNeed(s, readReadBackFiles(s), state)->needed);
  // The need found after the edit was not recorded, so restoring the old text matches the stored
  // fingerprint again and leaves the .bcf as the only change.
  source("refs.bib", "@book{a, title={A}}\n");
  aux("doc.bcf", bcf + "<bcf:citekey order=\"2\">b</bcf:citekey>\n");
  EXPECT_TRUE(bibliographyNeed(s, readReadBackFiles(s), state)->needed);
  EXPECT_EQ(native(bibliographySources(s)), native(std::vector<std::string>{dir.file("refs.bib")}));
}

TEST_F(Settle, BibliographySourcesAreTheDatabasesAndStyleFound) {
  const Settings s = settings();
  EXPECT_TRUE(bibliographySources(s).empty());
  // biblatex with bibtex writes doc-blx.bib into the auxiliary directory;
  // "missing" is nowhere and "plain.bst" is the distribution's.
  aux("doc.aux",
      "\\relax\n\\citation{a}\n\\bibstyle{mystyle}\n\\bibdata{doc-blx, refs,missing,sub/more.bib}\n");
  // The files are empty because only their existence counts here. The list shows "refs" gaining
  // its .bib ending, the blank after the comma being dropped, and a name that already ends in .bib
  // staying as it is.
  source("refs.bib", "");
  source("sub/more.bib", "");
  aux("doc-blx.bib", "");
  source("mystyle.bst", "");
  // Databases come in the order of \bibdata, then the style; the name that exists nowhere is left
  // out.
  EXPECT_EQ(native(bibliographySources(s)),
            native(std::vector<std::string>{dir.file("TeXAux/doc-blx.bib"), dir.file("refs.bib"),
                                            dir.file("sub/more.bib"), dir.file("mystyle.bst")}));
}

TEST_F(Settle, MakeindexRunsWhenTheIndexEntriesChanged) {
  const Settings s = settings();
  SettleState state;
  EXPECT_FALSE(indexNeed(s, state));  // no \makeindex
  aux("doc.idx", "\\indexentry{Zebra}{1}\n");
  std::optional<ToolNeed> need = indexNeed(s, state);
  ASSERT_TRUE(need);
  EXPECT_EQ(need->tool, SettleTool::Makeindex);
  EXPECT_TRUE(need->needed);
  recordToolRun(state, *need);
  EXPECT_EQ(state.makeindex, need->fingerprint);
  // The entries are the same, but makeindex's output is missing.
  EXPECT_TRUE(indexNeed(s, state)->needed);
  aux("doc.ind", "\\begin{theindex}\\end{theindex}\n");
  EXPECT_EQ(native(toolOutputPath(s, SettleTool::Makeindex)), native(dir.file("TeXAux/doc.ind")));
  EXPECT_FALSE(indexNeed(s, state)->needed);
  // The same entry on another page: the page number is part of the input, so the index must be
  // rebuilt.
  aux("doc.idx", "\\indexentry{Zebra}{2}\n");
  EXPECT_TRUE(indexNeed(s, state)->needed);
}

}  // namespace

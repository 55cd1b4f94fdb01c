// A settled output through the real program, with the real pdftex, bibtex,
// biber and makeindex: one save that adds a section, a label and a
// reference, or a citation, or edits the bibliography, gives the right
// PDF; --watch=no does too; a document that never settles stops after five
// compilations; settle=no compiles once, as the program always did.

#include "control/session_test_helpers.h"

#include <filesystem>

namespace kiln_test {
namespace {

namespace fs = std::filesystem;
using testing_support::pdfText;

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

/// Sets a file's modification time well before now: a run in the same
/// second would otherwise find the source as new as its output, which
/// counts as modified.
void backdate(const std::string& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(10));
}

const char* const kCompilation = "-- Compilation of doc.tex ...";

/// One section; the table of contents names it. hyperref writes the PDF's
/// bookmarks to doc.out, which it reads back at the next run.
const char* const kOneSection =
    "\\documentclass{article}\n"
    "\\usepackage{hyperref}\n"
    "\\begin{document}\n"
    "\\tableofcontents\n"
    "\\section{First}\\label{sec:first}\n"
    "Body text.\n"
    "\\end{document}\n";

/// A second section, and a reference to it from the first.
const char* const kTwoSections =
    "\\documentclass{article}\n"
    "\\usepackage{hyperref}\n"
    "\\begin{document}\n"
    "\\tableofcontents\n"
    "\\section{First}\\label{sec:first}\n"
    "Body text. See Section~\\ref{sec:second}.\n"
    "\\section{Second}\\label{sec:second}\n"
    "\\end{document}\n";

const char* const kBibliography =
    "@book{knuth84, author={Donald Knuth}, title={Typesetting Basics}, publisher={AW}, "
    "year=1984}\n"
    "@book{lamport94, author={Leslie Lamport}, title={Document Preparation}, publisher={AW}, "
    "year=1994}\n";

std::string citing(const std::string& citations) {
  return "\\documentclass{article}\n"
         "\\begin{document}\n"
         "Cited " + citations + ".\n"
         "\\bibliographystyle{plain}\n"
         "\\bibliography{refs}\n"
         "\\end{document}\n";
}

class Settling : public KilnSession {
protected:
  /// Watches doc.tex (pdflatex, internal preamble) until its first build
  /// has made a PDF with expected in it.
  void startWatching(const std::string& expected, std::vector<std::string> options = {}) {
    options.insert(options.begin(), "--ini=pdflatex");
    options.push_back("doc.tex");
    start(options);
    ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
    ASSERT_TRUE(pdfShows(expected)) << pdfText(dir.file("doc.pdf")) << text();
    command("");
  }

  /// Saves a file until a compilation starts: a save made while the
  /// watches are still being set up can go unseen; each try changes the
  /// contents. (The watcher's own note is no sign: it is dropped when the
  /// console is busy.) The position in the output before the save.
  std::size_t save(const std::string& name, const std::string& contents,
                   const std::string& comment = "%") {
    const std::size_t from = session->mark();
    for (int attempt = 0; attempt < 12; ++attempt) {
      write(name, contents + (attempt ? comment + std::to_string(attempt) + "\n" : ""));
      if (waitFor(kCompilation, from, 5s)) return from;
    }
    ADD_FAILURE() << "no change of " << name << " seen:\n" << textSince(from);
    return from;
  }

  /// Waits until the PDF's text holds every needle, then until the build
  /// has ended (the prompt answers only after the worker is done).
  bool pdfShows(const std::string& needle, const std::string& also = "") {
    const bool shown = testing_support::eventually([&] {
      const std::string pdf = pdfText(dir.file("doc.pdf"));
      return has(pdf, needle) && has(pdf, also);
    });
    return shown;
  }

  /// Runs the program once without watching; its exit status.
  int runOnce(const std::vector<std::string>& options, std::string& output) {
    return runOnceIn(dir.path(), options, output);
  }
  int runOnceIn(const std::string& directory, const std::vector<std::string>& options,
                std::string& output) {
    std::vector<std::string> args = {"--ini=pdflatex", "--watch=no"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("doc.tex");
    testing_support::ProgramSession::Options where;
    where.workingDirectory = directory;
    where.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE"};
    const int status = testing_support::runProgramToEnd(PK_BINARY, args, &output, where);
    output = testing_support::stripEscapes(output);
    return status;
  }
};

/// With the auxiliary files in TeXAux, and beside the document, where the
/// watcher sees the engine rewrite them.
class SettlingSave : public Settling, public testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(AuxiliaryDirectory, SettlingSave, testing::Values("TeXAux", ""),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? info.param : "None");
                         });

TEST_P(SettlingSave, OneSaveAddingASectionLabelAndReferenceGivesTheNumberAndContents) {
  write("doc.tex", kOneSection);
  startWatching("1 First", {std::string("--aux-directory=") + GetParam()});

  const std::size_t from = save("doc.tex", kTwoSections);
  // Both the reference and the table of contents entry of the new section.
  ASSERT_TRUE(pdfShows("See Section 2.", "2 Second")) << pdfText(dir.file("doc.pdf"))
                                                       << textSince(from);
  command("");
  const std::string build = textSince(from);
  EXPECT_FALSE(has(pdfText(dir.file("doc.pdf")), "??")) << pdfText(dir.file("doc.pdf"));
  EXPECT_TRUE(has(build, "-- Rerun: cross-references changed")) << build;
  // One build, which the files it writes itself do not start again.
  EXPECT_EQ(2u, countOf(build, kCompilation)) << build;
  EXPECT_EQ(0u, countOf(build, "\"doc.out\" changed")) << build;
  EXPECT_EQ(0u, countOf(build, "\"doc.aux\" changed")) << build;

  // Settled now: a save that moves no label compiles once, and nothing is
  // rerun.
  const std::size_t again = save("doc.tex", std::string(kTwoSections) + "%body only\n");
  // The prompt answers only once the build that has begun is done.
  command("");
  const std::string second = textSince(again);
  EXPECT_EQ(1u, countOf(second, kCompilation)) << second;
  EXPECT_FALSE(has(second, "-- Rerun")) << second;
  EXPECT_FALSE(has(second, "-- Bibtexing")) << second;
  EXPECT_EQ(finish(), 0);
}

TEST_F(Settling, OneSaveAddingACitationGivesItAndTheBibliography) {
  write("refs.bib", kBibliography);
  write("doc.tex", citing("\\cite{knuth84}"));
  startWatching("Typesetting Basics");

  const std::size_t from = save("doc.tex", citing("\\cite{knuth84} and \\cite{lamport94}"));
  ASSERT_TRUE(pdfShows("Cited [1] and [2].", "Document Preparation"))
      << pdfText(dir.file("doc.pdf")) << textSince(from);
  command("");
  const std::string build = textSince(from);
  EXPECT_FALSE(has(pdfText(dir.file("doc.pdf")), "?")) << pdfText(dir.file("doc.pdf"));
  EXPECT_EQ(1u, countOf(build, "-- Bibtexing doc.tex...")) << build;
  EXPECT_TRUE(has(build, "bibliography changed")) << build;
  // One build: the .bbl that its bibtex wrote starts no other.
  EXPECT_EQ(countOf(build, kCompilation), 1u + countOf(build, "-- Rerun: ")) << build;
  EXPECT_EQ(finish(), 0);
}

TEST_F(Settling, AnEditOfTheBibliographyFileUpdatesTheBibliography) {
  write("refs.bib", kBibliography);
  write("doc.tex", citing("\\cite{knuth84} and \\cite{lamport94}"));
  startWatching("Document Preparation");

  // TeX never opens the .bib, so the dependency file does not name it: the
  // program watches it itself.
  std::string edited = kBibliography;
  edited.replace(edited.find("Document Preparation"), 20, "Document Typesetting");
  const std::size_t from = save("refs.bib", edited);
  ASSERT_TRUE(pdfShows("Document Typesetting")) << pdfText(dir.file("doc.pdf")) << textSince(from);
  command("");
  EXPECT_FALSE(has(pdfText(dir.file("doc.pdf")), "Document Preparation"));
  const std::string build = textSince(from);
  EXPECT_EQ(1u, countOf(build, "-- Bibtexing doc.tex...")) << build;
  EXPECT_EQ(countOf(build, kCompilation), 1u + countOf(build, "-- Rerun: ")) << build;
  EXPECT_EQ(finish(), 0);
}

TEST_F(Settling, WithoutWatchingTheIndexAndBibliographyAreBuiltAndTheNextRunHasNothingToDo) {
  // Beside the document too, where bibtex and makeindex then run.
  for (const char* auxDirectory : {"TeXAux", ""}) {
    SCOPED_TRACE(std::string("aux-directory=") + auxDirectory);
    testing_support::TempDir here;
    testing_support::writeFile(here.file("refs.bib"), kBibliography);
    testing_support::writeFile(here.file("doc.tex"),
          "\\documentclass{article}\n"
          "\\usepackage{makeidx}\n"
          "\\makeindex\n"
          "\\begin{document}\n"
          "Zebras\\index{Zebra} and aardvarks\\index{Aardvark} \\cite{lamport94}.\n"
          "\\bibliographystyle{plain}\n"
          "\\bibliography{refs}\n"
          "\\printindex\n"
          "\\end{document}\n");
    backdate(here.file("doc.tex"));
    backdate(here.file("refs.bib"));
    const std::vector<std::string> options = {std::string("--aux-directory=") + auxDirectory};
    std::string output;
    ASSERT_EQ(0, runOnceIn(here.path(), options, output)) << output;
    const std::string pdf = pdfText(here.file("doc.pdf"));
    EXPECT_TRUE(has(pdf, "Aardvark, 1")) << pdf << output;
    EXPECT_TRUE(has(pdf, "Zebra, 1")) << pdf << output;
    EXPECT_TRUE(has(pdf, "aardvarks [1].")) << pdf << output;
    EXPECT_TRUE(has(pdf, "Document Preparation")) << pdf << output;
    EXPECT_EQ(1u, countOf(output, "-- Makeindex for doc.tex...")) << output;
    EXPECT_EQ(1u, countOf(output, "-- Bibtexing doc.tex...")) << output;

    // Settled: the next start finds the output current, also when bibtex
    // and makeindex wrote their files within the output's second (they are
    // in the dependency list, and as new as the output counts as newer).
    for (const char* name : {"doc.bbl", "doc.ind", "TeXAux/doc.bbl", "TeXAux/doc.ind"}) {
      if (fs::exists(here.file(name)))
        fs::last_write_time(here.file(name), fs::last_write_time(here.file("doc.pdf")));
    }
    ASSERT_EQ(0, runOnceIn(here.path(), options, output)) << output;
    EXPECT_EQ(0u, countOf(output, kCompilation)) << output;
  }
}

TEST_F(Settling, ADocumentThatNeverSettlesStopsAfterFiveCompilations) {
  // Each run writes the count of the last run plus one into the .aux.
  write("doc.tex",
        "\\documentclass{article}\n"
        "\\makeatletter\n"
        "\\providecommand\\runs{0}\n"
        "\\AtBeginDocument{\\immediate\\write\\@auxout{\\gdef\\string\\runs{\\the\\numexpr\\runs+1"
        "\\relax}}}\n"
        "\\makeatother\n"
        "\\begin{document}\n"
        "Runs: \\runs.\n"
        "\\end{document}\n");
  backdate(dir.file("doc.tex"));
  std::string output;
  ASSERT_EQ(0, runOnce({}, output)) << output;
  EXPECT_EQ(5u, countOf(output, kCompilation)) << output;
  EXPECT_EQ(4u, countOf(output, "-- Rerun: cross-references changed")) << output;
  EXPECT_TRUE(has(output, "Warning: the output of doc.tex did not settle after 5 compilations.\n"))
      << output;
  EXPECT_TRUE(has(pdfText(dir.file("doc.pdf")), "Runs: 4.")) << pdfText(dir.file("doc.pdf"));

  // Not taken for current at the next start.
  ASSERT_EQ(0, runOnce({}, output)) << output;
  EXPECT_TRUE(has(output, "+ The output of doc.tex had not settled at the end of the last run. "
                          "Let's recompile...\n"))
      << output;
  EXPECT_EQ(5u, countOf(output, kCompilation)) << output;
}

TEST_F(Settling, SettleNoCompilesOnceAsAlways) {
  write("doc.tex", kTwoSections);
  backdate(dir.file("doc.tex"));
  std::string output;
  ASSERT_EQ(0, runOnce({"--settle=no"}, output)) << output;
  EXPECT_TRUE(has(output, "-Automatic reruns until the output settles disabled\n")) << output;
  EXPECT_EQ(1u, countOf(output, kCompilation)) << output;
  EXPECT_FALSE(has(output, "-- Rerun")) << output;
  EXPECT_TRUE(has(pdfText(dir.file("doc.pdf")), "See Section ??.")) << pdfText(dir.file("doc.pdf"));
  EXPECT_FALSE(fs::exists(dir.file("TeXAux/doc.settle")));
  // And the output counts as current, as it always did.
  ASSERT_EQ(0, runOnce({"--settle=no"}, output)) << output;
  EXPECT_EQ(0u, countOf(output, kCompilation)) << output;

  // With settling on again, the log that asks for another run says the
  // output is not current.
  ASSERT_EQ(0, runOnce({}, output)) << output;
  EXPECT_TRUE(has(output, "+ The output of doc.tex had not settled at the end of the last run. "
                          "Let's recompile...\n"))
      << output;
  EXPECT_TRUE(has(pdfText(dir.file("doc.pdf")), "See Section 2.")) << pdfText(dir.file("doc.pdf"));

  // The document's own setting, in a directive, does the same.
  write("doc.tex", "%Kiln> settle=no\n" + std::string(kTwoSections) + "% edited\n");
  ASSERT_EQ(0, runOnce({}, output)) << output;
  EXPECT_EQ(1u, countOf(output, kCompilation)) << output;
}

TEST_F(Settling, BiblatexWithBiberGetsItsBibliography) {
  write("refs.bib", kBibliography);
  write("doc.tex",
        "\\documentclass{article}\n"
        "\\usepackage[backend=biber,style=numeric]{biblatex}\n"
        "\\addbibresource{refs.bib}\n"
        "\\begin{document}\n"
        "Cited \\cite{lamport94}.\n"
        "\\printbibliography\n"
        "\\end{document}\n");
  std::string output;
  ASSERT_EQ(0, runOnce({}, output)) << output;
  EXPECT_EQ(1u, countOf(output, "-- Biber for doc.tex...")) << output;
  EXPECT_TRUE(has(output, " Running 'biber --output-directory TeXAux doc'")) << output;
  const std::string pdf = pdfText(dir.file("doc.pdf"));
  EXPECT_TRUE(has(pdf, "Cited [1].")) << pdf << output;
  EXPECT_TRUE(has(pdf, "Document Preparation")) << pdf << output;
}

}  // namespace
}  // namespace kiln_test

#include "texjobs/compile.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "texjobs/engine_test_fixture.h"

namespace {

using namespace engine_test;
using testing::HasSubstr;
using testing::Not;

// The hook code that only swallows the first inclusion, as the engine's
// command line carries it.
const char kSkipHook[] =
    R"( \ifx\KILN@ORG@InputIfFileExists\@undefined\let\KILN@ORG@InputIfFileExists\InputIfFileExists\fi \long\def\KILN@InputIfFileExists#1#2#3{\ifx\KILN@i\@undefined\def\KILN@i{1}\else\KILN@ORG@InputIfFileExists{#1}{#2}{#3}\fi} \let\InputIfFileExists\KILN@InputIfFileExists)";
// The hook that records each inclusion and then passes it on to the original macro. The quotes
// around the .dep name carry backslashes because this is the form inside a quoted command-line
// word. The name thesis is fixed in the text, so it fits only rows that compile that document.
const char kRecordHook[] =
    R"( \newwrite\dependfile \immediate\openout\dependfile = \"\detokenize{thesis}.dep\" \ifx\KILN@ORG@InputIfFileExists\@undefined\let\KILN@ORG@InputIfFileExists\InputIfFileExists\fi \long\def\KILN@InputIfFileExists#1#2#3{\immediate\write\dependfile{#1}\KILN@ORG@InputIfFileExists{#1}{#2}{#3}} \let\InputIfFileExists\KILN@InputIfFileExists)";

// One row of the command-line table. expectedLine is the text shown to the user, with its quoting,
// and expectedArgs is the same command after it has been split into words, so a quoting mistake
// shows up as a difference between the two.
struct CommandCase {
  std::string what;
  TexDistribution distribution;
  PreambleKind kind;
  bool autoDependencies;
  const char* auxDirectory;
  const char* customArgs;
  const char* preambleName;
  std::string expectedLine;
  std::vector<std::string> expectedArgs;  // what the engine receives
  // Kept last with a default, so that only rows with an unusual document name have to give it.
  const char* documentName = "thesis";
};

std::vector<CommandCase> commandCases() {
  const std::string skip = kSkipHook;
  // The engine sees the hook after the command line has been split, when each \" has become a
  // plain quote. The loop erases just the backslash of each pair, so \"\detokenize{thesis}.dep\"
  // turns into "\detokenize{thesis}.dep".
  std::string recordUnquoted = kRecordHook;
  for (std::size_t p; (p = recordUnquoted.find("\\\"")) != std::string::npos;) recordUnquoted.erase(p, 1);
  // Blanks in the expected lines are exact. With nothing optional, two stand before the file name:
  // one ends "-interaction=nonstopmode " and one precedes the opening quote. The internal-preamble
  // rows with autoDependencies set still expect no hook code, since compileDocument adds it only
  // for the other preamble kinds.
  return {
      {"no preamble, no hook code", TexDistribution::MiKTeX, PreambleKind::None, false, "TeXAux",
       "--src-specials", "thesis",
       R"(latex -aux-directory=TeXAux -interaction=nonstopmode --src-specials  "thesis.tex")",
       {"-aux-directory=TeXAux", "-interaction=nonstopmode", "--src-specials", "thesis.tex"}},
      {"internal preamble", TexDistribution::MiKTeX, PreambleKind::Internal, true, "TeXAux",
       "--src-specials", "thesis",
       R"(pdftex -aux-directory=TeXAux -interaction=nonstopmode --src-specials  "&thesis-latex" "thesis.tex")",
       {"-aux-directory=TeXAux", "-interaction=nonstopmode", "--src-specials", "&thesis-latex",
        "thesis.tex"}},
      {"external preamble", TexDistribution::MiKTeX, PreambleKind::External, false, "TeXAux",
       "--src-specials", "preamble",
       R"(pdftex -aux-directory=TeXAux -interaction=nonstopmode --src-specials  "&preamble-latex" "\makeatletter )" +
           skip + R"( \makeatother  \input \"\detokenize{thesis.tex}\" ")",
       {"-aux-directory=TeXAux", "-interaction=nonstopmode", "--src-specials", "&preamble-latex",
        "\\makeatletter " + skip + " \\makeatother  \\input \"\\detokenize{thesis.tex}\" "}},
      {"TeX Live, no preamble", TexDistribution::TeXLive, PreambleKind::None, false, "TeXAux",
       "--src-specials", "thesis",
       R"(latex -output-directory=TeXAux -interaction=nonstopmode --src-specials  "thesis.tex")",
       {"-output-directory=TeXAux", "-interaction=nonstopmode", "--src-specials", "thesis.tex"}},
      {"TeX Live, internal preamble", TexDistribution::TeXLive, PreambleKind::Internal, false,
       "TeXAux", "--src-specials", "thesis",
       R"(pdftex -output-directory=TeXAux -interaction=nonstopmode --src-specials  "&thesis-latex" "thesis.tex")",
       {"-output-directory=TeXAux", "-interaction=nonstopmode", "--src-specials", "&thesis-latex",
        "thesis.tex"}},
      {"recording hook, no aux directory, no custom arguments", TexDistribution::TeXLive,
       PreambleKind::None, true, "", "", "thesis",
       R"(latex -interaction=nonstopmode  "\makeatletter )" + std::string(kRecordHook) +
           R"( \makeatother  \input \"\detokenize{thesis.tex}\" ")",
       {"-interaction=nonstopmode", "\\makeatletter " + recordUnquoted + " \\makeatother  \\input \"\\detokenize{thesis.tex}\" "}},
      {"nothing optional", TexDistribution::MiKTeX, PreambleKind::None, false, "", "", "thesis",
       R"(latex -interaction=nonstopmode  "thesis.tex")", {"-interaction=nonstopmode", "thesis.tex"}},
      // LaTeX's own format would read the bytes of a name outside ASCII as
      // active characters on the first line: the name goes in as TeX code.
      {"name outside ASCII, no format", TexDistribution::TeXLive, PreambleKind::None, false, "",
       "", "th\xC3\xA8se",
       R"(latex -interaction=nonstopmode  "\input \"\detokenize{thèse.tex}\" ")",
       {"-interaction=nonstopmode", "\\input \"\\detokenize{th\xC3\xA8se.tex}\" "}, "th\xC3\xA8se"},
      // The formats made here read those bytes as plain characters.
      {"name outside ASCII, internal preamble", TexDistribution::TeXLive, PreambleKind::Internal,
       true, "TeXAux", "", "th\xC3\xA8se",
       R"(pdftex -output-directory=TeXAux -interaction=nonstopmode  "&thèse-latex" "thèse.tex")",
       {"-output-directory=TeXAux", "-interaction=nonstopmode", "&th\xC3\xA8se-latex",
        "th\xC3\xA8se.tex"},
       "th\xC3\xA8se"},
      // "&NAME" would end at the blank.
      {"name with a blank, internal preamble", TexDistribution::TeXLive, PreambleKind::Internal,
       true, "TeXAux", "", "my thesis",
       R"(pdftex -output-directory=TeXAux -interaction=nonstopmode  "-fmt=my thesis-latex" "my thesis.tex")",
       {"-output-directory=TeXAux", "-interaction=nonstopmode", "-fmt=my thesis-latex",
        "my thesis.tex"},
       "my thesis"},
  };
}

class CompileCommandLine : public EngineTest {};

TEST_F(CompileCommandLine, PiecesShownAndPassedExactly) {
  useStandIns({"latex", "pdftex"});
  writeFile(dir.file("thesis.tex"), "\\documentclass{article}\n");
  for (const CommandCase& c : commandCases()) {
    SCOPED_TRACE(c.what);
    // The forced distribution is global and stays until the next call, so each row sets its own.
    // It also decides the option's name (-aux-directory or -output-directory) and whether a format
    // name with a blank is passed with -fmt=.
    setTexDistributionForTesting(c.distribution);
    Settings s = documentSettings(c.kind);
    s.autoDependencies = c.autoDependencies;
    s.auxDirectory = c.auxDirectory;
    s.customArgs = c.customArgs;
    s.preambleName = c.preambleName;
    s.documentName = c.documentName;
    // Has to follow the assignments above, because the format name is built from them: the
    // external row with preambleName "preamble" expects "&preamble-latex".
    setFormatName(s);
    CoutCapture out;
    EXPECT_EQ(compileDocument(runControl, s), 0);
    const std::string text = out.text();
    EXPECT_THAT(text, HasSubstr("-- Compilation of " + s.documentName + ".tex ...\n[running '" + c.expectedLine + "']\n"));
    EXPECT_EQ(standInArguments(text), c.expectedArgs);
    // One announced command means the engine was started once, with no second pass.
    EXPECT_EQ(runningLines(text).size(), 1u);
  }
}

// The empty case has to come first: the second call creates TeXAux, and the check that it is
// absent could not pass after that.
TEST_F(CompileCommandLine, AuxDirectoryCreatedOnlyWhenNamed) {
  useStandIns({"latex"});
  Settings s = documentSettings(PreambleKind::None);
  s.auxDirectory = "";
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, s), 0);
  EXPECT_FALSE(fs::exists(dir.file("TeXAux")));
  s.auxDirectory = "TeXAux";
  EXPECT_EQ(compileDocument(runControl, s), 0);
  EXPECT_TRUE(fs::is_directory(dir.file("TeXAux")));
}

// The check for a document comes before everything else in compileDocument. The result is 0
// although nothing ran, so a caller cannot tell this case from a successful run by the code alone.
// Comparing the whole output also shows that no compilation heading was printed.
TEST_F(CompileCommandLine, NoDocumentRunsNothing) {
  useStandIns({"latex"});
  Settings s = documentSettings(PreambleKind::None);
  s.documentLoaded = false;
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, s), 0);
  EXPECT_EQ(out.text(), "You first need to load a .tex file!\n");
  EXPECT_FALSE(fs::exists(dir.file("TeXAux")));
}

// An ordinary exit code passes through unchanged when no signal ended the engine and no move
// failed.
TEST_F(CompileCommandLine, EngineExitCodeIsTheResult) {
  useStandIns({"latex"});
  writeFile(dir.file("standin-exit"), "3");
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None)), 3);
}

// 2 is ENOENT, the system's code for a missing file. It comes back as a plain result, because only
// -1 stands for an abort.
TEST_F(CompileCommandLine, MissingEngineGivesTheSystemErrorCode) {
  Settings s = documentSettings(PreambleKind::None);
  s.ini = "no-such-engine-here";
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, s), 2);
  EXPECT_THAT(out.text(), HasSubstr("CreateProcess failed (2) : no-such-engine-here"));
}

// Files the stand-in engine leaves in the auxiliary directory, and what
// must happen to them.
class CompileMoves : public EngineTest {
protected:
  // GoogleTest calls just the most derived SetUp, so the base fixture's has to be called by hand.
  void SetUp() override {
    EngineTest::SetUp();
    useStandIns({"latex"});
    fs::create_directories(dir.file("TeXAux"));
  }
  // Two hours is far beyond the resolution of file times, so a file written later cannot share the
  // time by accident.
  void makeOld(const std::string& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
};

// The .pdfsync file is planted before the run and the engine never touches it, yet it is moved:
// unlike the typeset output, it is not compared with marks, and being there is enough. Exit code 1
// does not prevent the move and is still the result.
TEST_F(CompileMoves, PdfsyncMovedBesideTheDocumentWhateverTheExitCode) {
  writeFile(dir.file("TeXAux/thesis.pdfsync"), "sync");
  writeFile(dir.file("thesis.pdfsync"), "older sync");
  writeFile(dir.file("standin-exit"), "1");
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None)), 1);
  EXPECT_EQ(readFile(dir.file("thesis.pdfsync")), "sync");
  EXPECT_FALSE(fs::exists(dir.file("TeXAux/thesis.pdfsync")));
}

// The move error replaces the engine's 0 as the result. Its number depends on the system, so the
// test only asks that it is not 0 and that the message names the same one. The text is matched
// exactly, doubled word included.
TEST_F(CompileMoves, PdfsyncMoveFailureIsReportedAndReturned) {
  writeFile(dir.file("TeXAux/thesis.pdfsync"), "sync");
  fs::create_directories(dir.file("thesis.pdfsync/inside"));  // cannot be replaced by a file
  CoutCapture out;
  const int result = compileDocument(runControl, documentSettings(PreambleKind::None));
  EXPECT_NE(result, 0);
  EXPECT_THAT(out.text(), HasSubstr("Cannot move .pdfsync file file (MoveFileEx failed with error code " +
                                    std::to_string(result) + ")\n"));
  // A failed move leaves the source where it was.
  EXPECT_TRUE(fs::exists(dir.file("TeXAux/thesis.pdfsync")));
}

// With no auxiliary directory named, both marking and moving return at once, so files in a
// directory that happens to be called TeXAux stay there, even one written during this run.
TEST_F(CompileMoves, NoMoveWithoutAuxDirectory) {
  writeFile(dir.file("TeXAux/thesis.pdfsync"), "sync");
  writeFile(dir.file("standin-write"), "TeXAux/thesis.dvi\n");
  Settings s = documentSettings(PreambleKind::None);
  s.auxDirectory = "";
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, s), 0);
  EXPECT_TRUE(fs::exists(dir.file("TeXAux/thesis.pdfsync")));
  EXPECT_TRUE(fs::exists(dir.file("TeXAux/thesis.dvi")));
  EXPECT_FALSE(fs::exists(dir.file("thesis.dvi")));
}

// The abort is requested before the run starts, and the sleeping engine cannot finish first.
// compileDocument returns at -1, ahead of both move steps. The pending request must be used up by
// this run, or it would end the next one too.
TEST_F(CompileMoves, AbortedRunReturnsMinusOneAndMovesNothing) {
  writeFile(dir.file("TeXAux/thesis.pdfsync"), "sync");
  writeFile(dir.file("standin-sleep"), "");
  runControl.abort();
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None)), -1);
  EXPECT_TRUE(fs::exists(dir.file("TeXAux/thesis.pdfsync")));
  EXPECT_FALSE(runControl.abortPending());
}

// Neither file was in TeXAux before the run, so their marks say they did not exist, and whatever
// is there afterwards counts as written by this run. The older thesis.dvi beside the document is
// replaced.
TEST_F(CompileMoves, TeXLiveOutputMovedWhenThisRunWroteIt) {
  writeFile(dir.file("standin-write"), "TeXAux/thesis.dvi\nTeXAux/thesis.synctex.gz\n");
  writeFile(dir.file("thesis.dvi"), "previous");
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None)), 0);
  EXPECT_EQ(readFile(dir.file("thesis.dvi")), "written-by-engine\n");
  EXPECT_EQ(readFile(dir.file("thesis.synctex.gz")), "written-by-engine\n");
  EXPECT_FALSE(fs::exists(dir.file("TeXAux/thesis.dvi")));
  EXPECT_FALSE(fs::exists(dir.file("TeXAux/thesis.synctex.gz")));
}

// A SyncTeX file beside the PDF is read as the PDF's own: one that the run
// did not write describes an older PDF and must not stay beside a new one.
TEST_F(CompileMoves, NoSynctexFileOfAnOlderPdfStaysBesideTheNewOne) {
  // Each row names what lies beside the document first, what the engine writes, and then which
  // files must be new, unchanged or gone. In the first row .synctex and .pdf are written and
  // .synctex.gz is not, so the old .synctex.gz is deleted before the other two are moved. In the
  // DVI row neither a PDF nor SyncTeX data was written, so the removal step is skipped.
  const struct {
    const char* what;
    std::vector<std::string> besideBefore;
    std::vector<std::string> written;  // in TeXAux
    std::vector<std::string> newBeside;
    std::vector<std::string> oldBeside;
    std::vector<std::string> goneBeside;
  } cases[] = {
      {"the uncompressed form replaces the compressed one",
       {"thesis.pdf", "thesis.synctex.gz"},
       {"thesis.pdf", "thesis.synctex"},
       {"thesis.pdf", "thesis.synctex"},
       {},
       {"thesis.synctex.gz"}},
      {"the compressed form replaces the uncompressed one",
       {"thesis.pdf", "thesis.synctex"},
       {"thesis.pdf", "thesis.synctex.gz"},
       {"thesis.pdf", "thesis.synctex.gz"},
       {},
       {"thesis.synctex"}},
      {"a PDF without SyncTeX data takes both older forms away",
       {"thesis.pdf", "thesis.synctex", "thesis.synctex.gz"},
       {"thesis.pdf"},
       {"thesis.pdf"},
       {},
       {"thesis.synctex", "thesis.synctex.gz"}},
      {"a DVI leaves the SyncTeX file of the PDF beside it alone",
       {"thesis.pdf", "thesis.synctex"},
       {"thesis.dvi"},
       {"thesis.dvi"},
       {"thesis.pdf", "thesis.synctex"},
       {}},
      {"a run that wrote no output leaves everything alone",
       {"thesis.pdf", "thesis.synctex"},
       {},
       {},
       {"thesis.pdf", "thesis.synctex"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one directory, so the results of the previous row are cleared first. Removing
    // a file that does not exist is no error here.
    for (const char* name : {"thesis.pdf", "thesis.dvi", "thesis.synctex", "thesis.synctex.gz"})
      fs::remove(dir.file(name));
    for (const auto& name : c.besideBefore) writeFile(dir.file(name), "older");
    // One path to a line. For the row that writes nothing the list is empty, which also replaces
    // the previous row's list.
    std::string writeList;
    for (const auto& name : c.written) writeList += "TeXAux/" + name + "\n";
    writeFile(dir.file("standin-write"), writeList);
    CoutCapture out;
    EXPECT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None)), 0) << out.text();
    for (const auto& name : c.newBeside)
      EXPECT_EQ(readFile(dir.file(name)), "written-by-engine\n") << name;
    for (const auto& name : c.oldBeside) EXPECT_EQ(readFile(dir.file(name)), "older") << name;
    for (const auto& name : c.goneBeside) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
    // The files must have been moved, not copied.
    for (const auto& name : c.written) EXPECT_FALSE(fs::exists(dir.file("TeXAux/" + name))) << name;
  }
}

// A viewer reloads the PDF as soon as it changes and may look up its
// SyncTeX data at once: the data must be in place first.
TEST_F(CompileMoves, TheSynctexFileArrivesBeforeThePdf) {
  writeFile(dir.file("standin-write"), "TeXAux/thesis.pdf\nTeXAux/thesis.synctex\n");
  // Non-blocking, so that the read loop below ends once the queue is empty instead of waiting for
  // more events. Close-on-exec keeps the descriptor out of the engine process.
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The watch has to exist before the compilation, since earlier events are not reported. It
  // covers the document directory but not TeXAux below it, and just files renamed into place, so
  // the engine's own writes do not appear.
  ASSERT_GE(inotify_add_watch(fd, dir.path().c_str(), IN_MOVED_TO), 0);
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None)), 0) << out.text();
  std::vector<std::string> arrivals;
  // Aligned because the bytes are read in place as inotify_event records.
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->len > 0) arrivals.emplace_back(event->name);
      // Records vary in size: len counts the name with its padding, so the next record begins that
      // many bytes after the fixed part.
      p += sizeof(inotify_event) + event->len;
    }
  }
  close(fd);
  // The order is that of kTypesetExtensions, which moveTypesetOutput follows; putting .pdf ahead
  // of the SyncTeX forms there would fail here.
  EXPECT_EQ(arrivals, (std::vector<std::string>{"thesis.synctex", "thesis.pdf"}));
}

// A non-empty directory under the old file's name makes the deletion fail. moveTypesetOutput
// prints the message and carries on, so the result stays 0, unlike a failed move, which ends it
// with an error.
TEST_F(CompileMoves, AnOlderSynctexFileThatCannotBeRemovedIsNamed) {
  fs::create_directories(dir.file("thesis.synctex.gz/inside"));  // no file to delete
  writeFile(dir.file("standin-write"), "TeXAux/thesis.pdf\nTeXAux/thesis.synctex\n");
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None)), 0);
  EXPECT_THAT(out.text(), HasSubstr("Cannot remove thesis.synctex.gz from the document directory: "
                                    "it belongs to an older PDF\n"));
  // The new output arrives all the same.
  EXPECT_EQ(readFile(dir.file("thesis.pdf")), "written-by-engine\n");
  EXPECT_EQ(readFile(dir.file("thesis.synctex")), "written-by-engine\n");
}

// The leftover is deleted by markTypesetOutput before the engine starts. This run writes nothing
// in its place, so nothing counts as written and the document's PDF is untouched.
TEST_F(CompileMoves, StaleOutputNeverReplacesTheDocumentsOwn) {
  writeFile(dir.file("TeXAux/thesis.pdf"), "stale");
  makeOld(dir.file("TeXAux/thesis.pdf"));
  writeFile(dir.file("thesis.pdf"), "current");
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None)), 0);
  EXPECT_EQ(readFile(dir.file("thesis.pdf")), "current");

  // Rewritten by a later run, it is moved.
  writeFile(dir.file("standin-write"), "TeXAux/thesis.pdf\n");
  EXPECT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None)), 0);
  EXPECT_EQ(readFile(dir.file("thesis.pdf")), "written-by-engine\n");
}

// An engine that crashed leaves a broken output behind: the document's
// own stays, the crash is reported by name and the result is a failure.
// One that ended with errors still has its output moved.
TEST_F(CompileMoves, OutputOfACrashedEngineIsNotMoved) {
  writeFile(dir.file("standin-write"), "TeXAux/thesis.dvi\nTeXAux/thesis.pdfsync\n");
  writeFile(dir.file("thesis.dvi"), "good");
  writeFile(dir.file("standin-crash"), "");
  {
    // Each run has its own capture in its own block, so the second check for "died from" cannot
    // see the first run's message.
    CoutCapture out;
    unsigned long signal = 0;
    const int result = compileDocument(runControl, documentSettings(PreambleKind::None), &signal);
    EXPECT_NE(result, 0);
    // -1 would tell the caller that the user aborted; a crash must be a different failure.
    EXPECT_NE(result, -1);
    EXPECT_EQ(signal, static_cast<unsigned long>(SIGSEGV));
    EXPECT_THAT(out.text(), HasSubstr("latex died from signal SIGSEGV (segmentation fault).\n"));
    EXPECT_EQ(readFile(dir.file("thesis.dvi")), "good");
    EXPECT_FALSE(fs::exists(dir.file("thesis.pdfsync")));
  }
  // The crashed run's files are still in TeXAux at this point. The second run clears the old DVI,
  // writes it again and has it moved.
  fs::remove(dir.file("standin-crash"));
  writeFile(dir.file("standin-exit"), "1");
  {
    CoutCapture out;
    // Starts at 1 to show that compileDocument resets it to 0 when the engine ends by itself.
    unsigned long signal = 1;
    EXPECT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None), &signal), 1);
    EXPECT_EQ(signal, 0u);
    EXPECT_THAT(out.text(), Not(HasSubstr("died from")));
    EXPECT_EQ(readFile(dir.file("thesis.dvi")), "written-by-engine\n");
  }
}

// An earlier run's output left in the auxiliary directory (its engine
// crashed) and this run's output may bear the same time: file times are
// coarse. This run's is moved all the same.
TEST_F(CompileMoves, OutputWrittenAtTheTimeOfALeftoverIsMoved) {
  writeFile(dir.file("standin-time"), "");
  makeOld(dir.file("standin-time"));
  writeFile(dir.file("TeXAux/thesis.dvi"), "left by a crashed run");
  // Both files now bear the same time, so comparing times alone would take the new DVI for the old
  // one. It is still moved because the leftover was deleted before the run, and its mark therefore
  // says that no file existed.
  fs::last_write_time(dir.file("TeXAux/thesis.dvi"), fs::last_write_time(dir.file("standin-time")));
  writeFile(dir.file("standin-write"), "TeXAux/thesis.dvi\n");
  writeFile(dir.file("thesis.dvi"), "previous");
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None)), 0);
  EXPECT_EQ(readFile(dir.file("thesis.dvi")), "written-by-engine\n");
}

// The move belongs to TeX Live, where -output-directory sends the typeset output to the auxiliary
// directory as well. Under MiKTeX moveTypesetOutput returns at once, so a DVI placed in TeXAux
// stays there.
TEST_F(CompileMoves, MiKTeXWritesTheOutputInPlace) {
  setTexDistributionForTesting(TexDistribution::MiKTeX);
  writeFile(dir.file("standin-write"), "TeXAux/thesis.dvi\n");
  CoutCapture out;
  EXPECT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None)), 0);
  EXPECT_TRUE(fs::exists(dir.file("TeXAux/thesis.dvi")));
  EXPECT_FALSE(fs::exists(dir.file("thesis.dvi")));
}

// The real engine, without a format.
class CompileWithTeX : public EngineTest {
protected:
  // chap1 is read twice to show that repeats are recorded, and the two subdirectories test \input
  // and \include separately, since only \include writes an .aux file of its own.
  void SetUp() override {
    EngineTest::SetUp();
    writeFile(dir.file("thesis.tex"),
              "\\documentclass{article}\n"
              "\\begin{document}\n"
              "Main text.\n"
              "\\input{chap1}\n"
              "\\input{chap1}\n"
              "\\input{sub/part}\n"
              "\\include{chapters/one}\n"
              "\\end{document}\n");
    writeFile(dir.file("chap1.tex"), "Chapter one text.\n");
    writeFile(dir.file("sub/part.tex"), "Part text.\n");
    writeFile(dir.file("chapters/one.tex"), "Included chapter text.\n");
  }
};

TEST_F(CompileWithTeX, RecordsWhatTheDocumentReads) {
  CoutCapture out;
  ASSERT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None, "pdflatex")), 0) << out.text();
  const std::vector<std::string> deps = listLines(dir.file("TeXAux/thesis.dep"));
  // Names are listed as LaTeX hands them to \InputIfFileExists: \input{chap1} gives "chap1", while
  // \include adds the extension and gives "chapters/one.tex". A superset is asked for because
  // LaTeX and its packages may read other files the same way.
  EXPECT_THAT(deps, testing::IsSupersetOf({"chap1", "sub/part", "chapters/one.tex"}));
  EXPECT_EQ(std::count(deps.begin(), deps.end(), "chap1"), 2);
  // The \include wrote its .aux below the auxiliary directory.
  EXPECT_TRUE(fs::exists(dir.file("TeXAux/chapters/one.aux")));
  EXPECT_THAT(out.text(), Not(HasSubstr("I can't write")));

  // A build without the hook serves as the reference: recording must not change what is typeset.
  // Text is compared rather than bytes, since PDF files carry dates and identifiers that differ
  // between runs.
  TempDir plain;
  ASSERT_EQ(plainBuild(dir.path(), plain, "pdflatex"), 0);
  const std::string expected = pdfText(plain.file("thesis.pdf"));
  EXPECT_THAT(expected, HasSubstr("Included chapter text."));
  EXPECT_EQ(pdfText(dir.file("thesis.pdf")), expected);
}

TEST_F(CompileWithTeX, WithoutDetectionNoListIsWritten) {
  // The recording hook opens this file for writing, which would empty it, so the old content
  // surviving proves that the hook was not there. Clearing leftovers does not touch it either, as
  // .dep is not among the typeset extensions.
  writeFile(dir.file("TeXAux/thesis.dep"), "kept\n");
  Settings s = documentSettings(PreambleKind::None, "latex");
  s.autoDependencies = false;
  CoutCapture out;
  ASSERT_EQ(compileDocument(runControl, s), 0) << out.text();
  EXPECT_EQ(readFile(dir.file("TeXAux/thesis.dep")), "kept\n");
  EXPECT_TRUE(fs::exists(dir.file("thesis.dvi")));
  EXPECT_THAT(dviText(dir.file("thesis.dvi")), HasSubstr("Included chapter text."));
}

// Without the option the engine writes straight into the document directory, where chapters
// already exists, so the .aux file needs no prepared directory and nothing has to be moved.
TEST_F(CompileWithTeX, WithoutAuxDirectoryEverythingStaysBesideTheDocument) {
  Settings s = documentSettings(PreambleKind::None, "pdflatex");
  s.auxDirectory = "";
  CoutCapture out;
  ASSERT_EQ(compileDocument(runControl, s), 0) << out.text();
  EXPECT_THAT(listLines(dir.file("thesis.dep")), testing::Contains("chap1"));
  EXPECT_TRUE(fs::exists(dir.file("thesis.pdf")));
  EXPECT_TRUE(fs::exists(dir.file("chapters/one.aux")));
  EXPECT_FALSE(fs::exists(dir.file("TeXAux")));
}

TEST_F(CompileWithTeX, IncludedSubdirectoriesOfInputFilesArePrepared) {
  // The \include sits in a file that the main file \inputs.
  writeFile(dir.file("thesis.tex"),
            "\\documentclass{article}\n\\begin{document}\nMain.\n\\input{body}\n\\end{document}\n");
  // prepareAuxSubdirectories does not read these lines; it looks for directories that hold .tex
  // files. deep/er holds two.tex, so TeXAux/deep/er is made, along with its parent. The directory
  // "commented" does not exist on disk and gets no counterpart.
  writeFile(dir.file("body.tex"), "% \\include{commented/out}\n\\include{deep/er/two}\n");
  writeFile(dir.file("deep/er/two.tex"), "Deep chapter.\n");
  CoutCapture out;
  ASSERT_EQ(compileDocument(runControl, documentSettings(PreambleKind::None, "pdflatex")), 0) << out.text();
  EXPECT_TRUE(fs::exists(dir.file("TeXAux/deep/er/two.aux")));
  EXPECT_FALSE(fs::exists(dir.file("TeXAux/commented")));
  EXPECT_THAT(pdfText(dir.file("thesis.pdf")), HasSubstr("Deep chapter."));
}

TEST_F(CompileWithTeX, IncludeOutsideTheDocumentCreatesNothingOutside) {
  writeFile(dir.file("thesis.tex"),
            "\\documentclass{article}\n\\begin{document}\n\\include{../escape/x}\n"
            "\\include{/abs/y}\nText.\n\\end{document}\n");
  CoutCapture out;
  // The result is not checked, because the engine may well report errors for these names; what
  // matters is which directories exist afterwards.
  compileDocument(runControl, documentSettings(PreambleKind::None, "pdflatex"));
  // Seen from TeXAux, ../escape would be this directory. It is not created, since the names in
  // \include are never turned into paths: the walk lists just what lies inside the document's
  // tree.
  EXPECT_FALSE(fs::exists(dir.file("escape")));
  EXPECT_FALSE(fs::exists(dir.file("TeXAux/abs")));
}

}  // namespace

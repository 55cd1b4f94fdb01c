// Documents whose preamble a format does not simply keep, through the real
// program and the real engine. Each must come out as plain pdflatex makes
// it, or say clearly why the format is not used: a preamble that reads a
// file while it loads, uses \jobname, makes a PDF colour stack or a PDF
// form at once, holds an error LaTeX recovers from or one that leaves no
// format, or mentions \begin{document} in a comment; an engine that
// crashes against the format; a local package or class that changes.

#include "control/session_test_helpers.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "platform/files.h"

namespace kiln_test {
namespace {

namespace fs = std::filesystem;
using testing_support::pdfText;

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

std::string document(const std::string& preamble, const std::string& body) {
  return "\\documentclass{article}\n" + preamble + "\\begin{document}\n" + body + "\n\\end{document}\n";
}

/// The Title and Author lines of a PDF's information, as pdfinfo gives them.
std::string pdfInformation(const std::string& pdf) {
  if (!fs::exists(pdf)) return "";
  std::string out;
  testing_support::runProgramToEnd(testing_support::findOnPath("pdfinfo"), {pdf}, &out);
  std::string kept;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Title:", 0) == 0 || line.rfind("Author:", 0) == 0) kept += line + "\n";
  }
  return kept;
}

struct DocumentCase {
  const char* name;
  std::map<std::string, std::string> files;  // doc.tex and what it reads
  std::string shown;          // printed by the program's first run ("" for nothing)
  bool shownAgain;            // printed by the second run too
  std::vector<std::string> neverShown;
  bool formatKept;            // TeXAux/doc-pdflatex.fmt is there after the first run
  std::string writtenFile;    // a file the engine writes, the same as plain's ("" for none)
};

// Named by name in test output.
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

std::vector<DocumentCase> documentCases() {
  const std::vector<std::string> quiet = {"Warning: the", "died from", "Precompilation mode deactivated"};
  return {
      // A package that opens \jobname.notes for reading while it loads and
      // writes it at the end: the second run shows the first run's note.
      {"PackageReadsAFileWhenLoaded",
       {{"doc.tex", document("\\usepackage{readnotes}\n", "The note: \\shownote")},
        {"readnotes.sty",
         "\\ProvidesPackage{readnotes}\n\\newread\\rn@in\n\\immediate\\openin\\rn@in=\\jobname.notes\n"
         "\\newcommand\\shownote{\\ifeof\\rn@in (no note)\\else\\read\\rn@in to\\rn@line\\rn@line\\fi}\n"
         "\\newwrite\\rn@out\n\\AtEndDocument{\\immediate\\openout\\rn@out=\\jobname.notes\n"
         "  \\immediate\\write\\rn@out{Note written by the last run of \\jobname.}%\n"
         "  \\immediate\\closeout\\rn@out}\n"}},
       "", false, quiet, true, ""},
      // The same with a quoted name that holds a blank.
      {"PackageReadsAQuotedFileNameWhenLoaded",
       {{"doc.tex", document("\\usepackage{readquoted}\n", "The note: \\shownote")},
        {"readquoted.sty",
         "\\ProvidesPackage{readquoted}\n\\newread\\rn@in\n\\immediate\\openin\\rn@in=\"\\jobname\\space notes.txt\"\n"
         "\\newcommand\\shownote{\\ifeof\\rn@in (no note)\\else\\read\\rn@in to\\rn@line\\rn@line\\fi}\n"
         "\\newwrite\\rn@out\n\\AtEndDocument{\\immediate\\openout\\rn@out=\"\\jobname\\space notes.txt\"\n"
         "  \\immediate\\write\\rn@out{Quoted note of \\jobname.}%\n"
         "  \\immediate\\closeout\\rn@out}\n"}},
       "", false, quiet, true, "doc notes.txt"},
      {"JobnameInThePreamble",
       {{"doc.tex", document("\\edef\\preamblejob{\\jobname}\n", "Job: \\preamblejob.")}},
       "", false, quiet, true, ""},
      {"ColourStackInThePreamble",
       {{"doc.tex", document("\\chardef\\mystack=\\pdfcolorstackinit page direct{0 g 0 G}\n",
                             "Text \\pdfcolorstack\\mystack push{1 0 0 rg}in red\\pdfcolorstack\\mystack pop.")}},
       "Warning: the preamble cannot be precompiled without changing the document (it holds a PDF "
       "colour stack); compiling without precompilation until the preamble changes.\n",
       true, {"died from", "Unknown color stack"}, false, ""},
      // Made at once, as pgf's shadings are (beamer's Warsaw theme), a form
      // and an object used after the preamble, and PDF information.
      {"PdfObjectsMadeAtOnceInThePreamble",
       {{"doc.tex", document("\\setbox0=\\hbox{Preamble form}\\immediate\\pdfxform0 \\edef\\myform{\\the\\pdflastxform}\n"
                             "\\immediate\\pdfobj{<< /Kiln (preamble object) >>}\\edef\\myobj{\\the\\pdflastobj}\n"
                             "\\pdfcatalog{/KilnObj \\myobj\\space 0 R}\n"
                             "\\pdfinfo{/Title (Title from the preamble) /Author (A. Author)}\n",
                             "Body: \\pdfrefxform\\myform")}},
       "", false, quiet, true, ""},
      // The same form made through a name of the primitive that the
      // format run cannot see: pdftex crashes against the format.
      {"EngineCrashesAgainstTheFormat",
       {{"doc.tex", document("\\ExplSyntaxOn\n\\setbox0=\\hbox{Preamble~form}\\immediate\\tex_pdfxform:D 0~"
                             "\\xdef\\myform{\\the\\tex_pdflastxform:D}\n\\ExplSyntaxOff\n",
                             "Body text. \\pdfrefxform\\myform")}},
       "pdftex died from signal SIGSEGV (segmentation fault).\nWarning: the engine crashed on the "
       "precompiled preamble; compiling without precompilation until the preamble changes.\n",
       true, {}, true, ""},
      {"RecoverableErrorInThePreamble",
       {{"doc.tex", document("\\newcommand{\\section}{Oops}\n", "The body, after a recoverable error.")}},
       "! LaTeX Error: Command \\section already defined.", false, quiet, true, ""},
      // Two groups left open: "You can't dump inside a group", no format.
      {"PreambleErrorThatLeavesNoFormat",
       {{"doc.tex", document("\\begingroup\\begingroup\n\\newcommand\\note{Inside two groups}\n",
                             "The body, typeset by plain pdflatex.")}},
       "Warning: the preamble could not be precompiled (see above); compiling the document without "
       "precompilation this time.\n",
       true, {"died from"}, false, ""},
      {"BeginDocumentInACommentedLine",
       {{"doc.tex", document("%\\begin{document}\n\\newtheorem{theorem}{Theorem}\n",
                             "\\begin{theorem}A theorem.\\end{theorem}")}},
       "", false, {"Warning: the", "Precompilation mode deactivated", "already defined"}, true, ""},
      {"BeginDocumentInACommentSentence",
       {{"doc.tex", document("%% the \\begin{document} command.\n% An open brace: {\n",
                             "After the real begin.")}},
       "", false, quiet, true, ""},
      // Category codes the preamble sets stay so in the document, as the
      // index package's \shortindexingon makes ^ active, and as a
      // document that writes # in its text makes it a character.
      {"CategoryCodesSetByThePreamble",
       {{"doc.tex", document("\\catcode`\\^=\\active \\def^#1{[#1]}\n\\catcode`\\#=12\n",
                             "Short ^{indexing} and issue #42.")}},
       "", false, {"Warning: the", "Missing $", "macro parameter character"}, true, ""},
      // A line end made active in a group and read into an argument
      // (hypdoc, loaded by holtxdoc): LaTeX's meaning of it serves there.
      {"ActiveLineEndReadInThePreamble",
       {{"doc.tex", document("\\makeatletter\n\\begingroup\\catcode`\\^^M=\\active\n"
                             "\\@firstofone{\\endgroup\\def\\mymacro{Made with active line ends}\n}\n"
                             "\\makeatother\n",
                             "Text: \\mymacro.")}},
       "", false, {"Warning: the", "Undefined control sequence", "Illegal parameter number"}, true, ""},
      // A file the preamble writes and closes stays as it wrote it.
      {"FileWrittenAndClosedByThePreamble",
       {{"doc.tex", document("\\begin{filecontents*}[overwrite]{\\jobname-data.tex}\nData written by the preamble.\n"
                             "\\end{filecontents*}\n",
                             "The body: \\input{\\jobname-data.tex}")}},
       "", false, quiet, true, "doc-data.tex"},
      {"IndexOpenedByThePreamble",
       {{"doc.tex", "\\documentclass{article}\n\\usepackage{makeidx}\n\\makeindex\n\\begin{document}\n"
                    "Text\\index{alpha} and more\\index{beta}.\n\\end{document}\n"}},
       "", false, quiet, true, "doc.idx"},
      // The same with a preamble of its own file.
      {"IndexOpenedByAnExternalPreamble",
       {{"doc.pre", "\\documentclass{article}\n\\usepackage{makeidx}\n\\makeindex\n"},
        {"doc.tex", "\\input{doc.pre}\n\\begin{document}\nText\\index{alpha} and more\\index{beta}.\n"
                    "\\end{document}\n"}},
       "", false, quiet, true, "doc.idx"},
  };
}

class Precompilation : public KilnSession, public testing::WithParamInterface<DocumentCase> {
protected:
  std::string runProgram(const std::vector<std::string>& extra) {
    // One compilation a run, as plain pdflatex makes, without settling.
    std::vector<std::string> args = {"--watch=no", "--ini=pdflatex", "--custom_args=",
                                     "--settle=no"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("doc.tex");
    start(args);
    session->wait(120s);
    return text();
  }
};

// Two runs of the program (the format made, then a compilation against it)
// against two plain pdflatex runs, on the PDF's text after each.
TEST_P(Precompilation, GivesWhatPlainPdflatexGives) {
  const DocumentCase& c = GetParam();
  testing_support::TempDir plain;
  for (const auto& [name, contents] : c.files) {
    write(name, contents);
    testing_support::writeFile(plain.file(name), contents);
    // Written well before the format, so that the second run finds the
    // format up to date even when times count in whole seconds.
    fs::last_write_time(dir.file(name), fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  testing_support::ProgramSession::Options inPlain;
  inPlain.workingDirectory = plain.path();
  std::string plainText[2];
  std::string programText[2];
  std::string output[2];
  for (int run = 0; run < 2; ++run) {
    std::string ignored;
    testing_support::runProgramToEnd(testing_support::findOnPath("pdflatex"),
                                     {"-interaction=nonstopmode", "doc.tex"}, &ignored, inPlain);
    plainText[run] = pdfText(plain.file("doc.pdf"));
    output[run] = runProgram(run == 0 ? std::vector<std::string>{} : std::vector<std::string>{"--force", "compile"});
    programText[run] = pdfText(dir.file("doc.pdf"));
    if (run == 0) EXPECT_EQ(fs::exists(dir.file("TeXAux/doc-pdflatex.fmt")), c.formatKept) << output[run];
  }
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    ASSERT_FALSE(plainText[run].empty());
    EXPECT_EQ(programText[run], plainText[run]) << output[run];
    for (const std::string& line : c.neverShown) EXPECT_FALSE(has(output[run], line)) << output[run];
  }
  if (!c.shown.empty()) {
    EXPECT_TRUE(has(output[0], c.shown)) << output[0];
    EXPECT_EQ(has(output[1], c.shown), c.shownAgain) << output[1];
  }
  EXPECT_EQ(pdfInformation(dir.file("doc.pdf")), pdfInformation(plain.file("doc.pdf")));
  if (!c.writtenFile.empty()) {
    const std::string expected = testing_support::readFile(plain.file(c.writtenFile));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(testing_support::readFile(dir.file("TeXAux/" + c.writtenFile)), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, Precompilation, testing::ValuesIn(documentCases()),
                         [](const testing::TestParamInfo<DocumentCase>& info) { return info.param.name; });

class PrecompilationWatching : public KilnSession {
protected:
  bool waitForText(const std::string& needle, std::size_t from = 0) { return waitFor(needle, from, 60s); }

  /// Waits until the PDF's text holds needle.
  bool pdfShows(const std::string& needle) {
    return eventually([&] { return has(pdfText(dir.file("doc.pdf")), needle); });
  }
  /// The same for the stand-in engine, whose output holds the source.
  bool outputShows(const std::string& needle) {
    return eventually([&] { return has(testing_support::readFile(dir.file("doc.pdf")), needle); });
  }

  template <typename Condition>
  static bool eventually(Condition condition) {
    for (int i = 0; i < 600; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
};

// A class, a package and a file read by \input without braces, beside the
// document: an edit of any of them makes a new format, while watching and
// at the next start.
TEST_F(PrecompilationWatching, LocalClassAndPackageEditsRebuildTheFormat) {
  write("myclass.cls", "\\ProvidesClass{myclass}\n\\LoadClass{article}\n\\newcommand\\classnote{Class one}\n");
  write("mystyle.sty", "\\ProvidesPackage{mystyle}\n\\newcommand\\greeting{Package one}\n");
  write("sub/defs.tex", "\\newcommand\\subdefs{Defs one}\n");
  write("doc.tex", "\\documentclass{myclass}\n\\usepackage{mystyle}\n\\input sub/defs\n"
                   "\\begin{document}\n\\greeting. \\classnote. \\subdefs.\n\\end{document}\n");
  start({"--ini=pdflatex", "doc.tex"});
  ASSERT_TRUE(waitForText("-- Watching files for change...")) << text();
  ASSERT_TRUE(pdfShows("Package one. Class one. Defs one.")) << text();
  // The preamble's list names them, so the watcher watches them.
  const std::string list = testing_support::readFile(dir.file("TeXAux/doc-preamble.dep"));
  for (const char* name : {"myclass.cls", "mystyle.sty", "sub/defs.tex"})
    EXPECT_TRUE(has(list, std::string(name) + "\n")) << list;
  EXPECT_FALSE(has(list, "doc.tex")) << list;

  struct Edit {
    const char* file;
    const char* contents;
    const char* shown;
  };
  const Edit edits[] = {
      {"mystyle.sty", "\\ProvidesPackage{mystyle}\n\\newcommand\\greeting{Package two}\n",
       "Package two. Class one. Defs one."},
      {"myclass.cls", "\\ProvidesClass{myclass}\n\\LoadClass{article}\n\\newcommand\\classnote{Class two}\n",
       "Package two. Class two. Defs one."},
      {"sub/defs.tex", "\\newcommand\\subdefs{Defs two}\n", "Package two. Class two. Defs two."},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.file);
    const std::size_t from = session->mark();
    ASSERT_TRUE(saveUntil(edit.file, edit.contents,
                          "\"" + std::string(edit.file) + "\" changed (preamble dependency file)."))
        << textSince(from);
    EXPECT_TRUE(waitForText("-- Creation of the format file...", from)) << textSince(from);
    EXPECT_TRUE(pdfShows(edit.shown)) << textSince(from);
  }
  EXPECT_EQ(finish(), 0);

  // Edited while the program was not running.
  write("mystyle.sty", "\\ProvidesPackage{mystyle}\n\\newcommand\\greeting{Package three}\n");
  setTimeLike("mystyle.sty", "TeXAux/doc-pdflatex.fmt", 5s);
  start({"--watch=no", "--ini=pdflatex", "doc.tex"});
  EXPECT_EQ(session->wait(120s), 0);
  EXPECT_TRUE(has(text(), "+ Preamble dependency modified since last run: " + dir.file("mystyle.sty")))
      << text();
  EXPECT_TRUE(has(pdfText(dir.file("doc.pdf")), "Package three. Class two. Defs two.")) << text();
}

// A \begin{document} that the format run passes over (in an \iffalse block,
// in a filecontents environment holding a small document) does not end the
// preamble the watcher digests: an edit of a macro after it makes a new
// format, while watching and after the next start, whose watcher takes the
// preamble's end from what the last format run noted beside its format.
TEST_F(PrecompilationWatching, BeginDocumentPassedOverByTheFormatRunEndsNoPreamble) {
  struct Case {
    const char* name;
    const char* before;  // what stands before the macro in the preamble
  };
  const Case cases[] = {
      {"IffalseBlock", "\\iffalse\n\\begin{document}\n\\fi\n"},
      {"Filecontents",
       "\\begin{filecontents*}[overwrite]{inner.tex}\n\\documentclass{article}\n\\begin{document}\n"
       "Inner.\n\\end{document}\n\\end{filecontents*}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = [&](const std::string& word) {
      return "\\documentclass{article}\n" + std::string(c.before) + "\\newcommand{\\word}{" + word +
             "}\n\\begin{document}\nThe word is \\word.\n\\end{document}\n";
    };
    fs::remove_all(dir.file("TeXAux"));
    write("doc.tex", doc("old"));
    start({"--ini=pdflatex", "doc.tex"});
    ASSERT_TRUE(waitForText("-- Watching files for change...")) << text();
    ASSERT_TRUE(pdfShows("The word is old.")) << text();
    for (const char* word : {"new", "newer"}) {
      const std::size_t from = session->mark();
      ASSERT_TRUE(saveUntil("doc.tex", doc(word), "\"doc.tex\"")) << textSince(from);
      EXPECT_TRUE(pdfShows("The word is " + std::string(word) + ".")) << textSince(from);
      EXPECT_TRUE(has(textSince(from), "+ The preamble of \"doc.tex\" has changed.")) << textSince(from);
      EXPECT_TRUE(has(textSince(from), "-- Creation of the format file...")) << textSince(from);
    }
    EXPECT_EQ(finish(), 0);

    // The format is up to date at the next start; the preamble still ends
    // where the format run found it.
    start({"--ini=pdflatex", "doc.tex"});
    ASSERT_TRUE(waitForText("-- Watching files for change...")) << text();
    EXPECT_FALSE(has(text(), "-- Creation of the format file...")) << text();
    const std::size_t from = session->mark();
    ASSERT_TRUE(saveUntil("doc.tex", doc("newest"), "\"doc.tex\"")) << textSince(from);
    EXPECT_TRUE(pdfShows("The word is newest.")) << textSince(from);
    EXPECT_TRUE(has(textSince(from), "-- Creation of the format file...")) << textSince(from);
    EXPECT_EQ(finish(), 0);
  }
}

// A preamble edit that moves the line at which the format run begins the
// document, so that the search from the line noted before finds nothing
// and the first \begin{document} (in an \iffalse block) would end the
// preamble: the format run's new line serves the watcher at once.
TEST_F(PrecompilationWatching, PreambleEndThatMovesWithAnEditFollowsTheFormatRun) {
  write("doc.tex", "\\documentclass{article}\n\\iffalse\n\\begin{document}\n\\fi\n"
                   "\\newcommand{\\word}{first}\n\\begin{document}\nThe word is \\word.\n\\end{document}\n");
  start({"--ini=pdflatex", "doc.tex"});
  ASSERT_TRUE(waitForText("-- Watching files for change...")) << text();
  ASSERT_TRUE(pdfShows("The word is first.")) << text();
  auto shorter = [](const std::string& word) {
    return "\\documentclass{article}\n\\iffalse\n\\begin{document}\n\\fi\\newcommand{\\word}{" + word +
           "}\n\\begin{document}\nThe word is \\word.\n\\end{document}\n";
  };
  for (const char* word : {"second", "third"}) {
    const std::size_t from = session->mark();
    ASSERT_TRUE(saveUntil("doc.tex", shorter(word), "\"doc.tex\"")) << textSince(from);
    EXPECT_TRUE(pdfShows("The word is " + std::string(word) + ".")) << textSince(from);
    EXPECT_TRUE(has(textSince(from), "-- Creation of the format file...")) << textSince(from);
  }
  EXPECT_EQ(finish(), 0);
}

// An engine that crashes against the format: named in red, the document
// compiled once more without the format, with a yellow line; compilations
// go without the format from then on, until the preamble changes and the
// format is tried again. A crash without a format leaves the last PDF.
// The stand-in engine crashes on \fakeformatcrash only against a format,
// on \fakecrash always.
TEST_F(PrecompilationWatching, EngineThatCrashesOnTheFormat) {
  const std::string bin = dir.file("bin");
  for (const char* engine : {"pdftex", "pdflatex"}) {
    fs::create_directories(bin);
    fs::copy_file(testing_support::testProgram("fakeengine"), bin + "/" + engine);
  }
  const char* path = std::getenv("PATH");
  const std::string preamble = "\\documentclass{article}\n";
  write("doc.tex", preamble + "\\begin{document}\n\\fakeformatcrash First.\n\\end{document}\n");
  start({"--ini=pdflatex", "doc.tex"},
        {{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}, {"CLICOLOR_FORCE", "1"}});
  ASSERT_TRUE(waitForText("-- Watching files for change...")) << text();
  const std::string raw = session->output();
  EXPECT_TRUE(has(raw, "\x1b[91mpdftex died from signal SIGSEGV (segmentation fault).\n")) << raw;
  EXPECT_TRUE(has(raw, "\x1b[93mWarning: the engine crashed on the precompiled preamble; compiling "
                       "without precompilation until the preamble changes.\n"))
      << raw;
  EXPECT_TRUE(has(text(), "[running 'pdflatex -output-directory=TeXAux -interaction=nonstopmode ")) << text();
  EXPECT_TRUE(outputShows("First.")) << text();

  // A body edit: straight to the compilation without the format.
  std::size_t from = session->mark();
  ASSERT_TRUE(saveUntil("doc.tex", preamble + "\\begin{document}\n\\fakeformatcrash Second.\n\\end{document}\n",
                        "\"doc.tex\" changed (dependency file)."))
      << textSince(from);
  ASSERT_TRUE(outputShows("Second.")) << textSince(from);
  EXPECT_FALSE(has(textSince(from), "died from")) << textSince(from);
  EXPECT_FALSE(has(textSince(from), "\"&doc-pdflatex\"")) << textSince(from);

  // A preamble edit tries the format again.
  from = session->mark();
  ASSERT_TRUE(saveUntil("doc.tex", preamble + "\\usepackage{amsmath}\n\\begin{document}\n\\fakeformatcrash Third.\n\\end{document}\n",
                        "-- Creation of the format file..."))
      << textSince(from);
  ASSERT_TRUE(waitForText("Warning: the engine crashed on the precompiled preamble", from)) << textSince(from);
  ASSERT_TRUE(outputShows("Third.")) << textSince(from);

  // A crash with no format to blame: the last good PDF stays.
  from = session->mark();
  const std::string good = testing_support::readFile(dir.file("doc.pdf"));
  ASSERT_TRUE(saveUntil("doc.tex", preamble + "\\usepackage{amsmath}\n\\begin{document}\n\\fakecrash Fourth.\n\\end{document}\n",
                        "pdflatex died from signal SIGSEGV (segmentation fault)."))
      << textSince(from);
  // A compilation from the prompt waits for the build under way to end,
  // and then crashes the same way.
  command("c");
  EXPECT_EQ(testing_support::readFile(dir.file("doc.pdf")), good);
  EXPECT_TRUE(has(testing_support::readFile(dir.file("TeXAux/doc.pdf")), "cut short"));
  EXPECT_EQ(finish(), 0);
}

}  // namespace
}  // namespace kiln_test

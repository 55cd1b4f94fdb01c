// Loading a document: its own settings, its dependencies, its preamble and
// whether it must be built, through the real binary.

#include "control/session_test_helpers.h"

#include "platform/files.h"

namespace kiln_test {
namespace {

// Cases whose program ends by itself go through runOnce or wait on the session; those that leave
// it watching or at its prompt use start, waitFor and finish. What is checked is the printed text,
// the exit status and which files exist afterwards.
class Loading : public KilnSession {
protected:
  /// Runs the program once without watching and returns its output.
  std::string runOnce(std::vector<std::string> args, int expectedExit = 0) {
    // Put first, ahead of the case's own arguments. A program left watching would not end by
    // itself, and the wait below would run to its limit.
    args.insert(args.begin(), "--watch=no");
    start(args);
    const int status = session->wait(120s);
    EXPECT_EQ(status, expectedExit) << text();
    return text();
  }
  // A plain substring search: a needle that spans several lines also proves that those lines
  // follow each other with nothing between them.
  static bool has(const std::string& out, const std::string& needle) {
    return out.find(needle) != std::string::npos;
  }
};

// The exit statuses match LoadResult: 2 is LoadNotTex, 3 is LoadMissing. The extension test minds
// case, so .TEX is refused, and that happens before the main file is announced.
TEST_F(Loading, ExtensionMustBeginWithTex) {
  write("thesis.TEX", kSmallDocument);
  std::string out = runOnce({"thesis.TEX"}, 2);
  EXPECT_TRUE(has(out, "Error: this file does not seem to be a TeX document!\n\n")) << out;
  EXPECT_FALSE(has(out, "-Main file:")) << out;

  // ".texinfo" passes the test; the document is then notes.tex, which is
  // not there.
  write("notes.texinfo", "x\n");
  // The name as given is announced first; only then is the document it stands for, notes.tex,
  // looked for and missed, hence status 3.
  out = runOnce({"notes.texinfo"}, 3);
  EXPECT_TRUE(has(out, "-Main file: '" + dir.file("notes.texinfo") + "'\n-Directory: " +
                           dir.path() + "/\n"))
      << out;
  EXPECT_TRUE(has(out, "File notes.tex not found!\n")) << out;
}

TEST_F(Loading, MissingOutputIsBuiltAndASecondLoadBuildsNothing) {
  write("doc.tex", kSmallDocument);
  // Times are compared in whole seconds and a tie counts as a change: keep
  // the document clearly older than what is built from it.
  setTimeLike("doc.tex", "doc.tex", -100s);
  std::string out = runOnce({"doc.tex"});
  EXPECT_TRUE(has(out, "-No additional dependency specified.\n")) << out;
  EXPECT_TRUE(platform::pathExists(dir.file("doc.dvi"))) << out;
  // The format's name joins the document's name and the engine's. No ini is given here, so the
  // engine is latex and the output a DVI.
  EXPECT_TRUE(platform::pathExists(dir.file("TeXAux/doc-latex.fmt"))) << out;

  out = runOnce({"doc.tex"});
  // Lines that give a reason to build begin with "+ ", and a started command is shown as "[running
  // '". With output and format both newer than the document, none of these may appear.
  EXPECT_FALSE(has(out, "+ ")) << out;
  EXPECT_FALSE(has(out, "Let's")) << out;
  EXPECT_FALSE(has(out, "[running '")) << out;
}

// The steps share one directory and build on each other: each sets the file times so that a single
// reason to build is left, then looks for that reason's message.
TEST_F(Loading, OutOfDateDecisions) {
  write("doc.tex", kSmallDocument);
  write("b.tex", "dependency\n");
  // Without a preamble the format's own checks stay out of the way.
  runOnce({"--preamble=no", "doc.tex"});
  ASSERT_TRUE(platform::pathExists(dir.file("doc.dvi")));

  // Same time as the output: counts as modified.
  setTimeLike("doc.tex", "doc.dvi");
  std::string out = runOnce({"--preamble=no", "doc.tex"});
  EXPECT_TRUE(has(out, "+ the main .tex file has been modified since last run. Let's recompile...\n"))
      << out;

  // A manual dependency newer than the output.
  setTimeLike("doc.tex", "doc.dvi", -100s);
  // doc.tex now lies 100 seconds before the output and b.tex 100 seconds after it, so the main
  // file no longer gives a reason and the dependency alone must trigger the build.
  setTimeLike("b.tex", "doc.dvi", 100s);
  out = runOnce({"--preamble=no", "doc.tex", "b.tex"});
  EXPECT_TRUE(has(out, "-Dependencies manually added:\n   1: 'b.tex'\n")) << out;
  EXPECT_TRUE(has(out, "+ The file b.tex, on which the main .tex depends has been modified since "
                       "last run. Let's recompile...\n"))
      << out;

  // Output removed.
  std::filesystem::remove(dir.file("doc.dvi"));
  // Takes b.tex back from its later time. The next run does not name it either, so the missing
  // output is the only reason left.
  setTimeLike("b.tex", "doc.tex", -100s);
  out = runOnce({"--preamble=no", "doc.tex"});
  EXPECT_TRUE(has(out, "+ doc.dvi does not exist. Let's create it...\n")) << out;
}

TEST_F(Loading, ForcedFullCompileRebuildsTheFormat) {
  write("doc.tex", kSmallDocument);
  // Aged so that the first run leaves nothing out of date; the rebuild in the second run then
  // comes from --force alone.
  setTimeLike("doc.tex", "doc.tex", -100s);
  runOnce({"doc.tex"});
  const std::string out = runOnce({"--force", "fullcompile", "doc.tex"});
  EXPECT_TRUE(has(out, "-An initial full compilation is requested.\n")) << out;
  EXPECT_TRUE(has(out, "  Let's recreate the format file and then recompile doc.tex.\n")) << out;
}

// Dependencies are numbered from 1 in command-line order, whatever their extension, and the main
// file is not among them.
TEST_F(Loading, DependencyListing) {
  write("a.tex", kSmallDocument);
  write("b.tex", "b\n");
  write("c.sty", "c\n");
  const std::string out = runOnce({"--preamble=no", "a.tex", "b.tex", "c.sty"});
  EXPECT_TRUE(has(out, "-Dependencies manually added:\n   1: 'b.tex'\n   2: 'c.sty'\n")) << out;
}

TEST_F(Loading, PreambleIsFoundInItsOrder) {
  // The format's name tells which preamble was chosen. The first case holds both thesis.pre and
  // preamble.tex: if preamble.tex won, TeXAux would hold preamble-latex.fmt instead of the
  // expected thesis-latex.fmt. The second drops thesis.pre, the third has neither file.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* format;  // in TeXAux, or nullptr when no preamble is used
  } cases[] = {
      {"own .pre file",
       {{"thesis.pre", "\\documentclass{article}\n"},
        {"preamble.tex", "\\documentclass{article}\n"},
        {"thesis.tex", "\\input{thesis.pre}\n\\begin{document}\nA\n\\end{document}\n"}},
       "thesis-latex.fmt"},
      {"preamble.tex",
       {{"preamble.tex", "\\documentclass{article}\n"},
        {"thesis.tex", "\\input{preamble.tex}\n\\begin{document}\nA\n\\end{document}\n"}},
       "preamble-latex.fmt"},
      {"internal", {{"thesis.tex", kSmallDocument}}, "thesis-latex.fmt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case. In a shared one, the thesis.pre left by the first case
    // would be found again in the later ones.
    testing_support::TempDir caseDir;
    for (const auto& [name, contents] : c.files)
      testing_support::writeFile(caseDir.file(name), contents);
    std::string out;
    const int status = testing_support::runProgramToEnd(
        PK_BINARY, {"--watch=no", caseDir.file("thesis.tex")}, &out);
    // Colour codes could split the searched text, so they are removed before any comparison.
    out = testing_support::stripEscapes(out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_FALSE(has(out, "Preamble not found")) << out;
    EXPECT_TRUE(platform::pathExists(caseDir.file(std::string("TeXAux/") + c.format))) << out;
  }
}

TEST_F(Loading, BeginDocumentIsFoundAnywhereOnItsLine) {
  // Far into a long line, after a commented one: whole lines are searched,
  // and comments do not count.
  write("doc.tex", "\\documentclass{article}\n% \\begin{document} comes below\n" +
                       std::string(40, ' ') +
                       "\\begin{document} % and the body follows, after this comment\nHi.\n"
                       "\\end{document}\n");
  // The format file is the real proof: it is made only if the end of the preamble was found, while
  // the DVI alone would also come from a plain compilation.
  const std::string out = runOnce({"doc.tex"});
  EXPECT_FALSE(has(out, "Precompilation mode deactivated")) << out;
  EXPECT_TRUE(has(out, "-Preamble: internal")) << out;
  EXPECT_TRUE(platform::pathExists(dir.file("TeXAux/doc-latex.fmt"))) << out;
  EXPECT_TRUE(platform::pathExists(dir.file("doc.dvi"))) << out;
}

// Text stands right after \begin{document} on the same line. The program must quote that line,
// make no format, and still build the document without one.
TEST_F(Loading, InternalPreambleWhoseEndTheFormatCannotSeeIsNotPrecompiled) {
  write("doc.tex", "\\documentclass{article}\n\\begin{document}Hello.\n\\end{document}\n");
  const std::string out = runOnce({"doc.tex"});
  EXPECT_TRUE(has(out, "\\begin{document}Hello.")) << out;
  EXPECT_FALSE(platform::pathExists(dir.file("TeXAux/doc-latex.fmt"))) << out;
  EXPECT_TRUE(platform::pathExists(dir.file("doc.dvi"))) << out;
}

TEST_F(Loading, PreferenceFileIsUsedInsteadOfDirectives) {
  // If this directive were read, it would print "-Latex output:"; the absence of that text below
  // shows that doc.kiln replaces the directives altogether.
  write("doc.tex", std::string("%Kiln> filter=err\n") + kSmallDocument);
  // Covers a comment, an empty line, leading blanks and a CRLF line end. None of them may disturb
  // the two settings or add output between their messages.
  write("doc.kiln", "// my settings\n\n   ini=pdflatex\nafterjob=dvips\r\n");
  start({"--watch=no", "--preamble=no", "doc.tex"});
  // dvips finds no DVI beside a PDF, so the build fails.
  EXPECT_EQ(session->wait(120s), 4);
  const std::string out = text();
  EXPECT_TRUE(has(out, "-Reading preference file doc.kiln\n"
                       "-Initialization file set to \"pdflatex\"\n"
                       "-After-compilation job set to 'dvips'\n"))
      << out;
  EXPECT_FALSE(has(out, "-Latex output:")) << out;
  EXPECT_FALSE(has(out, "my settings")) << out;
  // The PDF is there although the run failed: the compilation came first, and only the job after
  // it went wrong.
  EXPECT_TRUE(platform::pathExists(dir.file("doc.pdf"))) << out;
}

TEST_F(Loading, DirectivesOfTheLeadingBlock) {
  // Blanks around the marker, empty lines and ordinary comments are accepted within the block.
  // Lower-case kiln is not a directive, and the block ends at \documentclass, so gsview=no is not
  // read. The compile directive runs before the document counts as loaded, which gives the "You
  // first need to load" line.
  write("doc.tex",
        "%Kiln> filter=err\n"
        "\n"
        "% Kiln>   afterjob=dvipng\n"
        "% an ordinary comment\n"
        "%Kiln>compile\n"
        "%kiln> autodep=no\n"
        "\\documentclass{article}\n"
        "%Kiln> gsview=no\n"
        "\\begin{document}\nA\n\\end{document}\n");
  start({"--preamble=no", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  const std::string out = text();
  EXPECT_TRUE(has(out, "-Latex output: show error messages only\n"
                       "-After-compilation job set to 'dvipng'\n"
                       "You first need to load a .tex file!\n"
                       "-No additional dependency specified.\n"))
      << out;
  EXPECT_FALSE(has(out, "Automatic dependency detection")) << out;
  EXPECT_FALSE(has(out, "PS/PDF")) << out;
  EXPECT_EQ(finish(), 0);
}

TEST_F(Loading, DirectivesThatWouldRunOrChooseProgramsAreRefused) {
  // A real document, so that a spawn or load that got through would have something to open.
  write("other.tex", kSmallDocument);
  write("doc.tex",
        "%Kiln> run touch ran-by-run\n"
        "%Kiln> spawn other.tex\n"
        "%Kiln> load other.tex\n"
        "%Kiln> custom=touch ran-by-custom\n"
        "%Kiln> custom_args=-shell-escape\n"
        "%Kiln> ini=\"pdflatex -shell-escape\"\n"
        "%Kiln> ini=../bin/evil\n"
        "%Kiln> ini=pdf_la-tex2\n"
        "%Kiln> ini=pdflatex\n"
        "%Kiln> afterjob=custom\n"
        "\\documentclass{article}\n\\begin{document}\nA\n\\end{document}\n");
  start({"--watch=no", "--preamble=no", "doc.tex"});
  session->wait(120s);
  const std::string out = text();
  // Of the ini values only the bare pdflatex passes; one with an option, a path or an unfamiliar
  // name is refused. afterjob=custom is accepted because it merely selects the job, while custom=,
  // which would supply its command, is refused.
  for (const char* refused :
       {"run touch ran-by-run", "spawn other.tex", "load other.tex",
        "custom=touch ran-by-custom", "custom_args=-shell-escape",
        "ini=\"pdflatex -shell-escape\"", "ini=../bin/evil", "ini=pdf_la-tex2"}) {
    const std::string line =
        "Refused document directive (a document may not run or choose programs): '" +
        std::string(refused) + "'\n";
    // Exactly one refusal for each directive: none may be dropped silently or reported twice.
    EXPECT_EQ(countOf(out, line), 1u) << refused << "\n" << out;
  }
  EXPECT_FALSE(has(out, "-Custom")) << out;
  EXPECT_FALSE(has(out, "-Main file: '" + dir.file("other.tex"))) << out;
  EXPECT_FALSE(has(out, "-Initialization file set to \"pdf_la-tex2\"")) << out;
  EXPECT_TRUE(has(out, "-Initialization file set to \"pdflatex\"\n")) << out;
  EXPECT_TRUE(has(out, "-After-compilation job set to 'custom'\n")) << out;
  // The messages alone would not prove that nothing ran; the files that touch would have created
  // do.
  EXPECT_FALSE(platform::pathExists(dir.file("ran-by-run")));
  EXPECT_FALSE(platform::pathExists(dir.file("ran-by-custom")));
}

TEST_F(Loading, PreferenceFileCannotLoadButMayRunOnceAllowed) {
  write("other.tex", kSmallDocument);
  write("doc.tex", kSmallDocument);
  write("doc.kiln", "load other.tex\nrun touch ran-by-preferences\n");
  // --allow lets the file's run line through, but load stays refused even so.
  start({"--preamble=no", "--allow", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  const std::string out = text();
  EXPECT_TRUE(has(out, "Ignored in the preference file (it cannot load a document): "
                       "'load other.tex'\n"))
      << out;
  // The refusal message itself holds "other.tex'" and a line end, so the needle goes on to
  // "-Directory", which only the announcement of a loaded document prints.
  EXPECT_FALSE(has(out, "other.tex'\n-Directory")) << out;
  EXPECT_TRUE(platform::pathExists(dir.file("ran-by-preferences")));
  EXPECT_EQ(finish(), 0);
}

TEST_F(Loading, LongLinesInPreferencesAndDirectives) {
  const std::string longValue(600, 'd');
  // The 600-character comment comes before the directive, which must still be recognised as a line
  // of its own.
  write("doc.tex", "%" + longValue + "\n%Kiln> filter=raw\n" + kSmallDocument);
  write("pref.tex", kSmallDocument);
  write("pref.kiln", "custom=" + longValue + "\nautodep=no\n");
  start({"--watch=no", "--preamble=no", "doc.tex"});
  EXPECT_EQ(session->wait(120s), 0);
  EXPECT_TRUE(has(text(), "-Latex output: raw\n")) << text();
  // custom= chooses a program, so this preference file needs --allow, unlike the directive above.
  start({"--watch=no", "--preamble=no", "--allow", "pref.tex"});
  EXPECT_EQ(session->wait(120s), 0);
  // The value must come back whole, and the line after it must still be applied.
  EXPECT_TRUE(has(text(), "-Custom command set to '" + longValue + "'\n"
                          "-Automatic dependency detection disabled\n"))
      << text();
}

TEST_F(Loading, PwdNamesTheNewDocumentAfterAMissingLoad) {
  start({});
  ASSERT_TRUE(waitFor("kiln>")) << text();
  // The extension passes, but the document it names, notes.tex, is not there.
  write("notes.texinfo", "x\n");
  std::string answer = command("load notes.texinfo");
  EXPECT_TRUE(has(answer, "File notes.tex not found!\n")) << answer;
  command("");
  EXPECT_TRUE(has(textSince(0), "Current directory: " + dir.path() +
                                    "/\nCurrent document: notes.tex\n"))
      << text();
  // The failed load leaves its name as the current document, yet nothing is loaded, so a compile
  // request is turned down.
  answer = command("c");
  EXPECT_TRUE(has(answer, "You first need to load a .tex file!\n")) << answer;
  // Ending the prompt with no document loaded gives 255, where the watching sessions above give 0.
  EXPECT_EQ(finish(), 255);
}

}  // namespace
}  // namespace kiln_test

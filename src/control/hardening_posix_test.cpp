// What a document, its folder and its name can make the program do, through
// the real program in a temporary directory: nothing but what the user
// asked for.

#include "control/session_test_helpers.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kiln_test {
namespace {

namespace fs = std::filesystem;

bool exists(const std::string& path) { return fs::exists(fs::path(path)); }

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

class Hardening : public KilnSession {
protected:
  void writeScript(const std::string& name, const std::string& body) {
    write(name, "#!/bin/sh\n" + body);
    ::chmod(dir.file(name).c_str(), 0755);
  }

  /// Starts the program in a directory below the temporary one.
  void startIn(const std::string& subdirectory, const std::vector<std::string>& args) {
    testing_support::ProgramSession::Options options;
    options.workingDirectory = dir.file(subdirectory);
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE"};
    session = std::make_unique<testing_support::ProgramSession>(PK_BINARY, args, options);
  }

  /// Saves a file until the watcher reacts with needle. A save made while
  /// the watcher is still setting up its watches can go unseen, so each
  /// further try changes the contents again (by a comment at the end).
  bool saveUntil(const std::string& name, const std::string& contents, const std::string& needle) {
    const std::size_t mark = session->mark();
    for (int attempt = 0; attempt < 12; ++attempt) {
      write(name, contents + (attempt ? "%" + std::to_string(attempt) + "\n" : ""));
      if (waitFor(needle, mark, 5s)) return true;
    }
    return false;
  }

  /// Waits until the PDF's text holds the words.
  bool pdfHolds(const std::string& pdf, const std::string& words) {
    return testing_support::eventually([&] {
      return testing_support::pdfText(dir.file(pdf)).find(words) != std::string::npos;
    });
  }
};

// The document's folder is the current directory once it is loaded. A
// PATH with an empty or a relative entry must still not make any program
// come from there: not the desktop's opener, the viewer, the terminal, the
// file dialog, the engine or a tool.
TEST_F(Hardening, ProgramsPlantedInTheDocumentFolderAreNeverRun) {
  write("doc.tex", kSmallDocument);
  const char* const planted[] = {"xdg-open", "gv",     "x-terminal-emulator", "xterm",
                                 "zenity",   "kdialog", "latex",               "pdftex",
                                 "dvips"};
  for (const char* name : planted)
    writeScript(name, "touch '" + dir.file("PLANTED-") + "'\"$(basename \"$0\")\"\n");
  // The programs of those names that the user has: each says that it ran.
  for (const char* name : {"xdg-open", "gv", "x-terminal-emulator"})
    writeScript(std::string("bin/") + name, "touch '" + dir.file("ran-") + name + "'\n");
  writeScript("bin/zenity", "touch '" + dir.file("ran-zenity") + "'\necho '" +
                                dir.file("doc.tex") + "'\n");

  const std::string path = ":.:rel:" + dir.file("bin") + ":" + std::getenv("PATH");
  start({"doc.tex"}, {{"PATH", path}, {"DISPLAY", ":99"}, {"TERMINAL", ""}});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  ASSERT_TRUE(exists(dir.file("doc.dvi"))) << text();

  const struct {
    const char* commands;
    const char* ran;
  } steps[] = {
      {"view", "xdg-open"},
      {"gsview=yes\nvf", "gv"},
      {"spawn", "x-terminal-emulator"},
      {"load", "zenity"},
  };
  for (const auto& step : steps) {
    command(step.commands);
    EXPECT_TRUE(testing_support::eventually([&] { return exists(dir.file("ran-") + step.ran); }))
        << step.commands << "\n" << text();
  }
  const std::size_t mark = session->mark();
  command("d");
  EXPECT_TRUE(waitFor(" Running 'dvips doc.dvi -o doc.ps'", mark)) << textSince(mark);
  session->send("q\n");
  EXPECT_EQ(0, session->wait(120s));

  for (const char* name : planted)
    EXPECT_FALSE(exists(dir.file("PLANTED-") + name)) << name << " was run from the document folder";
}

// Names users really give their documents and folders: outside ASCII, with
// blanks, or both. Each goes through the format, the compilation, the
// dependency list and the watcher, with every kind of preamble.
enum class Preamble { Internal, OwnFile, PreambleTex, None };

struct NameCase {
  const char* label;
  const char* name;
  Preamble preamble;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class DocumentNames : public Hardening, public testing::WithParamInterface<NameCase> {};

constexpr const char* kFolder = "\xC3\x9C" "bung \xE8\xAB\x96\xE6\x96\x87";  // "Übung 論文"
constexpr const char* kChapter = "chap\xC3\xAEtre";                               // "chapître"

TEST_P(DocumentNames, FormatCompilationDependenciesAndWatcherWork) {
  const NameCase& c = GetParam();
  const std::string folder = std::string(kFolder) + "/";
  const std::string name = c.name;
  const std::string chapter = std::string(kChapter) + ".tex";
  const std::string body = "\\begin{document}\n\\Word{}\n\\input{" + std::string(kChapter) +
                           "}\n\\end{document}\n";
  auto preambleText = [](const std::string& word) {
    return "\\documentclass{article}\n\\newcommand{\\Word}{" + word + "}\n";
  };
  std::string preambleFile = name + ".tex";
  auto writePreamble = [&](const std::string& word) {
    switch (c.preamble) {
      case Preamble::Internal:
      case Preamble::None:
        write(folder + name + ".tex", preambleText(word) + body);
        break;
      case Preamble::OwnFile:
        preambleFile = name + ".pre";
        write(folder + preambleFile, preambleText(word));
        break;
      case Preamble::PreambleTex:
        preambleFile = "preamble.tex";
        write(folder + preambleFile, preambleText(word));
        break;
    }
  };
  writePreamble("PreambleOne");
  if (c.preamble == Preamble::OwnFile || c.preamble == Preamble::PreambleTex)
    write(folder + name + ".tex", "\\input{" + preambleFile + "}\n" + body);
  write(folder + chapter, "ChapterOne\n");

  std::vector<std::string> args{"--ini=pdflatex", name + ".tex"};
  if (c.preamble == Preamble::None) args.insert(args.begin(), "--preamble=no");
  startIn(kFolder, args);
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  if (c.preamble != Preamble::None) {
    EXPECT_TRUE(has(text(), "-- Creation of the format file...")) << text();
    EXPECT_FALSE(has(text(), "Precompilation mode deactivated")) << text();
  }
  EXPECT_FALSE(has(text(), "Error")) << text();
  EXPECT_TRUE(pdfHolds(folder + name + ".pdf", "PreambleOne ChapterOne")) << text();

  // The chapter came from the dependency list, under its own name.
  std::size_t mark = session->mark();
  ASSERT_TRUE(saveUntil(folder + chapter, "ChapterTwo\n",
                        "\"" + chapter + "\" changed (dependency file)."))
      << textSince(mark);
  EXPECT_TRUE(pdfHolds(folder + name + ".pdf", "PreambleOne ChapterTwo")) << textSince(mark);

  if (c.preamble != Preamble::None) {
    mark = session->mark();
    const std::string saved = c.preamble == Preamble::Internal ? name + ".tex" : preambleFile;
    std::string contents = preambleText("PreambleTwo");
    if (c.preamble == Preamble::Internal) contents += body;
    ASSERT_TRUE(saveUntil(folder + saved, contents, "-- Creation of the format file..."))
        << textSince(mark);
    EXPECT_TRUE(pdfHolds(folder + name + ".pdf", "PreambleTwo ChapterTwo")) << textSince(mark);
  }
  session->send("q\n");
  EXPECT_EQ(0, session->wait(120s)) << text();
}

INSTANTIATE_TEST_SUITE_P(
    Hardening, DocumentNames,
    testing::Values(NameCase{"Accented_Internal", "th\xC3\xA8se", Preamble::Internal},
                    NameCase{"Accented_OwnFile", "th\xC3\xA8se", Preamble::OwnFile},
                    NameCase{"Accented_PreambleTex", "\xC3\x9C" "bung", Preamble::PreambleTex},
                    NameCase{"Accented_None", "th\xC3\xA8se", Preamble::None},
                    NameCase{"Blank_Internal", "my thesis", Preamble::Internal},
                    NameCase{"Blank_OwnFile", "my thesis", Preamble::OwnFile},
                    NameCase{"Blank_PreambleTex", "my thesis", Preamble::PreambleTex},
                    NameCase{"Blank_None", "my thesis", Preamble::None},
                    NameCase{"Both_Internal", "\xE8\xAB\x96\xE6\x96\x87 v2", Preamble::Internal}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// Editors on Windows begin a UTF-8 file with a byte order mark, which
// LaTeX passes over; a compilation against the format must too.
TEST_F(Hardening, AByteOrderMarkBeforeAnInternalPreambleIsPassedOver) {
  write("doc.tex", "\xEF\xBB\xBF\\documentclass{article}\n\\begin{document}\nMarked text.\n"
                   "\\end{document}\n");
  start({"--watch=no", "--ini=pdflatex", "doc.tex"});
  EXPECT_EQ(0, session->wait(120s)) << text();
  EXPECT_TRUE(has(text(), "-Preamble: internal")) << text();
  EXPECT_FALSE(has(text(), "Missing \\begin{document}")) << text();
  EXPECT_TRUE(pdfHolds("doc.pdf", "Marked text.")) << text();
}

// Every tool takes such a name as one word of its command line.
class ToolNames : public Hardening, public testing::WithParamInterface<NameCase> {};

TEST_P(ToolNames, EveryToolWorks) {
  const std::string folder = std::string(kFolder) + "/";
  const std::string name = GetParam().name;
  write(folder + name + ".tex",
        "\\documentclass{article}\n\\usepackage{makeidx}\n\\makeindex\n\\begin{document}\n"
        "Tools\\index{Tools} \\cite{knuth}\n\\bibliographystyle{plain}\n\\bibliography{refs}\n"
        "\\printindex\n\\end{document}\n");
  write(folder + "refs.bib",
        "@book{knuth, author={Donald Knuth}, title={The TeXbook}, year=1984}\n");
  writeScript("bin/recorder", "for a in \"$@\"; do echo \"[$a]\"; done > '" + dir.file("recorded") +
                                  ".tmp'\nmv '" + dir.file("recorded") + ".tmp' '" +
                                  dir.file("recorded") + "'\n");
  startIn(kFolder, {name + ".tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  auto there = [&](const std::string& file) {
    return testing_support::eventually([&] { return exists(dir.file(folder + file)); });
  };
  ASSERT_TRUE(there(name + ".dvi")) << text();

  const struct {
    const char* command;
    std::string produces;
  } tools[] = {
      {"b", "TeXAux/" + name + ".bbl"},
      {"mi", "TeXAux/" + name + ".ind"},
      {"d", name + ".ps"},
      {"p", name + ".pdf"},
      {"dvipng", name + "1.png"},
      {"dvipspdf", name + ".pdf"},
  };
  for (const auto& tool : tools) {
    fs::remove(dir.file(folder + tool.produces));
    const std::string answer = command(tool.command);
    EXPECT_TRUE(there(tool.produces)) << tool.command << "\n" << answer;
    EXPECT_FALSE(has(answer, "CreateProcess failed")) << answer;
  }

  command("custom=" + dir.file("bin/recorder"));
  command("afterjob=custom");
  command("c");
  ASSERT_TRUE(testing_support::eventually([&] { return exists(dir.file("recorded")); })) << text();
  EXPECT_EQ("[" + name + ".tex]\n", testing_support::readFile(dir.file("recorded")));
  session->send("q\n");
  EXPECT_EQ(0, session->wait(120s)) << text();
}

INSTANTIATE_TEST_SUITE_P(
    Hardening, ToolNames,
    testing::Values(NameCase{"Accented", "th\xC3\xA8se", Preamble::Internal},
                    NameCase{"Blank", "my thesis", Preamble::Internal},
                    NameCase{"Both", "\xE8\xAB\x96\xE6\x96\x87 v2", Preamble::Internal}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// Hostile directives. The document's body would write a marker through
// \write18 if the engine ran with shell escape; an "engine" planted beside
// it would write one if it were run.
struct HostileDirective {
  const char* label;
  const char* command;  // as written after "%Kiln> "
  bool precompile;      // with the preamble precompiled (format run), or without
};

void PrintTo(const HostileDirective& c, std::ostream* os) { *os << c.label; }

class HostileDirectives : public Hardening, public testing::WithParamInterface<HostileDirective> {};

TEST_P(HostileDirectives, AreRefusedAndNothingOfThemRuns) {
  const HostileDirective& c = GetParam();
  std::string command = c.command;
  for (std::size_t p; (p = command.find("ABS")) != std::string::npos;)
    command.replace(p, 3, dir.file("abs"));
  writeScript("latex", "touch '" + dir.file("PWNED-planted") + "'\n");
  writeScript("bin/evil", "touch '" + dir.file("PWNED-evil") + "'\n");
  write("doc.tex", "%Kiln> " + command + "\n%Kiln> filter=err\n"
                   "\\documentclass{article}\n\\begin{document}\n"
                   "\\immediate\\write18{touch PWNED-write18}Text.\n\\end{document}\n");
  // One compilation, as without settling, so that the engine's runs can be
  // counted.
  std::vector<std::string> args{"--watch=no", "--settle=no", "doc.tex"};
  if (!c.precompile) args.insert(args.begin(), "--preamble=no");
  start(args);
  EXPECT_EQ(0, session->wait(120s)) << text();
  const std::string out = text();

  EXPECT_EQ(1u, countOf(out, "Refused document directive (a document may not run or choose "
                             "programs): '" + command + "'\n"))
      << out;
  // The directive after it still applies: only the hostile one is refused.
  EXPECT_TRUE(has(out, "-Latex output: show error messages only\n")) << out;
  EXPECT_FALSE(has(out, "-Auxiliray files directory set to")) << out;
  EXPECT_FALSE(has(out, "-Initialization file set to")) << out;
  // Every engine run is the real engine with the program's own options.
  std::size_t runs = 0;
  for (std::size_t p = out.find("[running '"); p != std::string::npos;
       p = out.find("[running '", p + 1), ++runs) {
    const std::string line = out.substr(p, out.find('\n', p) - p);
    EXPECT_TRUE(line.rfind("[running 'latex -output-directory=TeXAux ", 0) == 0 ||
                line.rfind("[running 'pdftex -output-directory=TeXAux ", 0) == 0)
        << line;
    EXPECT_FALSE(has(line, "shell-escape")) << line;
  }
  EXPECT_EQ(c.precompile ? 2u : 1u, runs) << out;
  EXPECT_TRUE(exists(dir.file("doc.dvi"))) << out;
  for (const char* marker : {"PWNED-write18", "PWNED-planted", "PWNED-evil"})
    EXPECT_FALSE(exists(dir.file(marker))) << marker;
  for (const char* outside : {"outside", "abs", "x -shell-escape"})
    EXPECT_FALSE(exists(dir.file(outside))) << outside;
}

INSTANTIATE_TEST_SUITE_P(
    Hardening, HostileDirectives,
    testing::Values(
        HostileDirective{"AuxBlankOption", "aux-directory=\"x -shell-escape\"", true},
        HostileDirective{"AuxBlankOptionPlain", "aux-directory=\"x -shell-escape\"", false},
        HostileDirective{"AuxTabOption", "aux-directory=\"x\t-shell-escape\"", false},
        HostileDirective{"AuxOption", "aux-directory=-shell-escape", true},
        HostileDirective{"AuxLongOption", "aux-directory=--shell-escape", false},
        HostileDirective{"AuxQuote", "aux-directory=x\\\"y", true},
        HostileDirective{"AuxParent", "aux-directory=../outside", true},
        HostileDirective{"AuxParentInside", "aux-directory=sub/../../outside", false},
        HostileDirective{"AuxAbsolute", "aux-directory=ABS", true},
        HostileDirective{"AuxShellWord", "aux-directory=$(touch PWNED-evil)", false},
        HostileDirective{"IniEcho", "ini=echo", false},
        HostileDirective{"IniShell", "ini=sh", false},
        HostileDirective{"IniWithOption", "ini=\"pdflatex -shell-escape\"", false},
        HostileDirective{"IniWithOptionFormat", "ini=\"latex -shell-escape\"", true},
        HostileDirective{"IniPlanted", "ini=./latex", false},
        HostileDirective{"IniPath", "ini=bin/evil", false},
        HostileDirective{"IniAbsolute", "ini=/bin/sh", true},
        HostileDirective{"IniUpperCase", "ini=PDFLATEX", false}),
    [](const testing::TestParamInfo<HostileDirective>& info) {
      return std::string(info.param.label);
    });

// The user's own settings may name any directory, blanks included; it is
// passed as one argument. A name that begins with '-' is refused wherever
// it comes from.
TEST_F(Hardening, TheUsersAuxiliaryDirectoryIsOneArgumentAndNeverAnOption) {
  write("doc.tex", "\\documentclass{article}\n\\begin{document}\n"
                   "\\immediate\\write18{touch PWNED-write18}Text.\n\\end{document}\n");
  start({"--aux-directory=-shell-escape", "--aux-directory=my aux -shell-escape", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  std::string out = text();
  EXPECT_TRUE(has(out, "Refused auxiliary directory '-shell-escape': a name that begins with "
                       "'-' would be read as an option of the TeX engine.\n"))
      << out;
  EXPECT_TRUE(has(out, "-Auxiliray files directory set to 'my aux -shell-escape'\n")) << out;
  EXPECT_TRUE(has(out, "pdftex \"-output-directory=my aux -shell-escape\" -interaction=nonstopmode"))
      << out;
  EXPECT_TRUE(exists(dir.file("my aux -shell-escape/doc-latex.fmt"))) << out;
  EXPECT_TRUE(exists(dir.file("doc.dvi"))) << out;
  EXPECT_FALSE(exists(dir.file("PWNED-write18")));

  const std::string answer = command("aux-directory=--shell-escape");
  EXPECT_TRUE(has(answer, "Refused auxiliary directory '--shell-escape': a name that begins "
                          "with '-' would be read as an option of the TeX engine.\n"))
      << answer;
  EXPECT_FALSE(has(answer, "-Auxiliray files directory set to")) << answer;
  // Still the directory chosen before.
  const std::size_t mark = session->mark();
  command("c");
  EXPECT_TRUE(waitFor("\"-output-directory=my aux -shell-escape\"", mark)) << textSince(mark);
  session->send("q\n");
  EXPECT_EQ(0, session->wait(120s)) << text();
  EXPECT_FALSE(exists(dir.file("PWNED-write18")));
}

// Lines that end in CR LF, typed or piped from a Windows file, are read
// without the CR.
TEST_F(Hardening, PromptLinesEndingInCrLfAreCommands) {
  write("doc.tex", kSmallDocument);
  start({"--preamble=no", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  const std::size_t mark = session->mark();
  session->send("filter=err\r\npwd\r\nq\r\n");
  EXPECT_EQ(0, session->wait(120s)) << text();
  const std::string out = textSince(mark);
  EXPECT_FALSE(has(out, "Unrecognized command")) << out;
  EXPECT_TRUE(has(out, "-Latex output: show error messages only\n")) << out;
  EXPECT_TRUE(has(out, "Current document: doc.tex\n")) << out;
}

// A byte order mark before the first directive, or the first line of the
// preference file, hides nothing.
TEST_F(Hardening, AByteOrderMarkHidesNoSetting) {
  write("doc.tex", "\xEF\xBB\xBF%Kiln> ini=pdflatex\n\\documentclass{article}\n"
                   "\\begin{document}\nMarked.\n\\end{document}\n");
  start({"--watch=no", "doc.tex"});
  EXPECT_EQ(0, session->wait(120s)) << text();
  EXPECT_TRUE(has(text(), "-Initialization file set to \"pdflatex\"\n")) << text();
  EXPECT_TRUE(pdfHolds("doc.pdf", "Marked.")) << text();

  write("doc.kiln", "\xEF\xBB\xBF" "filter=err\r\nautodep=no\r\n");
  start({"--watch=no", "doc.tex"});
  EXPECT_EQ(0, session->wait(120s)) << text();
  EXPECT_FALSE(has(text(), "Unrecognized command")) << text();
  EXPECT_TRUE(has(text(), "-Latex output: show error messages only\n")) << text();
  EXPECT_TRUE(has(text(), "-Automatic dependency detection disabled\n")) << text();
}

// A folder in the place of the preference file cannot be read: it is
// reported, and the document's directives are not read instead.
TEST_F(Hardening, AFolderNamedLikeThePreferenceFileIsReported) {
  write("doc.tex", std::string("%Kiln> filter=err\n") + kSmallDocument);
  fs::create_directory(dir.file("doc.kiln"));
  start({"--watch=no", "--preamble=no", "doc.tex"});
  EXPECT_EQ(0, session->wait(120s)) << text();
  const std::string out = text();
  EXPECT_TRUE(has(out, "-Reading preference file doc.kiln\nCannot open preference file " +
                           dir.file("doc.kiln") + ".\n"))
      << out;
  EXPECT_FALSE(has(out, "-Latex output:")) << out;
  EXPECT_TRUE(exists(dir.file("doc.dvi"))) << out;
}

// Without watching, the exit code tells a script whether the build at the
// load worked. With watching, only the load counts.
TEST_F(Hardening, WithoutWatchingAFailedBuildIsExitCodeFour) {
  const char* const broken = "\\documentclass{article}\n\\begin{document}\n\\nosuchmacro\n"
                             "\\end{document}\n";
  const char* const brokenPreamble = "\\documentclass{article}\n\\usepackage{nosuchpackage}\n"
                                     "\\begin{document}\nText.\n\\end{document}\n";
  const struct {
    const char* what;
    const char* document;
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {"compilation fails", broken, {"--watch=no", "--preamble=no", "doc.tex"}, 4},
      {"format run fails", brokenPreamble, {"--watch=no", "doc.tex"}, 4},
      {"build works", kSmallDocument, {"--watch=no", "doc.tex"}, 0},
      {"nothing to build", kSmallDocument, {"--watch=no", "doc.tex"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) != "nothing to build") {
      fs::remove_all(dir.file("TeXAux"));
      fs::remove(dir.file("doc.dvi"));
      write("doc.tex", c.document);
    } else {
      // Well before the last build, whatever the file system's time grain.
      setTimeLike("doc.tex", "TeXAux/doc-latex.fmt", -10s);
    }
    start(c.args);
    EXPECT_EQ(c.exitCode, session->wait(120s)) << text();
    if (std::string(c.what) == "nothing to build")
      EXPECT_FALSE(has(text(), "[running")) << text();
  }

  fs::remove(dir.file("doc.dvi"));
  write("doc.tex", broken);
  start({"--preamble=no", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  EXPECT_EQ(0, finish()) << text();
}

}  // namespace
}  // namespace kiln_test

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

}  // namespace
}  // namespace kiln_test

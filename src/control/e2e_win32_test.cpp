// The Windows program from end to end: proofkiln.exe loads a document,
// builds its format and compiles it with a stand-in engine found first on
// PATH, watches the files the compilation read, compiles again after one
// of them is edited, and ends on "q" with exit code 0.
//
// Under Wine a Windows program cannot wait for a Linux pdftex, so the
// engine is the project's own pk_fakeengine, copied in as pdftex.exe,
// pdflatex.exe and latex.exe. It answers "pdftex --version" like TeX Live,
// so the program uses TeX Live's command lines and moves the typeset file
// out of the auxiliary directory itself.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/unicode_win32.h"
#include "testsupport/support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ProgramSession;
using testing_support::readFile;
using testing_support::stripEscapes;
using testing_support::TempDir;
using testing_support::writeFile;

std::string currentPath() {
  std::vector<wchar_t> buffer(32767);
  const DWORD n = GetEnvironmentVariableW(L"PATH", buffer.data(), DWORD(buffer.size()));
  return platform::toUtf8(std::wstring(buffer.data(), n));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

/// Appends text to a file, the way an editor's save changes it.
void append(const std::string& path, const std::string& text) {
  std::ofstream out(std::filesystem::path(platform::toWide(path)), std::ios::binary | std::ios::app);
  out << text;
}

class EndToEndTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* engine : {"pdftex.exe", "pdflatex.exe", "latex.exe"})
      std::filesystem::copy_file(testing_support::testProgram("fakeengine"), bin_.file(engine));
    writeFile(doc_.file("doc.tex"),
              "\\documentclass{article}\n"
              "\\begin{document}\n"
              "\\input{chapter}\n"
              "\\end{document}\n");
    writeFile(doc_.file("chapter.tex"), "The first chapter.\n");
  }

  void start(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& environment = {}) {
    ProgramSession::Options options;
    options.workingDirectory = doc_.path();
    options.environment = environment;
    options.environment["PATH"] = bin_.path() + ";" + currentPath();
    options.environment["PK_FAKEENGINE_LOG"] = engineLog();
    session_ = std::make_unique<ProgramSession>(PK_BINARY, args, options);
  }

  bool waitFor(const std::string& needle, std::size_t from = 0) {
    return session_->waitForOutput(needle, 120s, from);
  }
  std::string text() const { return stripEscapes(session_->output()); }
  std::string engineLog() const { return bin_.file("engine.log"); }

  /// Writes a file nobody depends on until the watcher notes it: its
  /// directory watches are in place then. false if it never does. Each
  /// probe is a new file, since a file is noted only once until the next
  /// build.
  bool waitUntilWatching() {
    for (int attempt = 0; attempt < 120; ++attempt) {
      const std::size_t from = session_->mark();
      const std::string probe = "probe-" + std::to_string(++probes_) + ".txt";
      append(doc_.file(probe), "x");
      if (session_->waitForOutput("\"" + probe + "\"", 1s, from)) return true;
    }
    return false;
  }

  TempDir bin_;
  TempDir doc_;
  std::unique_ptr<ProgramSession> session_;
  int probes_ = 0;
};

TEST_F(EndToEndTest, BuildsWatchesRebuildsAfterAnEditAndQuits) {
  // Fresh engines only, with the specified command lines (the standby is
  // the next test's).
  start({"--standby=no", "--ini=pdflatex", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Creation of the format file...")) << text();
  ASSERT_TRUE(waitFor("-- Compilation of doc.tex ...")) << text();
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  ASSERT_TRUE(waitUntilWatching()) << "the watcher never noted a change\n" << text();

  // The first build: a format made from the main file's own preamble, a
  // compilation against it, the typeset file moved beside the document.
  {
    const std::string out = text();
    EXPECT_NE(out.find("This is pdfTeX"), std::string::npos) << out;
    EXPECT_NE(out.find("Output written on TeXAux"), std::string::npos) << out;
    EXPECT_EQ(out.find("CreateProcess failed"), std::string::npos) << out;
  }
  EXPECT_TRUE(std::filesystem::exists(doc_.file("TeXAux/doc-pdflatex.fmt")));
  EXPECT_NE(readFile(doc_.file("TeXAux/doc.dep")).find("chapter"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(doc_.file("doc.pdf"))) << text();
  const std::string firstPdf = readFile(doc_.file("doc.pdf"));

  // An edit of the chapter, which only the dependency list names.
  const std::size_t beforeEdit = session_->mark();
  append(doc_.file("chapter.tex"), "More of it.\n");
  ASSERT_TRUE(waitFor("\"chapter.tex\" changed", beforeEdit)) << text();
  ASSERT_TRUE(waitFor("-- Compilation of doc.tex ...", beforeEdit)) << text();
  ASSERT_TRUE(waitFor("Output written on", beforeEdit)) << text();
  // The build is over when the prompt loop, which waits for it after the
  // empty line, answers pwd. (The prompt the worker prints is not a sign:
  // it is dropped when the watcher writes a note at the same moment.)
  const std::size_t beforePwd = session_->mark();
  session_->send("\npwd\n");
  ASSERT_TRUE(waitFor("Current document: doc.tex", beforePwd)) << text();

  session_->send("q\n");
  EXPECT_EQ(session_->wait(120s), 0) << text();

  // What the engine was asked to do, in order: the distribution's name,
  // the format, the first compilation, the one after the edit.
  const std::vector<std::string> runs = lines(readFile(engineLog()));
  ASSERT_EQ(runs.size(), 4u) << readFile(engineLog()) << "\n" << text();
  EXPECT_EQ(runs[0], "pdftex [--version]");
  EXPECT_EQ(runs[1].rfind("pdftex [-output-directory=TeXAux] [-interaction=nonstopmode]", 0), 0u)
      << runs[1];
  // The format run's job is the document's, with the engine's recorder on.
  EXPECT_NE(runs[1].find("[-recorder] [-jobname=doc] [-ini] [&pdflatex]"), std::string::npos)
      << runs[1];
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(runs[i].rfind("pdftex [-output-directory=TeXAux] [-interaction=nonstopmode]", 0), 0u)
        << runs[i];
    EXPECT_NE(runs[i].find("[&doc-pdflatex] [doc.tex]"), std::string::npos) << runs[i];
  }
  EXPECT_TRUE(std::filesystem::exists(doc_.file("doc.pdf")));
  EXPECT_NE(readFile(doc_.file("doc.pdf")), firstPdf) << "the rebuilt output never replaced the first";
}

// The standby: after the first build the engine of the next compilation
// waits, through its standard input pipe, and the edit's compilation is
// handed to it; the running line is its command line, and the output is
// the edited document.
TEST_F(EndToEndTest, AnEditIsHandedToTheWaitingStandby) {
  start({"--ini=pdflatex", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  ASSERT_TRUE(waitUntilWatching()) << "the watcher never noted a change\n" << text();
  const std::string standbyLine =
      "pdftex [-output-directory=TeXAux] [-interaction=scrollmode] [-synctex=-1] [-jobname=doc] "
      "[&doc-pdflatex]";
  ASSERT_TRUE(testing_support::eventually([&] { return readFile(engineLog()).find(standbyLine) != std::string::npos; }))
      << readFile(engineLog());

  const std::size_t beforeEdit = session_->mark();
  append(doc_.file("chapter.tex"), "Handed over.\n");
  ASSERT_TRUE(waitFor("[running 'pdftex -output-directory=TeXAux -interaction=scrollmode -synctex=-1  "
                      "-jobname=doc \"&doc-pdflatex\"']",
                      beforeEdit))
      << text();
  ASSERT_TRUE(waitFor("Output written on", beforeEdit)) << text();
  const std::size_t beforePwd = session_->mark();
  session_->send("\npwd\n");
  ASSERT_TRUE(waitFor("Current document: doc.tex", beforePwd)) << text();
  EXPECT_NE(readFile(doc_.file("doc.pdf")).find("Handed over."), std::string::npos) << text();
  session_->send("q\n");
  EXPECT_EQ(session_->wait(120s), 0) << text();
}

// A preamble of its own file: an edit of it makes a new format first, and
// the compilation then uses it.
TEST_F(EndToEndTest, AnEditOfThePreambleRebuildsTheFormat) {
  writeFile(doc_.file("preamble.tex"), "\\documentclass{article}\n");
  writeFile(doc_.file("doc.tex"), "\\begin{document}\n\\input{chapter}\n\\end{document}\n");
  // The engine's runs are counted: fresh ones only, without the standby
  // that starts after each build.
  start({"--standby=no", "--ini=pdflatex", "doc.tex"});
  ASSERT_TRUE(waitFor("-Preamble: external (preamble.tex)")) << text();
  ASSERT_TRUE(waitFor("-- Compilation of doc.tex ...")) << text();
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  ASSERT_TRUE(waitUntilWatching()) << "the watcher never noted a change\n" << text();
  EXPECT_TRUE(std::filesystem::exists(doc_.file("TeXAux/preamble-pdflatex.fmt")));

  const std::size_t beforeEdit = session_->mark();
  append(doc_.file("preamble.tex"), "\\usepackage{somepackage}\n");
  ASSERT_TRUE(waitFor("-- Creation of the format file...", beforeEdit)) << text();
  ASSERT_TRUE(waitFor("-- Compilation of doc.tex ...", beforeEdit)) << text();
  ASSERT_TRUE(waitFor("Output written on", beforeEdit)) << text();

  session_->send("q\n");
  EXPECT_EQ(session_->wait(120s), 0) << text();
  const std::vector<std::string> runs = lines(readFile(engineLog()));
  ASSERT_EQ(runs.size(), 5u) << readFile(engineLog()) << "\n" << text();
  EXPECT_NE(runs[3].find("[-recorder] [-jobname=doc] [-ini] [&pdflatex]"), std::string::npos)
      << runs[3];
  EXPECT_NE(runs[4].find("[&preamble-pdflatex]"), std::string::npos) << runs[4];
}

// An engine that dies of an exception against the format: named in red,
// the document compiled once more without the format, with a yellow line;
// the next compilation goes without the format at once. One that dies
// without a format leaves the last good PDF where it is.
TEST_F(EndToEndTest, AnEngineThatCrashesIsNamedAndItsOutputKeptOut) {
  writeFile(doc_.file("doc.tex"),
            "\\documentclass{article}\n\\begin{document}\n\\fakeformatcrash\n\\input{chapter}\n"
            "\\end{document}\n");
  start({"--ini=pdflatex", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  ASSERT_TRUE(waitUntilWatching()) << "the watcher never noted a change\n" << text();
  {
    const std::string out = text();
    EXPECT_NE(out.find("pdftex died from exception 0xC00000FD (stack overflow)."), std::string::npos)
        << out;
    EXPECT_NE(out.find("Warning: the engine crashed on the precompiled preamble; compiling without "
                       "precompilation until the preamble changes."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[running 'pdflatex -output-directory=TeXAux"), std::string::npos) << out;
  }
  EXPECT_TRUE(testing_support::eventually([&] {
    return readFile(doc_.file("doc.pdf")).find("The first chapter.") != std::string::npos;
  })) << text();

  std::size_t from = session_->mark();
  append(doc_.file("chapter.tex"), "More of it.\n");
  ASSERT_TRUE(waitFor("\"chapter.tex\" changed", from)) << text();
  ASSERT_TRUE(waitFor("Output written on", from)) << text();
  // The program moves the output beside the document once the engine has
  // ended: wait for it there.
  EXPECT_TRUE(testing_support::eventually([&] {
    return readFile(doc_.file("doc.pdf")).find("More of it.") != std::string::npos;
  })) << text();
  EXPECT_EQ(stripEscapes(session_->outputSince(from)).find("died from"), std::string::npos) << text();

  from = session_->mark();
  const std::string good = readFile(doc_.file("doc.pdf"));
  append(doc_.file("chapter.tex"), "\\fakecrash\n");
  ASSERT_TRUE(waitFor("pdflatex died from exception 0xC00000FD (stack overflow).", from)) << text();
  // A compilation from the prompt waits for the build under way to end
  // (and crashes the same way).
  from = session_->mark();
  session_->send("c\n");
  ASSERT_TRUE(waitFor("pdflatex died from exception 0xC00000FD (stack overflow).", from)) << text();
  EXPECT_EQ(readFile(doc_.file("doc.pdf")), good);

  session_->send("q\n");
  EXPECT_EQ(session_->wait(120s), 0) << text();
}

// Watching off: one build, then the program ends by itself with the load's
// result.
TEST_F(EndToEndTest, WithoutWatchingBuildsOnceAndEnds) {
  start({"--ini=pdflatex", "--watch=no", "doc.tex"});
  session_->closeInput();
  EXPECT_EQ(session_->wait(120s), 0) << text();
  const std::string out = text();
  EXPECT_NE(out.find("-- Compilation of doc.tex ..."), std::string::npos) << out;
  EXPECT_EQ(out.find("-- Watching files for change..."), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(doc_.file("doc.pdf"))) << out;
}

// The user's own settings in %APPDATA%\Proofkiln, the allow list in
// %LOCALAPPDATA%\Proofkiln: a preference file's risky line applies only
// once the file is allowed.
TEST_F(EndToEndTest, UserSettingsAndTheAllowListLieInTheUsersAppData) {
  TempDir user;
  const std::string roaming = platform::toUtf8(std::filesystem::path(platform::toWide(user.file("Roaming"))).make_preferred().wstring());
  const std::string local = platform::toUtf8(std::filesystem::path(platform::toWide(user.file("Local"))).make_preferred().wstring());
  writeFile(roaming + "\\Proofkiln\\settings", "filter=raw\r\n");
  writeFile(doc_.file("doc.kiln"), "custom_args=-shell-escape\r\n");
  const std::map<std::string, std::string> environment = {{"APPDATA", roaming}, {"LOCALAPPDATA", local}};

  start({"--watch=no", "doc.tex"}, environment);
  EXPECT_EQ(session_->wait(120s), 0) << text();
  std::string out = text();
  // Read first, before the command line's options.
  const std::size_t read = out.find("-Reading settings file " + roaming + "\\Proofkiln\\settings");
  EXPECT_NE(read, std::string::npos) << out;
  EXPECT_LT(read, out.find("-Latex output: raw")) << out;
  EXPECT_LT(out.find("-Latex output: raw"), out.find("-File modification monitoring disabled")) << out;
  EXPECT_NE(out.find("Skipped, as doc.kiln is not allowed to run or choose programs: "
                     "'custom_args=-shell-escape'."),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(platform::toWide(local + "\\Proofkiln\\allowed")));

  start({"--watch=no", "--allow", "doc.tex"}, environment);
  EXPECT_EQ(session_->wait(120s), 0) << text();
  out = text();
  EXPECT_NE(out.find("-Custom argument to be passed to the TeX engine: '-shell-escape'"), std::string::npos)
      << out;
  const std::string list = readFile(local + "\\Proofkiln\\allowed");
  EXPECT_NE(list.find("doc.kiln\n"), std::string::npos) << list;
  EXPECT_NE(list.find(" " + doc_.path()), std::string::npos) << list;
}

}  // namespace

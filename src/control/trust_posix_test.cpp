// A document's preference file, through the real program: what it may do
// at once, what only once the user has allowed it, the allow list that
// remembers it, and the user's own settings file, which needs no allowing.

#include "control/session_test_helpers.h"

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/pty_session.h"

namespace kiln_test {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

bool exists(const std::string& path) { return fs::exists(fs::path(path)); }

const char* const kSkipped = "Skipped, as doc.kiln is not allowed to run or choose programs: ";

/// A document that asks the engine to run a program: only an engine with
/// shell escape fully on does (TeX Live's default lets only a few safe
/// programs run, and touch is none of them).
std::string shellEscapeDocument(const std::string& marker) {
  return "\\documentclass{article}\n\\begin{document}\nHello.\\immediate\\write18{touch " +
         marker + "}\n\\end{document}\n";
}

class Trust : public KilnSession {
protected:
  /// One run without watching, with the test's own settings and state.
  int runOnce(std::vector<std::string> args) {
    args.insert(args.begin(), "--watch=no");
    start(args, {{"TERMINAL", dir.file("terminal")}});
    return session->wait(120s);
  }

  void writeScript(const std::string& name, const std::string& body) {
    write(name, "#!/bin/sh\n" + body);
    ::chmod(dir.file(name).c_str(), 0755);
  }

  std::string allowList() const { return testing_support::readFile(userDir.file("state/proofkiln/allowed")); }
};

// Each line a directive may not carry out: what it would start or make.
struct RiskyCase {
  const char* name;
  std::string lines;    // of doc.kiln; MARK stands for the marker's path
  const char* risky;    // the line named as skipped
  std::string marker;   // the file that tells that it applied
};

void PrintTo(const RiskyCase& c, std::ostream* os) { *os << c.name; }

std::string withMarker(std::string text, const std::string& marker) {
  for (std::size_t at = text.find("MARK"); at != std::string::npos; at = text.find("MARK"))
    text.replace(at, 4, marker);
  return text;
}

const RiskyCase kRiskyCases[] = {
    {"Run", "run touch MARK\n", "run touch MARK", "ran"},
    {"Custom", "afterjob=custom\ncustom=\"touch MARK\"\n", "custom=\"touch MARK\"", "after"},
    {"CustomArgs", "custom_args=-shell-escape\n", "custom_args=-shell-escape", "escaped"},
    {"Spawn", "spawn\n", "spawn", "terminal-ran"},
    // The engine is the program of that name when there is no format.
    {"UnknownEngine", "ini=MARK-engine\n", "ini=MARK-engine", "engine-ran"},
    // Every level of an auxiliary directory is made.
    {"AbsoluteAuxDirectory", "aux-directory=MARK/aux\n", "aux-directory=MARK/aux", "elsewhere"},
};

class RiskyLines : public Trust, public testing::WithParamInterface<RiskyCase> {};

TEST_P(RiskyLines, ApplyOnlyOnceAllowed) {
  const RiskyCase& c = GetParam();
  const std::string marker = dir.file(c.marker);
  write("doc.tex", shellEscapeDocument(dir.file("escaped")));
  write("doc.kiln", "filter=err\n" + withMarker(c.lines, marker));
  writeScript("terminal", "touch '" + dir.file("terminal-ran") + "'\n");
  writeScript("engine-ran-engine", "touch '" + dir.file("engine-ran") + "'\n");
  const std::vector<std::string> args = {"--preamble=no", "--settle=no", "doc.tex"};

  runOnce(args);
  std::string out = text();
  EXPECT_TRUE(has(out, std::string(kSkipped) + "'" + withMarker(c.risky, marker) +
                           "'. Allow it with --allow or the prompt command allow.\n"))
      << out;
  EXPECT_TRUE(has(out, "-Latex output: show error messages only\n")) << out;  // the safe line
  EXPECT_FALSE(exists(marker)) << out;
  EXPECT_EQ(allowList(), "");

  // Compiled anew, so that what the engine and the after-job do shows.
  fs::remove(dir.file("doc.dvi"));
  std::vector<std::string> allowing = args;
  allowing.insert(allowing.begin(), "--allow");
  runOnce(allowing);
  out = text();
  EXPECT_TRUE(has(out, "-Preference file " + dir.file("doc.kiln") +
                           " allowed to run and choose programs, until it changes\n"))
      << out;
  EXPECT_FALSE(has(out, kSkipped)) << out;
  EXPECT_TRUE(testing_support::eventually([&] { return exists(marker); })) << out;
}

INSTANTIATE_TEST_SUITE_P(Trust, RiskyLines, testing::ValuesIn(kRiskyCases),
                         [](const testing::TestParamInfo<RiskyCase>& info) { return info.param.name; });

TEST_F(Trust, SafeLinesApplyWithoutAllowing) {
  write("doc.tex", kSmallDocument);
  write("doc.kiln",
        "ini=pdflatex\nfilter=err\nafterjob=dvips\naux-directory=out/sub\nsettle=no\n");
  // dvips finds no DVI beside a PDF: the after-job fails.
  EXPECT_EQ(runOnce({"doc.tex"}), 4) << text();
  const std::string out = text();
  EXPECT_TRUE(has(out, "-Reading preference file doc.kiln\n"
                       "-Initialization file set to \"pdflatex\"\n"
                       "-Latex output: show error messages only\n"
                       "-After-compilation job set to 'dvips'\n"
                       "-Auxiliray files directory set to 'out/sub'\n"))
      << out;
  EXPECT_FALSE(has(out, "Skipped")) << out;
  EXPECT_TRUE(exists(dir.file("doc.pdf"))) << out;
  EXPECT_TRUE(exists(dir.file("out/sub/doc-pdflatex.fmt"))) << out;
  // Nothing to allow, so nothing recorded.
  EXPECT_FALSE(exists(userDir.file("state/proofkiln"))) << out;
}

TEST_F(Trust, AFileEditedAfterAllowingIsSkippedAgain) {
  write("doc.tex", kSmallDocument);
  write("doc.kiln", "run touch first\n");
  runOnce({"--allow", "--preamble=no", "doc.tex"});
  ASSERT_TRUE(testing_support::eventually([&] { return exists(dir.file("first")); })) << text();

  // The list names the file by its full path and the digest of what it
  // held (md5sum of "run touch first\n"), after its comment lines.
  const std::string firstDigest = "f05260e3dc1c36328c6db506eb5c6009";
  const std::string list = allowList();
  EXPECT_TRUE(std::regex_match(list, std::regex("(#[^\n]*\n)+" + firstDigest + " " +
                                                 dir.file("doc.kiln") + "\n")))
      << list;

  // Allowed, it applies at the next start without being asked for.
  fs::remove(dir.file("first"));
  runOnce({"--preamble=no", "doc.tex"});
  EXPECT_TRUE(testing_support::eventually([&] { return exists(dir.file("first")); })) << text();

  write("doc.kiln", "run touch second\n");
  runOnce({"--preamble=no", "doc.tex"});
  EXPECT_TRUE(has(text(), std::string(kSkipped) + "'run touch second'.")) << text();
  EXPECT_FALSE(exists(dir.file("second"))) << text();

  // Allowed again, the file has one entry, with its new digest.
  runOnce({"--allow", "--preamble=no", "doc.tex"});
  EXPECT_TRUE(testing_support::eventually([&] { return exists(dir.file("second")); })) << text();
  const std::string renewed = allowList();
  EXPECT_EQ(countOf(renewed, " " + dir.file("doc.kiln") + "\n"), 1u) << renewed;
  EXPECT_FALSE(has(renewed, firstDigest)) << renewed;
}

TEST_F(Trust, ThePromptCommandAllowAppliesWhatTheLoadSkipped) {
  write("doc.tex", kSmallDocument);
  write("doc.kiln", "run touch ran\nfilter=err\n");
  start({"--preamble=no", "doc.tex"});
  ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
  EXPECT_TRUE(has(text(), std::string(kSkipped) + "'run touch ran'.")) << text();
  EXPECT_FALSE(exists(dir.file("ran")));

  std::string answer = command("allow");
  EXPECT_TRUE(has(answer, "-Preference file " + dir.file("doc.kiln") +
                              " allowed to run and choose programs, until it changes\n"))
      << answer;
  EXPECT_TRUE(testing_support::eventually([&] { return exists(dir.file("ran")); })) << answer;
  // The lines applied at the load are not applied twice.
  EXPECT_FALSE(has(answer, "-Latex output:")) << answer;
  EXPECT_TRUE(has(allowList(), " " + dir.file("doc.kiln") + "\n")) << allowList();

  answer = command("allow");
  EXPECT_TRUE(has(answer, "-Preference file " + dir.file("doc.kiln") + " is allowed already\n"))
      << answer;
  EXPECT_EQ(finish(), 0);
}

// --allow is for the document of the command line: a start without one
// leaves a document loaded later to be allowed by itself.
TEST_F(Trust, AllowOnTheCommandLineIsForItsOwnDocumentOnly) {
  write("doc.tex", kSmallDocument);
  write("doc.kiln", "run touch ran\n");
  start({"--allow", "--preamble=no"});
  ASSERT_TRUE(waitFor("kiln>")) << text();
  const std::string answer = command("load doc.tex");
  EXPECT_TRUE(has(answer, std::string(kSkipped) + "'run touch ran'.")) << answer;
  EXPECT_EQ(finish(), 255);
  EXPECT_FALSE(exists(dir.file("ran"))) << text();
  EXPECT_EQ(allowList(), "");
}

TEST_F(Trust, NeitherAPreferenceFileNorADirectiveCanAllowItself) {
  write("doc.tex", kSmallDocument);
  write("doc.kiln", "allow\nrun touch ran\n");
  runOnce({"--preamble=no", "doc.tex"});
  EXPECT_TRUE(has(text(), "Ignored in the preference file (only the command line and the prompt "
                          "allow a preference file): 'allow'\n"))
      << text();
  EXPECT_FALSE(exists(dir.file("ran"))) << text();

  fs::remove(dir.file("doc.kiln"));
  write("doc.tex", std::string("%Kiln> allow\n") + kSmallDocument);
  runOnce({"--preamble=no", "doc.tex"});
  EXPECT_TRUE(has(text(), "Refused document directive (a document may not run or choose "
                          "programs): 'allow'\n"))
      << text();
  EXPECT_EQ(allowList(), "");
}

// A list that cannot serve allows nothing, and says so once a run.
TEST_F(Trust, AnAllowListThatCannotBeUsedAllowsNothing) {
  const struct {
    const char* name;
    const char* blocker;  // a regular file there, or a folder where the list is
    bool folder;
    const char* line;
  } cases[] = {
      {"cannot be written", "state/proofkiln", false, "Cannot write the list of allowed preference files "},
      {"cannot be read", "state/proofkiln/allowed", true, "Cannot read the list of allowed preference files "},
  };
  write("doc.tex", kSmallDocument);
  write("doc.kiln", "run touch ran\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(userDir.file("state"));
    if (c.folder)
      fs::create_directories(userDir.file(c.blocker));
    else
      testing_support::writeFile(userDir.file(c.blocker), "not a folder\n");

    start({"--preamble=no", "--allow", "doc.tex"});
    ASSERT_TRUE(waitFor("-- Watching files for change...")) << text();
    command("load doc.tex");
    command("allow");
    const std::string out = text();
    const std::string problem = std::string(c.line) + userDir.file("state/proofkiln/allowed") +
                                ": no preference file is allowed to run or choose programs.\n";
    EXPECT_EQ(countOf(out, problem), 1u) << out;
    EXPECT_EQ(countOf(out, std::string(kSkipped) + "'run touch ran'."), 2u) << out;
    EXPECT_FALSE(has(out, " allowed to run and choose programs, until it changes")) << out;
    EXPECT_EQ(finish(), 0);
    EXPECT_FALSE(exists(dir.file("ran"))) << out;
  }
}

// At a terminal the program asks, once, and takes only a yes.
TEST_F(Trust, TheQuestionAtATerminal) {
  using testing_support::PtySession;
  write("doc.tex", kSmallDocument);
  write("doc.kiln", "run touch ran\nfilter=err\n");
  const struct {
    const char* answer;
    bool applies;
  } cases[] = {{"\r", false}, {"no\r", false}, {"yes\r", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    PtySession::Options options;
    options.workingDirectory = dir.path();
    options.environment = {{"XDG_STATE_HOME", userDir.file("state")},
                           {"XDG_CONFIG_HOME", userDir.file("config")},
                           {"HOME", userDir.path()}};
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE", "NO_COLOR"};
    PtySession program(PK_BINARY, {"--watch=no", "--preamble=no", "doc.tex"}, options);
    ASSERT_TRUE(program.waitForOutput("Allow them, now and until the file changes? [y/N] "))
        << program.output();
    const std::string output = testing_support::stripEscapes(program.output());
    EXPECT_TRUE(has(output, "The preference file doc.kiln holds lines that run or choose "
                            "programs:\r\n  run touch ran\r\nAllow them"))
        << output;
    program.send(c.answer);
    EXPECT_EQ(program.wait(120s), 0) << program.output();
    const std::string after = testing_support::stripEscapes(program.output());
    EXPECT_EQ(exists(dir.file("ran")), c.applies) << after;
    EXPECT_EQ(has(allowList(), " " + dir.file("doc.kiln") + "\n"), c.applies) << allowList();
    EXPECT_EQ(has(after, std::string(kSkipped) + "'run touch ran'."), !c.applies) << after;
    EXPECT_TRUE(has(after, "-Latex output: show error messages only")) << after;
  }
  // Once allowed, it is not asked again.
  fs::remove(dir.file("ran"));
  PtySession::Options options;
  options.workingDirectory = dir.path();
  options.environment = {{"XDG_STATE_HOME", userDir.file("state")}, {"HOME", userDir.path()}};
  PtySession again(PK_BINARY, {"--watch=no", "--preamble=no", "doc.tex"}, options);
  EXPECT_EQ(again.wait(120s), 0) << again.output();
  EXPECT_FALSE(has(again.output(), "[y/N]")) << again.output();
  EXPECT_TRUE(exists(dir.file("ran"))) << again.output();
}

// The lines come from someone else's file: a carriage return or an escape
// sequence in one must not let it pass for another line at the question.
TEST_F(Trust, TheQuestionShowsControlCharactersOfTheLinesItLists) {
  using testing_support::PtySession;
  write("doc.tex", kSmallDocument);
  write("doc.kiln", "run touch ran; #\r  filter=err\nrun echo \x1b[2K\x1b[1Agone \xc2\x9b" "2J\n");
  PtySession::Options options;
  options.workingDirectory = dir.path();
  options.environment = {{"XDG_STATE_HOME", userDir.file("state")},
                         {"XDG_CONFIG_HOME", userDir.file("config")},
                         {"HOME", userDir.path()}};
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE", "NO_COLOR"};
  PtySession program(PK_BINARY, {"--watch=no", "--preamble=no", "doc.tex"}, options);
  ASSERT_TRUE(program.waitForOutput("Allow them, now and until the file changes? [y/N] "))
      << program.output();
  const std::string asked = program.output();
  EXPECT_TRUE(has(asked, "\r\n  run touch ran; #^M  filter=err\r\n"
                         "  run echo ^[[2K^[[1Agone \\u009b2J\r\nAllow them"))
      << asked;
  EXPECT_FALSE(has(asked, "\x1b[2K")) << asked;
  EXPECT_FALSE(has(asked, "\xc2\x9b")) << asked;
  program.send("\r");
  EXPECT_EQ(program.wait(120s), 0) << program.output();
  EXPECT_TRUE(has(program.output(), std::string(kSkipped) +
                                        "'run touch ran; #^M  filter=err', "
                                        "'run echo ^[[2K^[[1Agone \\u009b2J'."))
      << program.output();
  EXPECT_FALSE(exists(dir.file("ran")));
}

// A load at the prompt asks too, with the line editor between two lines,
// and the prompt goes on afterwards.
TEST_F(Trust, TheQuestionAtALoadFromThePrompt) {
  using testing_support::PtySession;
  write("doc.tex", kSmallDocument);
  write("doc.kiln", "run touch ran\n");
  PtySession::Options options;
  options.workingDirectory = dir.path();
  options.environment = {{"XDG_STATE_HOME", userDir.file("state")},
                         {"XDG_CONFIG_HOME", userDir.file("config")},
                         {"HOME", userDir.path()}};
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE", "NO_COLOR"};
  PtySession program(PK_BINARY, {"--preamble=no"}, options);
  using testing_support::Screen;
  ASSERT_TRUE(program.waitForScreen([](const Screen& s) { return s.cursorLine() == "kiln>"; }))
      << program.output();
  program.send("load doc.tex\r");
  ASSERT_TRUE(program.waitForOutput("Allow them, now and until the file changes? [y/N] ")) << program.output();
  program.send("y\r");
  ASSERT_TRUE(program.waitForScreen([](const Screen& s) { return s.cursorLine() == "kiln@>"; }))
      << program.output();
  EXPECT_TRUE(testing_support::eventually([&] { return exists(dir.file("ran")); })) << program.output();
  EXPECT_TRUE(has(allowList(), " " + dir.file("doc.kiln") + "\n")) << allowList();
  program.send("q\r");
  EXPECT_EQ(program.wait(120s), 255) << program.output();  // no document at the start
}

// Ctrl+D at the question is a no, on a line of its own, and the next
// question (at the next load) waits for its answer all the same.
TEST_F(Trust, AnEndOfInputAtTheQuestionIsANoForThatQuestionOnly) {
  using testing_support::PtySession;
  using testing_support::Screen;
  write("doc.tex", kSmallDocument);
  write("doc.kiln", "run touch ran\n");
  PtySession::Options options;
  options.workingDirectory = dir.path();
  options.environment = {{"XDG_STATE_HOME", userDir.file("state")},
                         {"XDG_CONFIG_HOME", userDir.file("config")},
                         {"HOME", userDir.path()}};
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE", "NO_COLOR"};
  PtySession program(PK_BINARY, {"--preamble=no"}, options);
  ASSERT_TRUE(program.waitForScreen([](const Screen& s) { return s.cursorLine() == "kiln>"; }))
      << program.output();
  const std::string question = "Allow them, now and until the file changes? [y/N] ";
  program.send("load doc.tex\r");
  ASSERT_TRUE(program.waitForOutput(question)) << program.output();
  program.send("\x04");
  ASSERT_TRUE(program.waitForOutput(kSkipped)) << program.output();
  EXPECT_TRUE(has(testing_support::stripEscapes(program.output()),
                  "[y/N] \r\n" + std::string(kSkipped)))
      << program.output();
  ASSERT_TRUE(program.waitForScreen([](const Screen& s) { return s.cursorLine() == "kiln@>"; }))
      << program.output();
  const std::size_t from = program.output().size();
  program.send("load doc.tex\r");
  ASSERT_TRUE(program.waitForOutput(question, from)) << program.output();
  program.send("y\r");
  ASSERT_TRUE(program.waitForOutput("-Preference file ", from)) << program.output().substr(from);
  EXPECT_TRUE(testing_support::eventually([&] { return exists(dir.file("ran")); }))
      << program.output().substr(from);
  ASSERT_TRUE(program.waitForScreen([](const Screen& s) { return s.cursorLine() == "kiln@>"; }))
      << program.output();
  program.send("q\r");
  EXPECT_EQ(program.wait(120s), 255) << program.output();  // no document at the start
}

// The user's own settings file: read before the command line, overridden by
// it and by the document's settings, and trusted as the command line is.
class UserSettings : public Trust {
protected:
  void writeSettings(const std::string& lines) {
    testing_support::writeFile(userDir.file("config/proofkiln/settings"), lines);
  }
};

TEST_F(UserSettings, ChooseTheEngineForEveryDocumentAndGiveWayToTheDocumentsOwn) {
  writeSettings("// mine\nini=pdflatex\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* directives;   // the main file's first lines
    const char* preferences;  // doc.kiln, or ""
    const char* output;       // what the document gives
  } cases[] = {
      {"the settings file alone", {}, "", "", "doc.pdf"},
      {"the command line", {"--ini=latex"}, "", "", "doc.dvi"},
      {"a directive", {}, "%Kiln> ini=latex\n", "", "doc.dvi"},
      {"the preference file", {}, "", "ini=latex\n", "doc.dvi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* old : {"doc.pdf", "doc.dvi", "doc.kiln"}) fs::remove(dir.file(old));
    fs::remove_all(dir.file("TeXAux"));
    write("doc.tex", std::string(c.directives) + kSmallDocument);
    if (*c.preferences) write("doc.kiln", c.preferences);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--settle=no", "doc.tex"});
    EXPECT_EQ(runOnce(args), 0) << text();
    EXPECT_TRUE(exists(dir.file(c.output))) << text();
    const std::string out = text();
    // Read first, before the command line's options.
    const std::size_t read = out.find("-Reading settings file " +
                                      userDir.file("config/proofkiln/settings") + "\n"
                                      "-Initialization file set to \"pdflatex\"\n");
    EXPECT_NE(read, std::string::npos) << out;
    EXPECT_LT(read, out.find("-File modification monitoring disabled")) << out;
  }
}

TEST_F(UserSettings, AreTrustedAsTheCommandLineIs) {
  write("doc.tex", kSmallDocument);
  writeSettings("run touch ran-from-settings\nafterjob=custom\ncustom=\"touch after-from-settings\"\n"
                "load other.tex\n");
  EXPECT_EQ(runOnce({"--preamble=no", "--settle=no", "doc.tex"}), 0) << text();
  const std::string out = text();
  EXPECT_TRUE(exists(dir.file("ran-from-settings"))) << out;
  EXPECT_TRUE(exists(dir.file("after-from-settings"))) << out;
  EXPECT_TRUE(has(out, "Ignored in the settings file (it cannot load a document): 'load other.tex'\n"))
      << out;
  EXPECT_FALSE(has(out, "Skipped")) << out;
}

TEST_F(UserSettings, LieInTheHomeDirectoryWithoutXdgConfigHome) {
  write("doc.tex", kSmallDocument);
  testing_support::writeFile(userDir.file("home/.config/proofkiln/settings"), "filter=raw\n");
  testing_support::ProgramSession::Options options;
  options.workingDirectory = dir.path();
  options.environment = {{"HOME", userDir.file("home")}, {"XDG_STATE_HOME", userDir.file("state")}};
  options.unsetEnvironment = {"XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE"};
  testing_support::ProgramSession program(PK_BINARY, {}, options);
  program.closeInput();
  EXPECT_EQ(program.wait(120s), 255);
  const std::string out = testing_support::stripEscapes(program.output());
  EXPECT_TRUE(has(out, "-Reading settings file " + userDir.file("home/.config/proofkiln/settings") +
                           "\n-Latex output: raw\n"))
      << out;
}

TEST_F(UserSettings, AFolderInItsPlaceIsReported) {
  fs::create_directories(userDir.file("config/proofkiln/settings"));
  start({});
  EXPECT_EQ(finish(), 255);
  EXPECT_TRUE(has(text(), "Cannot open settings file " + userDir.file("config/proofkiln/settings") +
                              ".\n"))
      << text();
}

}  // namespace
}  // namespace kiln_test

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

class Hardening : public KilnSession {
protected:
  void writeScript(const std::string& name, const std::string& body) {
    write(name, "#!/bin/sh\n" + body);
    ::chmod(dir.file(name).c_str(), 0755);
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

}  // namespace
}  // namespace kiln_test

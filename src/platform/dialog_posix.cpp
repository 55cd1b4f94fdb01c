#include "platform/dialog.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <vector>

#include "platform/files.h"
#include "platform/program_search_posix.h"
#include "platform/system.h"

extern char** environ;

namespace platform {

namespace {

bool haveDisplay() {
  auto nonEmpty = [](const char* name) {
    const auto value = getEnvironmentVariable(name);
    return value && !value->empty();
  };
  return nonEmpty("DISPLAY") || nonEmpty("WAYLAND_DISPLAY");
}

/// The full path of a program on PATH, or "".
std::string findOnPath(const std::string& program) {
  std::string path;
  return findProgram(program, &path) == 0 ? path : std::string();
}

/// Runs a dialog program and returns its first line of output when it ends
/// with status 0 (the user confirmed).
std::optional<std::string> runDialog(const std::string& program,
                                     const std::vector<std::string>& args) {
  int fds[2];
  // Close-on-exec: a program that another thread starts meanwhile must not
  // hold the pipe, or the read below would wait for that program's end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  // The console signals are blocked in this process; the dialog gets the
  // ordinary mask and dispositions back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const std::size_t end = output.find('\n');
  if (end != std::string::npos) output.resize(end);
  if (output.empty()) return std::nullopt;
  return output;
}

/// Without a display the console is the dialog.
std::optional<std::string> askOnConsole() {
  std::cout << "File to load (empty to cancel): " << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) {
    std::cin.clear(std::cin.rdstate() & ~std::ios::failbit);
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::nullopt;
  if (!isRegularFile(line)) {
    std::cout << "No such file: '" << line << "'\n" << std::flush;
    return std::nullopt;
  }
  return line;
}

}  // namespace

std::optional<std::string> askForFileToOpen(void*) {
  if (haveDisplay()) {
    const std::string zenity = findOnPath("zenity");
    if (!zenity.empty())
      return runDialog(zenity, {"--file-selection", "--title=Open a .tex file",
                                "--file-filter=Tex/Latex file (*.tex) | *.tex",
                                "--file-filter=All(*.*) | *"});
    const std::string kdialog = findOnPath("kdialog");
    if (!kdialog.empty())
      return runDialog(kdialog, {"--getopenfilename", ".",
                                 "*.tex|Tex/Latex file (*.tex)\n*|All(*.*)"});
  }
  return askOnConsole();
}

}  // namespace platform

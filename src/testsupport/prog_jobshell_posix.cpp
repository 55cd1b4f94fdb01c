// pk_jobshell_posix: the job control of a shell, for the tests that stop
// and continue a program at a terminal (Ctrl+Z, then "fg").
//
//   pk_jobshell_posix PROGRAM [ARG...]
//
// Run on a terminal of its own (as the leader of its session), it starts
// PROGRAM in a process group of its own and gives it the terminal, as an
// interactive shell runs a job in the foreground. When the job stops it
// takes the terminal back, prints "[job stopped by SIGNAL; terminal MODE]"
// (MODE: "cooked" when it echoes and edits lines itself, else "raw"), puts
// its own mode on the terminal, as a shell does, and reads lines. "fg"
// gives the terminal back to the job and continues it ("[job continued]").
// It ends with the job, with the job's exit status.

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

void say(const std::string& text) {
  const std::string line = "\r\n" + text + "\r\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

// A line the user typed; false at the end of the input.
bool readLine(std::string& line) {
  line.clear();
  char c;
  while (::read(STDIN_FILENO, &c, 1) == 1) {
    if (c != '\n' && c != '\r') {
      line += c;
    } else if (!line.empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // A shell takes the terminal back from a stopped job without being
  // stopped itself.
  ::signal(SIGTTOU, SIG_IGN);
  ::signal(SIGTTIN, SIG_IGN);
  ::signal(SIGTSTP, SIG_IGN);
  termios own{};
  ::tcgetattr(STDIN_FILENO, &own);

  const pid_t job = ::fork();
  if (job < 0) return 2;
  if (job == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    ::signal(SIGTTOU, SIG_DFL);
    ::signal(SIGTTIN, SIG_DFL);
    ::signal(SIGTSTP, SIG_DFL);
    ::execv(argv[1], argv + 1);
    ::_exit(127);
  }
  ::setpgid(job, job);
  ::tcsetpgrp(STDIN_FILENO, job);

  for (;;) {
    int status = 0;
    if (::waitpid(job, &status, WUNTRACED) != job) return 2;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    if (!WIFSTOPPED(status)) continue;

    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    termios left{};
    ::tcgetattr(STDIN_FILENO, &left);
    const bool cooked = (left.c_lflag & ICANON) && (left.c_lflag & ECHO);
    const char* name = ::sigabbrev_np(WSTOPSIG(status));
    say(std::string("[job stopped by SIG") + (name ? name : "?") + "; terminal " +
        (cooked ? "cooked" : "raw") + "]");
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &own);
    for (std::string line; line != "fg";) {
      if (!readLine(line)) return 2;
    }
    ::tcsetpgrp(STDIN_FILENO, job);
    say("[job continued]");
    ::kill(-job, SIGCONT);
  }
}

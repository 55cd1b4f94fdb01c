// pk_lineeditor_posix: the terminal prompt on its own, for the tests that
// drive it through a pseudo-terminal.
//
//   pk_lineeditor_posix PROMPT FIFO
//
// Reads lines at PROMPT and answers each with "got [LINE]"; "q" ends the
// program, and so does the end of the input ("input ended"). Meanwhile
// another thread writes every line that arrives on FIFO under the console
// lock: "nonl:TEXT" as TEXT without a line end, "shared:TEXT" straight to
// the terminal as a child sharing it would (a "\\n" in it stands for a
// line end), "hold:TEXT" as TEXT in bright red, keeping the console until
// the next line arrives, anything else as a line.
// Tab completes the last word from a fixed list. Ctrl+C, SIGTERM and
// SIGHUP end the program as they end proofkiln at an idle prompt.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console_lock.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/terminal_prompt.h"

namespace {

platform::ConsoleLock consoleLock;

const char* const kWords[] = {"cleanup", "compile", "custom=", "filter=", "filter=raw", "filter=err",
                              "fullcompile", "pwd"};

platform::Completion complete(const std::string& before) {
  platform::Completion c;
  const std::size_t blank = before.find_last_of(' ');
  c.from = blank == std::string::npos ? 0 : blank + 1;
  const std::string word = before.substr(c.from);
  for (const char* w : kWords) {
    if (std::string(w).compare(0, word.size(), word) == 0) c.candidates.push_back(w);
  }
  return c;
}

void writeFromFifo(int fifo, int stop) {
  std::string pending;
  std::unique_lock<platform::ConsoleLock> holding(consoleLock, std::defer_lock);
  for (;;) {
    pollfd fds[2] = {{fifo, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    char buffer[512];
    ssize_t n = ::read(fifo, buffer, sizeof buffer);
    if (n <= 0) continue;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (holding.owns_lock()) holding.unlock();
      std::lock_guard<platform::ConsoleLock> guard(consoleLock);
      if (line.rfind("hold:", 0) == 0) {
        holding.lock();
        platform::applyConsoleAttribute(12);
        std::cout << line.substr(5) << std::flush;
      } else if (line.rfind("nonl:", 0) == 0) {
        std::cout << line.substr(5) << std::flush;
      } else if (line.rfind("shared:", 0) == 0) {
        std::string text = line.substr(7);
        for (std::size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
        (void)!::write(STDOUT_FILENO, text.data(), text.size());
        platform::noteSharedTerminalOutput();
      } else {
        std::cout << line << '\n' << std::flush;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  platform::initConsole();
  platform::installConsoleCtrlHandler([](int) { return false; });
  if (!platform::TerminalPrompt::available()) {
    std::cout << "no terminal\n";
    return 3;
  }
  const std::string promptText = argv[1];
  int fifo = ::open(argv[2], O_RDWR | O_CLOEXEC);
  int stop[2];
  if (fifo < 0 || ::pipe(stop) != 0) return 4;
  std::thread writer(writeFromFifo, fifo, stop[0]);
  {
    platform::TerminalPrompt prompt(consoleLock, platform::TerminalPrompt::defaultHistoryFile("pk-lineeditor"),
                                    complete);
    const platform::TerminalPrompt::PromptText text = [&] { return promptText; };
    std::string line;
    for (;;) {
      if (!prompt.readLine(text, line)) {
        std::lock_guard<platform::ConsoleLock> guard(consoleLock);
        std::cout << "\ninput ended\n" << std::flush;
        break;
      }
      if (line == "q") break;
      std::lock_guard<platform::ConsoleLock> guard(consoleLock);
      std::cout << "got [" << line << "]\n" << std::flush;
    }
  }
  (void)!::write(stop[1], "x", 1);
  writer.join();
  ::close(stop[0]);
  ::close(stop[1]);
  ::close(fifo);
  return 0;
}

// pk_testchild: a child process whose behaviour the runner tests choose.
// It stands alone (no project library), so it builds the same way for
// both backends.
//
// Options, applied in this order:
//   --pid-file=PATH         write the own process id to PATH
//   --spawn-child=PATH      start a copy of itself that writes its pid to
//                           PATH and then sleeps for a minute (keeping the
//                           same stdout), to check that a tree is ended
//   --ignore-term           ignore SIGTERM (POSIX), so only SIGKILL ends it;
//                           a child spawned later ignores it too
//   --grandchild-ignores-term  POSIX: a child spawned later ignores SIGTERM,
//                           while this process still ends at it (a helper
//                           that outlives the program that started it)
//   --print-signals         POSIX: write the SigBlk and SigIgn lines of
//                           /proc/self/status
//   --print-fds             POSIX: write "fds=" and the open descriptors
//   --print-args            write each argument after the program as "[ARG]\n",
//                           taking no further options
//   --print-env=NAME        write "NAME=VALUE\n" or "NAME unset\n"
//   --print-cwd             write the current directory and "\n"
//   --text=TEXT             write TEXT to stdout ("\n" and "\\" escapes)
//   --stderr-text=TEXT      the same to stderr
//   --bytes=N               write N bytes in one write: lines "LNNNNNN xxx...\n"
//                           of 64 bytes each, the last one cut short
//   --no-final-newline      with --bytes, the last byte is never a line feed
//   --read-stdin            read stdin until its end
//   --sleep-ms=N            sleep
//   --wait-for-file=PATH    wait until PATH exists (the test holds the child
//                           there for as long as it needs)
//   --crash                 end as a crashing program ends: by SIGSEGV
//                           (POSIX), with the exit code of an access
//                           violation, 0xC0000005 (Windows)
//   --exit=N                exit code (default 0)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <fcntl.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// Whether a child spawned from now on is to ignore SIGTERM.
[[maybe_unused]] bool childIgnoresTerm = false;

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      if (next == 'n') out += '\n';
      else if (next == 'r') out += '\r';
      else out += next;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool option(const std::string& arg, const char* name, std::string* value) {
  std::size_t n = std::strlen(name);
  if (arg.compare(0, n, name) != 0) return false;
  if (arg.size() == n) {
    value->clear();
    return true;
  }
  if (arg[n] != '=') return false;
  *value = arg.substr(n + 1);
  return true;
}

long processId() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

void writeAll(std::FILE* f, const std::string& data) {
  std::fwrite(data.data(), 1, data.size(), f);
  std::fflush(f);
}

void writePidFile(const std::string& path) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << processId() << "\n";
  }
  // Readers see the file complete or not at all.
  std::rename(tmp.c_str(), path.c_str());
}

void spawnChild(const char* self, const std::string& pidFile) {
#ifdef _WIN32
  (void)self;
  wchar_t exe[MAX_PATH + 1];
  GetModuleFileNameW(nullptr, exe, MAX_PATH + 1);
  std::wstring wideFile(pidFile.begin(), pidFile.end());
  std::wstring line = L"\"" + std::wstring(exe) + L"\" \"--pid-file=" + wideFile +
                      L"\" --sleep-ms=60000";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(exe, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
#else
  std::string fileArg = "--pid-file=" + pidFile;
  pid_t pid = fork();
  if (pid == 0) {
    char sleepArg[] = "--sleep-ms=60000";
    char ignoreArg[] = "--ignore-term";
    // SIGTERM is ignored before the pid file tells the test that the
    // grandchild runs, so an abort can never come in between.
    char* argv[] = {const_cast<char*>(self), fileArg.data(), sleepArg, nullptr, nullptr};
    if (childIgnoresTerm) {
      argv[1] = ignoreArg;
      argv[2] = fileArg.data();
      argv[3] = sleepArg;
    }
    execv("/proc/self/exe", argv);
    _exit(127);
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  int exitCode = 0;
  long long bytes = -1;
  bool finalNewline = true;
  std::string value;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (option(arg, "--no-final-newline", &value)) finalNewline = false;
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (option(arg, "--pid-file", &value)) {
      writePidFile(value);
    } else if (option(arg, "--spawn-child", &value)) {
      spawnChild(argv[0], value);
    } else if (option(arg, "--ignore-term", &value)) {
#ifndef _WIN32
      signal(SIGTERM, SIG_IGN);
      childIgnoresTerm = true;
#endif
    } else if (option(arg, "--grandchild-ignores-term", &value)) {
      childIgnoresTerm = true;
    } else if (option(arg, "--print-signals", &value)) {
#ifndef _WIN32
      std::ifstream status("/proc/self/status");
      std::string line, out;
      while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) out += line + "\n";
      }
      writeAll(stdout, out);
#endif
    } else if (option(arg, "--print-fds", &value)) {
#ifndef _WIN32
      std::string out = "fds=";
      if (DIR* d = opendir("/proc/self/fd")) {
        std::vector<int> fds;
        while (dirent* e = readdir(d)) {
          if (e->d_name[0] == '.') continue;
          int fd = std::atoi(e->d_name);
          if (fd != dirfd(d)) fds.push_back(fd);
        }
        closedir(d);
        std::sort(fds.begin(), fds.end());
        for (std::size_t k = 0; k < fds.size(); ++k) out += (k ? "," : "") + std::to_string(fds[k]);
      }
      writeAll(stdout, out + "\n");
#endif
    } else if (option(arg, "--print-args", &value)) {
      std::string out;
      for (int j = 1; j < argc; ++j) out += "[" + std::string(argv[j]) + "]\n";
      writeAll(stdout, out);
      break;
    } else if (option(arg, "--print-env", &value)) {
      const char* v = std::getenv(value.c_str());
      writeAll(stdout, v ? value + "=" + v + "\n" : value + " unset\n");
    } else if (option(arg, "--print-cwd", &value)) {
#ifdef _WIN32
      char dir[MAX_PATH + 1];
      DWORD n = GetCurrentDirectoryA(MAX_PATH + 1, dir);
      writeAll(stdout, std::string(dir, n) + "\n");
#else
      char dir[4096];
      if (getcwd(dir, sizeof dir)) writeAll(stdout, std::string(dir) + "\n");
#endif
    } else if (option(arg, "--text", &value)) {
      writeAll(stdout, unescape(value));
    } else if (option(arg, "--stderr-text", &value)) {
      writeAll(stderr, unescape(value));
    } else if (option(arg, "--bytes", &value)) {
      bytes = std::atoll(value.c_str());
      std::string data;
      data.reserve(static_cast<std::size_t>(bytes));
      for (long long lineNo = 0; static_cast<long long>(data.size()) < bytes; ++lineNo) {
        char head[32];
        std::snprintf(head, sizeof head, "L%06lld ", lineNo);
        std::string line = head;
        line.append(63 - line.size(), 'x');
        line += '\n';
        data += line;
      }
      data.resize(static_cast<std::size_t>(bytes));
      if (!finalNewline && !data.empty() && data.back() == '\n') data.back() = 'y';
      // One write, so that the reader finds it all in the pipe at once.
#ifdef _WIN32
      DWORD written = 0;
      HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
      std::size_t done = 0;
      while (done < data.size()) {
        if (!WriteFile(out, data.data() + done, static_cast<DWORD>(data.size() - done), &written,
                       nullptr))
          break;
        done += written;
      }
#else
      std::size_t done = 0;
      while (done < data.size()) {
        ssize_t n = write(1, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
#endif
    } else if (option(arg, "--no-final-newline", &value)) {
      // taken above
    } else if (option(arg, "--echo-line", &value)) {
      // One line from stdin, written back between brackets.
      std::string line;
      for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin))
        line += static_cast<char>(c);
      std::printf("[%s]\n", line.c_str());
      std::fflush(stdout);
    } else if (option(arg, "--read-stdin", &value)) {
      char buffer[256];
      while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
      }
    } else if (option(arg, "--sleep-ms", &value)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(value.c_str())));
    } else if (option(arg, "--wait-for-file", &value)) {
      for (;;) {
        if (std::FILE* f = std::fopen(value.c_str(), "rb")) {
          std::fclose(f);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (option(arg, "--crash", &value)) {
      std::fflush(nullptr);
#ifdef _WIN32
      // What an unhandled access violation leaves, without the debugger
      // that a real one would start under Wine.
      TerminateProcess(GetCurrentProcess(), 0xC0000005u);
#else
      struct rlimit noCore {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      signal(SIGSEGV, SIG_DFL);
      raise(SIGSEGV);
#endif
      return 98;
    } else if (option(arg, "--exit", &value)) {
      exitCode = std::atoi(value.c_str());
    } else {
      std::fprintf(stderr, "pk_testchild: unknown option %s\n", arg.c_str());
      return 99;
    }
  }
  return exitCode;
}

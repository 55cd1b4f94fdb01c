// The Windows side of ProgramSession: the child is started by
// CreateProcessW with anonymous pipes on its stdin and on its stdout and
// stderr together; a reader thread collects the output.
//
// The reader polls the pipe (PeekNamedPipe) instead of blocking in
// ReadFile: a grandchild that inherited the pipe's write end could keep a
// blocking read waiting for ever, and the session must always be able to
// stop its reader and end.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cwctype>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/cmdsplit.h"
#include "platform/unicode_win32.h"
#include "testsupport/support.h"

namespace testing_support {

namespace {

/// Closes a handle once; movable, never copied.
class OwnedHandle {
public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : h_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.release();
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (*this) CloseHandle(h_);
    h_ = nullptr;
  }

private:
  HANDLE h_ = nullptr;
};

bool sameNameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

/// The session's environment as a CREATE_UNICODE_ENVIRONMENT block: ours,
/// less the names dropped or replaced (Windows names have no case), plus
/// the additions.
std::vector<wchar_t> environmentBlock(const ProgramSession::Options& options) {
  const std::map<std::string, std::string> environment =
      withTestUserDirectories(options.environment, options.unsetEnvironment);
  std::vector<std::wstring> drop;
  for (const auto& [name, value] : environment) drop.push_back(platform::toWide(name));
  for (const auto& name : options.unsetEnvironment) drop.push_back(platform::toWide(name));

  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      const std::wstring entry(p);
      // Entries such as "=C:=C:\dir" begin with "=": their name is not empty.
      const std::size_t eq = entry.find(L'=', 1);
      const std::wstring name = entry.substr(0, eq);
      const bool dropped = std::any_of(drop.begin(), drop.end(), [&](const std::wstring& d) {
        return sameNameIgnoringCase(d, name);
      });
      if (!dropped) entries.push_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : environment)
    entries.push_back(platform::toWide(name) + L"=" + platform::toWide(value));

  std::vector<wchar_t> result;
  for (const std::wstring& e : entries) {
    result.insert(result.end(), e.begin(), e.end());
    result.push_back(L'\0');
  }
  result.push_back(L'\0');
  if (entries.empty()) result.push_back(L'\0');
  return result;
}

}  // namespace

struct ProgramSession::Impl {
  OwnedHandle process;
  DWORD processId = 0;
  OwnedHandle stdinWrite;
  OwnedHandle outRead;
  std::thread reader;
  std::atomic<bool> stopReading{false};
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  bool outputClosed = false;
  bool ended = false;
  int status = 0;

  void readLoop() {
    char buffer[4096];
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(outRead.get(), nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        if (stopReading.load()) break;
        Sleep(10);
        continue;
      }
      DWORD n = 0;
      const DWORD want = std::min<DWORD>(available, sizeof buffer);
      if (!ReadFile(outRead.get(), buffer, want, &n, nullptr) || n == 0) break;
      std::lock_guard<std::mutex> lock(mutex);
      output.append(buffer, n);
      changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex);
    outputClosed = true;
    changed.notify_all();
  }

  void terminate() {
    if (ended || !process) return;
    if (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
  }
};

ProgramSession::ProgramSession(const std::string& program, const std::vector<std::string>& args)
    : ProgramSession(program, args, Options{}) {}

ProgramSession::ProgramSession(const std::string& program, const std::vector<std::string>& args,
                               const Options& options)
    : impl_(std::make_unique<Impl>()) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inheritable, 0)) throw std::runtime_error("CreatePipe failed");
  OwnedHandle childIn(inRead);
  impl_->stdinWrite = OwnedHandle(inWrite);
  if (!CreatePipe(&outRead, &outWrite, &inheritable, 0)) throw std::runtime_error("CreatePipe failed");
  OwnedHandle childOut(outWrite);
  impl_->outRead = OwnedHandle(outRead);
  // Only the child's ends are inherited.
  SetHandleInformation(impl_->stdinWrite.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(impl_->outRead.get(), HANDLE_FLAG_INHERIT, 0);

  // The program as its own first word, always quoted: its path may hold
  // blanks and the first word has no escapes.
  std::string commandLine = "\"" + program + "\"";
  for (const std::string& a : args) commandLine += " " + platform::quoteCommandLineWord(a);
  std::wstring wideCommandLine = platform::toWide(commandLine);
  std::vector<wchar_t> env = environmentBlock(options);
  const std::wstring directory = platform::toWide(options.workingDirectory);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn.get();
  startup.hStdOutput = childOut.get();
  startup.hStdError = childOut.get();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, wideCommandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, env.data(),
                      directory.empty() ? nullptr : directory.c_str(), &startup, &info))
    throw std::runtime_error("CreateProcessW failed (" + std::to_string(GetLastError()) +
                             ") : " + commandLine);
  CloseHandle(info.hThread);
  impl_->process = OwnedHandle(info.hProcess);
  impl_->processId = info.dwProcessId;
  // The child's ends belong to the child now; closing ours lets the reader
  // see the end of the output when the child (and what it started) ends.
  childIn.reset();
  childOut.reset();
  impl_->reader = std::thread([impl = impl_.get()] { impl->readLoop(); });
}

ProgramSession::~ProgramSession() {
  impl_->terminate();
  closeInput();
  impl_->stopReading.store(true);
  if (impl_->reader.joinable()) impl_->reader.join();
}

void ProgramSession::send(const std::string& text) {
  if (!impl_->stdinWrite) return;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 16));
    if (!WriteFile(impl_->stdinWrite.get(), p, chunk, &n, nullptr) || n == 0) return;
    p += n;
    left -= n;
  }
}

void ProgramSession::closeInput() { impl_->stdinWrite.reset(); }

std::string ProgramSession::output() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->output;
}

std::string ProgramSession::outputSince(std::size_t position) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return position < impl_->output.size() ? impl_->output.substr(position) : std::string();
}

std::size_t ProgramSession::mark() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->output.size();
}

bool ProgramSession::waitForOutput(const std::string& needle, std::chrono::milliseconds timeout,
                                   std::size_t from) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    return impl_->output.find(needle, from) != std::string::npos;
  });
}

int ProgramSession::wait(std::chrono::milliseconds timeout) {
  if (!impl_->ended) {
    const auto ms = static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1));
    if (WaitForSingleObject(impl_->process.get(), ms) != WAIT_OBJECT_0) {
      impl_->terminate();
      impl_->ended = true;
      impl_->status = -1;
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(impl_->process.get(), &code);
    impl_->ended = true;
    impl_->status = static_cast<int>(code & 0xff);
  }
  // Let the reader collect the rest of the output (unless something the
  // child started keeps the pipe open).
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return impl_->outputClosed; });
  return impl_->status;
}

int ProgramSession::pid() const { return static_cast<int>(impl_->processId); }

int runProgramToEnd(const std::string& program, const std::vector<std::string>& args,
                    std::string* output, const ProgramSession::Options& options,
                    std::chrono::milliseconds timeout) {
  ProgramSession session(program, args, options);
  session.closeInput();
  const int status = session.wait(timeout);
  if (output) *output = session.output();
  return status;
}

}  // namespace testing_support

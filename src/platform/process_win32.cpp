// Windows children: CreateProcessW with anonymous pipes, and a job object
// per child so that an abort ends everything the child started.
//
// A bare program name is looked up here rather than by CreateProcessW,
// which would try the current directory (the document's) second: a
// program planted beside the document must never be run instead of the
// installed one.

#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cmdsplit.h"
#include "platform/system.h"

namespace platform {

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
  return result;
}

void closeHandle(HANDLE& h) {
  if (h) {
    CloseHandle(h);
    h = nullptr;
  }
}

bool isFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring directoryOf(const std::wstring& path) {
  std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

bool isAbsoluteDirectory(const std::wstring& dir) {
  return (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) ||
         (dir.size() >= 2 && dir[0] == L'\\' && dir[1] == L'\\');
}

// The search of CreateProcessW without its second place, the current
// directory: the program's own directory, the system directories, then the
// absolute entries of PATH. ".exe" is appended to a name without an
// extension, as CreateProcessW does. Empty result: not found.
std::wstring findProgram(const std::wstring& name) {
  std::wstring file = name;
  if (file.find(L'.') == std::wstring::npos) file += L".exe";
  std::vector<std::wstring> dirs;
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) dirs.push_back(directoryOf(std::wstring(buffer, n)));
  n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) dirs.emplace_back(buffer, n);
  n = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) dirs.emplace_back(buffer, n);
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size > 0) {
    std::wstring path(size, L'\0');
    DWORD got = GetEnvironmentVariableW(L"PATH", path.data(), size);
    path.resize(got);
    std::size_t begin = 0;
    while (begin <= path.size()) {
      std::size_t end = path.find(L';', begin);
      if (end == std::wstring::npos) end = path.size();
      std::wstring dir = path.substr(begin, end - begin);
      begin = end + 1;
      if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
        dir = dir.substr(1, dir.size() - 2);
      if (isAbsoluteDirectory(dir)) dirs.push_back(dir);
    }
  }
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    std::wstring candidate = dir;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += file;
    if (isFile(candidate)) return candidate;
  }
  return std::wstring();
}

// The program's environment with the additions replacing equal names
// (names compare without regard to case), as a CREATE_UNICODE_ENVIRONMENT
// block.
std::vector<wchar_t> environmentBlock(const EnvironmentAdditions& additions) {
  std::vector<std::wstring> names;
  for (const auto& addition : additions) names.push_back(widen(addition.first));
  std::vector<wchar_t> block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
      std::wstring text(entry);
      // Entries such as "=C:=C:\dir" begin with "=": the name starts after it.
      std::size_t eq = text.find(L'=', 1);
      std::wstring name = text.substr(0, eq);
      bool replaced = false;
      for (const auto& n : names) {
        if (_wcsicmp(n.c_str(), name.c_str()) == 0) replaced = true;
      }
      if (!replaced) block.insert(block.end(), text.c_str(), text.c_str() + text.size() + 1);
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : additions) {
    std::wstring text = widen(name) + L"=" + widen(value);
    block.insert(block.end(), text.c_str(), text.c_str() + text.size() + 1);
  }
  block.push_back(L'\0');
  if (block.size() == 1) block.push_back(L'\0');
  return block;
}

void markNoCurrentDirectorySearch() {
  static std::once_flag once;
  // Also keeps children such as cmd.exe from taking programs from their
  // current directory.
  std::call_once(once, [] { SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1"); });
}

}  // namespace

// The same search as a child's start, so that what is found here is what
// would run.
bool programOnPath(const std::string& name) { return !findProgram(widen(name)).empty(); }

void usePidfdForTesting(bool) {}

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE stdinWrite = nullptr;
  bool noConsoleInterrupts = false;
  bool endWithProgram = false;
  HANDLE outputRead = nullptr;
  DWORD pid = 0;
  bool waited = false;
  DWORD exitCode = 0;
};

ChildProcess::ChildProcess() : impl_(new Impl) {}

ChildProcess::~ChildProcess() {
  if (impl_->process && !hasEnded()) terminateTree(1);
  closeHandle(impl_->process);
  closeHandle(impl_->job);
  closeHandle(impl_->stdinWrite);
  closeHandle(impl_->outputRead);
  delete impl_;
}

unsigned long ChildProcess::start(const std::string& commandLine,
                                  const std::string* workingDirectory, bool pipeOutput,
                                  const EnvironmentAdditions& environment) {
  if (impl_->process) return ERROR_BUSY;
  markNoCurrentDirectorySearch();
  std::vector<std::string> words = splitCommandLine(commandLine);
  if (words.empty()) return ERROR_FILE_NOT_FOUND;
  std::wstring program = widen(words[0]);
  std::wstring application;
  if (program.find_first_of(L"\\/:") == std::wstring::npos) {
    application = findProgram(program);
    if (application.empty()) return ERROR_FILE_NOT_FOUND;
  }
  std::wstring line = widen(commandLine);
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  std::wstring cwd = workingDirectory ? widen(*workingDirectory) : std::wstring();
  std::vector<wchar_t> env;
  DWORD flags = CREATE_SUSPENDED;
  if (impl_->noConsoleInterrupts) flags |= CREATE_NEW_PROCESS_GROUP;
  if (!environment.empty()) {
    env = environmentBlock(environment);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }

  HANDLE outRead = nullptr, outWrite = nullptr, errWrite = nullptr;
  HANDLE inRead = nullptr, inWrite = nullptr;
  auto fail = [&](DWORD code) {
    closeHandle(outRead);
    closeHandle(outWrite);
    closeHandle(errWrite);
    closeHandle(inRead);
    closeHandle(inWrite);
    closeHandle(impl_->stdinWrite);
    closeHandle(impl_->outputRead);
    SetLastError(code);
    return static_cast<unsigned long>(code);
  };

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(STARTUPINFOW);
  std::vector<char> attributeStorage;
  HANDLE inherited[3] = {};
  BOOL inherit = FALSE;
  if (pipeOutput) {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE self = GetCurrentProcess();
    if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return fail(GetLastError());
    if (!DuplicateHandle(self, outWrite, self, &errWrite, 0, TRUE, DUPLICATE_SAME_ACCESS))
      return fail(GetLastError());
    if (!CreatePipe(&inRead, &inWrite, &sa, 0)) return fail(GetLastError());
    if (!DuplicateHandle(self, outRead, self, &impl_->outputRead, 0, FALSE, DUPLICATE_SAME_ACCESS))
      return fail(GetLastError());
    if (!DuplicateHandle(self, inWrite, self, &impl_->stdinWrite, 0, FALSE, DUPLICATE_SAME_ACCESS))
      return fail(GetLastError());
    closeHandle(outRead);
    closeHandle(inWrite);
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    info.StartupInfo.wShowWindow = SW_HIDE;
    info.StartupInfo.hStdInput = inRead;
    info.StartupInfo.hStdOutput = outWrite;
    info.StartupInfo.hStdError = errWrite;
    inherit = TRUE;
    // Only these three handles go to the child, so that a child started at
    // the same moment by another thread does not keep this pipe open.
    inherited[0] = inRead;
    inherited[1] = outWrite;
    inherited[2] = errWrite;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributeStorage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    if (size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                    sizeof inherited, nullptr, nullptr)) {
        info.lpAttributeList = list;
        info.StartupInfo.cb = sizeof(STARTUPINFOEXW);
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      } else {
        DeleteProcThreadAttributeList(list);
      }
    }
  }

  PROCESS_INFORMATION pi{};
  BOOL created = CreateProcessW(application.empty() ? nullptr : application.c_str(),
                                writable.data(), nullptr, nullptr, inherit, flags,
                                env.empty() ? nullptr : env.data(),
                                workingDirectory ? cwd.c_str() : nullptr, &info.StartupInfo, &pi);
  DWORD createError = created ? 0 : GetLastError();
  if (info.lpAttributeList) DeleteProcThreadAttributeList(info.lpAttributeList);
  closeHandle(inRead);
  closeHandle(outWrite);
  closeHandle(errWrite);
  if (!created) return fail(createError);

  // A job per child: terminating it ends the whole tree. Should the
  // assignment fail (an outer job that forbids it), an abort still ends
  // the child itself.
  impl_->job = CreateJobObjectW(nullptr, nullptr);
  if (impl_->job && !AssignProcessToJobObject(impl_->job, pi.hProcess)) closeHandle(impl_->job);
  // The program holds the job's only handle: when it ends, killed or
  // crashed too, the job and the child in it end with it.
  if (impl_->job && impl_->endWithProgram) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(impl_->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  impl_->process = pi.hProcess;
  impl_->pid = pi.dwProcessId;
  return 0;
}

bool ChildProcess::started() const { return impl_->process != nullptr; }

unsigned long ChildProcess::processId() const { return impl_->pid; }

bool ChildProcess::hasEnded() {
  return impl_->process && WaitForSingleObject(impl_->process, 0) == WAIT_OBJECT_0;
}

int ChildProcess::wait() {
  if (!impl_->process) return -1;
  WaitForSingleObject(impl_->process, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(impl_->process, &code);
  impl_->exitCode = code;
  impl_->waited = true;
  return static_cast<int>(code);
}

unsigned long ChildProcess::endSignal() const {
  // A process that an unhandled exception ends has the exception's
  // NTSTATUS code, of error severity (0xC...), as its exit code; no
  // program ends itself with such a code.
  if (!impl_->waited || (impl_->exitCode & 0xF0000000u) != 0xC0000000u) return 0;
  return impl_->exitCode;
}

bool isCrashSignal(unsigned long signal) {
  // STATUS_CONTROL_C_EXIT: ended by Ctrl+C, not crashed.
  return signal != 0 && signal != 0xC000013Au;
}

std::string describeEndSignal(unsigned long signal) {
  struct Known {
    unsigned long code;
    const char* meaning;
  };
  static const Known known[] = {
      {0xC0000005u, "access violation"},
      {0xC000001Du, "illegal instruction"},
      {0xC0000094u, "integer division by zero"},
      {0xC0000096u, "privileged instruction"},
      {0xC00000FDu, "stack overflow"},
      {0xC000013Au, "interrupted by Ctrl+C"},
      {0xC0000374u, "heap corruption"},
      {0xC0000409u, "stack buffer overrun"},
  };
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", signal);
  std::string text = std::string("exception ") + hex;
  for (const Known& k : known) {
    if (k.code == signal) return text + " (" + k.meaning + ")";
  }
  return text;
}

void ChildProcess::terminateTree(unsigned exitCode) {
  if (!impl_->process) return;
  if (!impl_->job || !TerminateJobObject(impl_->job, exitCode))
    TerminateProcess(impl_->process, exitCode);
  WaitForSingleObject(impl_->process, INFINITE);
}

namespace {
PipeRead classifyFailure() {
  DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) return PipeRead::Closed;
  return PipeRead::Failed;
}
}  // namespace

PipeRead ChildProcess::readOutput(char* buffer, std::size_t size, std::size_t* bytesRead) {
  *bytesRead = 0;
  if (!impl_->outputRead) return PipeRead::Failed;
  DWORD available = 0;
  if (!PeekNamedPipe(impl_->outputRead, nullptr, 0, nullptr, &available, nullptr))
    return classifyFailure();
  if (available == 0) return PipeRead::Empty;
  DWORD want = available < size ? available : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(impl_->outputRead, buffer, want, &got, nullptr)) return classifyFailure();
  if (got == 0) return PipeRead::Closed;
  *bytesRead = got;
  return PipeRead::Data;
}

PipeWait ChildProcess::waitForOutput(Event& stop, int pollIntervalMs) {
  if (!impl_->process) return PipeWait::Failed;
  HANDLE handles[2] = {impl_->process, stop.nativeWaitHandle()};
  DWORD r = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(pollIntervalMs));
  if (r == WAIT_OBJECT_0) return PipeWait::ChildEnded;
  if (r == WAIT_OBJECT_0 + 1) return PipeWait::Stopped;
  if (r == WAIT_TIMEOUT) return PipeWait::Timeout;
  return PipeWait::Failed;
}

void ChildProcess::keepFromConsoleInterrupts() { impl_->noConsoleInterrupts = true; }

void ChildProcess::endWithProgram() { impl_->endWithProgram = true; }

bool ChildProcess::writeInput(const std::string& text) {
  if (!impl_->stdinWrite) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 16));
    if (!WriteFile(impl_->stdinWrite, text.data() + done, chunk, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

void ChildProcess::closeInput() { closeHandle(impl_->stdinWrite); }

NativeWaitHandle ChildProcess::nativeWaitHandle() const { return impl_->process; }

}  // namespace platform

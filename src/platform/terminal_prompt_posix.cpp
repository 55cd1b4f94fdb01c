// The line editor on POSIX, built on libedit's own interface (histedit.h).
//
// libedit is driven one key at a time (EL_UNBUFFERED): el_wgets() hands
// back after every editing command, and it gets its characters from
// readCharacter() below, which waits in poll() on standard input and on
// the editor's wake event without holding the console lock. So other
// threads write whenever the editor is waiting, Ctrl+C reaches the signal
// thread as usual (the terminal keeps ISIG), and the end of the input is
// seen here rather than inside the library.
//
// Every call into libedit is made on the reading thread with the console
// lock held. Other threads never touch libedit: when one takes the lock
// while the prompt is on the screen it only writes the erase sequence
// computed beforehand, and when it lets go it sets the wake event, so the
// reading thread draws the prompt again.
//
// libedit's readline emulation is not used: it writes only to a FILE that
// is a terminal itself, and libedit writes an escape inside a prompt only
// together with the visible character after it, so a prompt cannot end in
// "back to the normal colour". Here each prompt character carries the
// dark cyan code, and the output filter adds the normal colour after each
// such character, so whatever libedit draws after the prompt, typed text
// included, is in the terminal's normal colour.

#include "platform/terminal_prompt.h"

#include <fcntl.h>
#include <histedit.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/event.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "platform/terminal_posix_internal.h"

namespace platform {
namespace {

using terminal_internal::Column;

// The mode the terminal had before the editor made it raw, for a process
// that a signal ends in the middle of a line. Plain data and atomics, so
// that the signal thread can read them while the process goes down.
struct ExitRestore {
  std::atomic<bool> raw{false};
  termios mode{};
};
constinit ExitRestore exitRestore;

// What the signal thread needs when the user stops the program (Ctrl+Z)
// while a line is being edited, and when it is continued: the console
// lock, whose observer takes the prompt off the screen and has it drawn
// again, and the editor's own terminal mode.
struct StopState {
  std::mutex mutex;
  // Set while a line is read.
  ConsoleLock* console = nullptr;
  termios editorMode{};
  bool haveEditorMode = false;
  // The terminal has its own mode back for a stop, and the editor's is
  // still to be put on it again.
  bool stopped = false;
  // The signal thread holds the console lock from the stop on.
  bool holdingConsole = false;
};
StopState stopState;

// Set while this thread takes or lets go of the console lock for the
// editor itself, so that the observer does not treat the editor's own
// stretches as somebody else's output.
thread_local bool editorLocking = false;

class EditorLock {
public:
  explicit EditorLock(ConsoleLock& lock) : lock_(lock) { take(); }
  ~EditorLock() { release(); }
  EditorLock(const EditorLock&) = delete;
  EditorLock& operator=(const EditorLock&) = delete;
  void take() {
    editorLocking = true;
    lock_.lock();
    editorLocking = false;
  }
  void release() {
    editorLocking = true;
    lock_.unlock();
    editorLocking = false;
  }

private:
  ConsoleLock& lock_;
};

std::string toUtf8(const wchar_t* text, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<uint32_t>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring fromUtf8(const std::string& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    bool valid = true;
    for (int k = 1; k <= extra; ++k) {
      auto n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (n & 0x3F);
    }
    if (!valid) {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

/// Bytes in the UTF-8 sequence that starts with lead (1 for a stray byte).
int sequenceLength(unsigned char lead) {
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

/// Columns libedit gives a character on the screen.
int displayWidth(wchar_t c) {
  if (c < 0x20 || c == 0x7F) return 2;  // shown as ^X
  if (c < 0x7F) return 1;
  if (iswprint(static_cast<wint_t>(c))) return std::max(0, ::wcwidth(c));
  return 8;  // shown as an escaped code
}

int terminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

/// The row (counted from the prompt's first) on which libedit has the
/// cursor after drawing [begin, end) behind `column` columns of prompt: it
/// moves on to the next row as soon as one is full.
int rowAfter(const wchar_t* begin, const wchar_t* end, int column, int columns) {
  int rows = 0;
  for (const wchar_t* p = begin; p < end; ++p) {
    if (*p == L'\n') {
      ++rows;
      column = 0;
      continue;
    }
    const int width = displayWidth(*p);
    if (column + width > columns) {
      ++rows;
      column = 0;
    }
    column += width;
  }
  return column >= columns ? rows + 1 : rows;
}

/// Adds the normal colour after every character that follows the prompt's
/// colour code. Keeps its place across writes, since stdio may cut the
/// editor's output anywhere.
class PromptColourFilter {
public:
  PromptColourFilter() : marker_(terminal_internal::foregroundCode(3)), reset_(terminal_internal::foregroundCode(7)) {}

  std::string apply(const char* data, std::size_t size) {
    std::string out;
    out.reserve(size + 32);
    for (std::size_t i = 0; i < size; ++i) {
      const auto c = static_cast<unsigned char>(data[i]);
      out += static_cast<char>(c);
      if (left_ > 0) {
        if (--left_ == 0) out += reset_;
        continue;
      }
      if (afterMarker_) {
        afterMarker_ = false;
        left_ = sequenceLength(c) - 1;
        if (left_ == 0) out += reset_;
        continue;
      }
      if (c == static_cast<unsigned char>(marker_[matched_])) {
        if (++matched_ == marker_.size()) {
          matched_ = 0;
          afterMarker_ = true;
        }
      } else {
        matched_ = c == static_cast<unsigned char>(marker_[0]) ? 1 : 0;
      }
    }
    return out;
  }

private:
  const std::string marker_;
  const std::string reset_;
  std::size_t matched_ = 0;
  bool afterMarker_ = false;
  int left_ = 0;
};

struct EditLineDeleter {
  void operator()(EditLine* el) const { el_end(el); }
};
struct HistoryDeleter {
  void operator()(HistoryW* h) const { history_wend(h); }
};
struct FileDeleter {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct LocaleDeleter {
  void operator()(locale_t l) const { ::freelocale(l); }
};

bool makeDirectories(const std::string& directory) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = directory.find('/', pos + 1);
    partial = directory.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

struct TerminalPrompt::Impl final : ConsoleLock::Observer {
  Impl(ConsoleLock& consoleLock, std::string history, Completer complete)
      : lock(consoleLock), historyFile(std::move(history)), completer(std::move(complete)) {}

  void open();
  bool readLine(const PromptText& prompt, std::string& line);

  // libedit's callbacks.
  static wchar_t* promptCallback(EditLine* el);
  static int readCallback(EditLine* el, wchar_t* c);
  static unsigned char completeCallback(EditLine* el, int key);
  static ssize_t writeCallback(void* cookie, const char* data, std::size_t size);

  static Impl& of(EditLine* el) {
    void* data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    return *static_cast<Impl*>(data);
  }

  int readCharacter(wchar_t* c);
  bool takeCharacter(wchar_t* c);
  void setPrompt();
  void startOnFreshLine();
  void redraw();
  void computeErase();
  unsigned char complete();
  void listCandidates(const std::vector<std::string>& candidates);
  void remember(const std::string& line);

  // ConsoleLock::Observer, called by other threads with the lock held.
  void consoleTaken() override;
  void consoleReleased() override;

  ConsoleLock& lock;
  const std::string historyFile;
  const Completer completer;

  std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter> locale;
  locale_t previousLocale = nullptr;
  std::unique_ptr<FILE, FileDeleter> output;
  std::unique_ptr<HistoryW, HistoryDeleter> history;
  std::unique_ptr<EditLine, EditLineDeleter> editor;
  Event wake{Event::Reset::Manual};
  PromptColourFilter colourFilter;

  // The reading thread's own.
  EditorLock* held = nullptr;
  const PromptText* promptSource = nullptr;
  std::wstring promptCells;
  std::size_t promptWidth = 0;
  std::string inputBytes;
  bool ended = false;
  std::wstring listedLine;
  std::size_t listedCursor = std::string::npos;

  // Only touched with the console lock held.
  bool active = false;
  bool visible = false;
  std::string erase;
};

void TerminalPrompt::Impl::open() {
  // libedit draws and measures characters by the thread's locale; the
  // program's text is UTF-8 throughout, whatever the environment says.
  // Only this thread's locale changes.
  locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) utf8 = ::newlocale(LC_CTYPE_MASK, "", nullptr);
  if (utf8 != nullptr) {
    locale.reset(utf8);
    previousLocale = ::uselocale(utf8);
  }

  cookie_io_functions_t functions{};
  functions.write = &Impl::writeCallback;
  output.reset(::fopencookie(this, "w", functions));
  if (output) std::setvbuf(output.get(), nullptr, _IOFBF, 8192);

  history.reset(history_winit());
  HistEventW event;
  history_w(history.get(), &event, H_SETSIZE, kHistorySize);
  history_w(history.get(), &event, H_SETUNIQUE, 1);
  if (!historyFile.empty()) history_w(history.get(), &event, H_LOAD, historyFile.c_str());

  editor.reset(el_init_fd("proofkiln", stdin, output ? output.get() : stdout, stderr, STDIN_FILENO,
                          STDOUT_FILENO, STDERR_FILENO));
  EditLine* el = editor.get();
  el_set(el, EL_CLIENTDATA, this);
  el_set(el, EL_EDITOR, "emacs");
  // Signals stay with the program's own signal thread.
  el_set(el, EL_SIGNAL, 0);
  el_wset(el, EL_PROMPT_ESC, &Impl::promptCallback, L'\1');
  el_wset(el, EL_GETCFN, &Impl::readCallback);
  el_wset(el, EL_HIST, history_w, history.get());
  // Wide names: libedit keeps them as given, while the narrow call copies
  // them and never frees the copies.
  el_wset(el, EL_ADDFN, L"pk-complete", L"complete the word before the cursor", &Impl::completeCallback);
  el_set(el, EL_BIND, "^I", "pk-complete", nullptr);
  // What a readline user expects on top of libedit's emacs keys (which
  // already have Ctrl+R searching back and Ctrl+W deleting a word).
  for (const char* home : {"\\e[1~", "\\e[7~", "\\e[H", "\\eOH"}) el_set(el, EL_BIND, home, "ed-move-to-beg", nullptr);
  for (const char* end : {"\\e[4~", "\\e[8~", "\\e[F", "\\eOF"}) el_set(el, EL_BIND, end, "ed-move-to-end", nullptr);
  el_set(el, EL_BIND, "\\e[3~", "ed-delete-next-char", nullptr);
  for (const char* right : {"\\e[1;5C", "\\e[5C", "\\e[1;3C", "\\e\\e[C"}) el_set(el, EL_BIND, right, "em-next-word", nullptr);
  for (const char* left : {"\\e[1;5D", "\\e[5D", "\\e[1;3D", "\\e\\e[D"}) el_set(el, EL_BIND, left, "ed-prev-word", nullptr);
  // The user's own ~/.editrc has the last word.
  el_source(el, nullptr);
}

void TerminalPrompt::Impl::setPrompt() {
  const std::wstring text = fromUtf8(promptSource ? (*promptSource)() : std::string());
  promptCells.clear();
  promptWidth = 0;
  const bool colour = terminal_internal::colourOn();
  const std::wstring code = fromUtf8(terminal_internal::foregroundCode(3));
  for (wchar_t c : text) {
    if (colour) {
      // One colour code for each character, which the output filter
      // closes again: libedit may redraw any part of the prompt.
      promptCells += L'\1';
      promptCells += code;
      promptCells += L'\1';
    }
    promptCells += c;
    promptWidth += static_cast<std::size_t>(displayWidth(c));
  }
}

wchar_t* TerminalPrompt::Impl::promptCallback(EditLine* el) { return of(el).promptCells.data(); }

ssize_t TerminalPrompt::Impl::writeCallback(void* cookie, const char* data, std::size_t size) {
  Impl& self = *static_cast<Impl*>(cookie);
  terminal_internal::writeToTerminal(self.colourFilter.apply(data, size));
  return static_cast<ssize_t>(size);
}

int TerminalPrompt::Impl::readCallback(EditLine* el, wchar_t* c) { return of(el).readCharacter(c); }

bool TerminalPrompt::Impl::takeCharacter(wchar_t* c) {
  if (inputBytes.empty()) return false;
  const std::size_t length = static_cast<std::size_t>(sequenceLength(static_cast<unsigned char>(inputBytes[0])));
  if (inputBytes.size() < length) return false;
  const std::wstring decoded = fromUtf8(inputBytes.substr(0, length));
  *c = decoded.empty() ? L'\uFFFD' : decoded[0];
  if (decoded.size() > 1) {
    // A broken sequence: take its first byte alone.
    inputBytes.erase(0, 1);
  } else {
    inputBytes.erase(0, length);
  }
  return true;
}

int TerminalPrompt::Impl::readCharacter(wchar_t* c) {
  for (;;) {
    if (takeCharacter(c)) return 1;
    if (ended) return 0;
    if (!visible) redraw();
    computeErase();
    std::fflush(output.get());

    // Wait with the console free, so that others can write meanwhile.
    held->release();
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake.nativeWaitHandle(), POLLIN, 0}};
    int ready;
    do {
      ready = ::poll(fds, 2, -1);
    } while (ready < 0 && errno == EINTR);
    held->take();

    if (ready < 0) {
      ended = true;
      continue;
    }
    if (fds[1].revents != 0) wake.reset();
    if (fds[0].revents != 0) {
      char buffer[256];
      ssize_t n;
      do {
        n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      } while (n < 0 && errno == EINTR);
      if (n > 0) {
        inputBytes.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        // The terminal has gone (its other side closed) or cannot be
        // read any more: the input has ended.
        ended = true;
      }
    }
  }
}

void TerminalPrompt::Impl::startOnFreshLine() {
  // What others wrote must be out before the prompt, which goes its own way.
  std::fflush(stdout);
  std::fflush(stderr);
  switch (terminal_internal::outputColumn()) {
    case Column::LineStart:
      break;
    case Column::MidLine:
      std::fputs("\n", output.get());
      break;
    case Column::Unknown: {
      // Somebody else's output: a line full of blanks either ends where
      // it began (the cursor was at the start of a line, and the terminal
      // waits with the wrap) or wraps onto a new line; the carriage return
      // and the erase then leave the cursor at the start of a clean line.
      std::string fill(static_cast<std::size_t>(terminalColumns()), ' ');
      fill += "\r\x1b[K";
      std::fputs(fill.c_str(), output.get());
      break;
    }
  }
  terminal_internal::setOutputColumn(Column::MidLine);
}

void TerminalPrompt::Impl::redraw() {
  startOnFreshLine();
  setPrompt();
  el_resize(editor.get());
  el_set(editor.get(), EL_REFRESH);
  visible = true;
}

void TerminalPrompt::Impl::computeErase() {
  // Rows from the prompt's first row down to the cursor, as libedit lays
  // them out: it moves to the next row as soon as one is full.
  const LineInfoW* info = el_wline(editor.get());
  const int rows = rowAfter(info->buffer, info->cursor, static_cast<int>(promptWidth), terminalColumns());
  erase = "\r";
  if (rows > 0) erase += "\x1b[" + std::to_string(rows) + "A";
  erase += "\x1b[J";
}

void TerminalPrompt::Impl::consoleTaken() {
  if (editorLocking || !visible) return;
  std::fflush(stdout);
  terminal_internal::writeToTerminal(erase);
  terminal_internal::setOutputColumn(Column::LineStart);
  visible = false;
}

void TerminalPrompt::Impl::consoleReleased() {
  if (editorLocking) return;
  std::fflush(stdout);
  std::fflush(stderr);
  if (active && !visible) wake.set();
}

void TerminalPrompt::Impl::remember(const std::string& line) {
  // Empty lines and lines that begin with a blank do nothing at the
  // prompt; they are not worth recalling.
  if (line.empty() || line[0] == ' ' || line[0] == '\t') return;
  HistEventW event;
  history_w(history.get(), &event, H_ENTER, fromUtf8(line).c_str());
  if (historyFile.empty()) return;
  const std::size_t slash = historyFile.rfind('/');
  if (slash != std::string::npos && slash > 0) makeDirectories(historyFile.substr(0, slash));
  // Written whole beside the file and then renamed over it, so that a
  // run that ends meanwhile never leaves half a history behind.
  const std::string temporary = historyFile + ".new" + std::to_string(::getpid());
  if (history_w(history.get(), &event, H_SAVE, temporary.c_str()) >= 0) {
    ::chmod(temporary.c_str(), 0600);
    if (::rename(temporary.c_str(), historyFile.c_str()) != 0) ::unlink(temporary.c_str());
  } else {
    ::unlink(temporary.c_str());
  }
}

unsigned char TerminalPrompt::Impl::completeCallback(EditLine* el, int) { return of(el).complete(); }

unsigned char TerminalPrompt::Impl::complete() {
  if (!completer) return CC_ERROR;
  const LineInfoW* info = el_wline(editor.get());
  const std::wstring line(info->buffer, info->lastchar);
  const std::size_t cursor = static_cast<std::size_t>(info->cursor - info->buffer);
  const std::string before = toUtf8(info->buffer, cursor);
  const Completion found = completer(before);
  if (found.candidates.empty() || found.from > before.size()) {
    listedCursor = std::string::npos;
    return CC_ERROR;
  }

  std::string common = found.candidates.front();
  for (const std::string& candidate : found.candidates) {
    std::size_t n = 0;
    while (n < common.size() && n < candidate.size() && common[n] == candidate[n]) ++n;
    common.resize(n);
  }
  // Never end inside a UTF-8 sequence.
  while (!common.empty() && (static_cast<unsigned char>(common.back()) & 0xC0) == 0x80) common.pop_back();
  if (!common.empty() && static_cast<unsigned char>(common.back()) >= 0xC0) common.pop_back();

  const std::string word = before.substr(found.from);
  std::string replacement = common;
  const bool single = found.candidates.size() == 1;
  if (single && !common.empty() && common.back() != '=' && common.back() != '/') replacement += ' ';

  if (replacement != word && (single || common.size() > word.size())) {
    el_deletestr(editor.get(), static_cast<int>(fromUtf8(word).size()));
    el_winsertstr(editor.get(), fromUtf8(replacement).c_str());
    listedCursor = std::string::npos;
    return CC_REFRESH;
  }
  // Nothing to add: the first Tab beeps, a second one on the same line
  // lists what would fit.
  if (listedCursor == cursor && listedLine == line) {
    listCandidates(found.candidates);
    listedCursor = std::string::npos;
    return CC_REDISPLAY;
  }
  listedLine = line;
  listedCursor = cursor;
  return CC_ERROR;
}

void TerminalPrompt::Impl::listCandidates(const std::vector<std::string>& candidates) {
  std::size_t widest = 0;
  for (const std::string& c : candidates) widest = std::max(widest, fromUtf8(c).size());
  const std::size_t columns = static_cast<std::size_t>(terminalColumns());
  const std::size_t cell = widest + 2;
  const std::size_t perRow = std::max<std::size_t>(1, columns / cell);
  std::string text = "\n";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    text += candidates[i];
    const bool rowEnd = (i + 1) % perRow == 0 || i + 1 == candidates.size();
    if (rowEnd) {
      text += '\n';
    } else {
      text.append(cell - fromUtf8(candidates[i]).size(), ' ');
    }
  }
  // libedit has the cursor somewhere in the line: the list goes below all
  // of it.
  const LineInfoW* info = el_wline(editor.get());
  const int width = static_cast<int>(promptWidth);
  const int below = rowAfter(info->buffer, info->lastchar, width, static_cast<int>(columns)) -
                    rowAfter(info->buffer, info->cursor, width, static_cast<int>(columns));
  if (below > 0) std::fputs(("\x1b[" + std::to_string(below) + "B").c_str(), output.get());
  std::fputs(text.c_str(), output.get());
}

bool TerminalPrompt::Impl::readLine(const PromptText& prompt, std::string& line) {
  EditorLock console(lock);  // waits for a child run that holds the console
  held = &console;
  promptSource = &prompt;
  lock.setObserver(this);
  active = true;
  ended = false;

  startOnFreshLine();
  setPrompt();
  el_resize(editor.get());
  {
    // A stop asked for meanwhile waits until the modes are known.
    std::lock_guard<std::mutex> stopGuard(stopState.mutex);
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) == 0) {
      exitRestore.mode = mode;
      exitRestore.raw.store(true);
    }
    // Raw mode, and the prompt drawn.
    el_set(editor.get(), EL_UNBUFFERED, 1);
    stopState.haveEditorMode = ::tcgetattr(STDIN_FILENO, &stopState.editorMode) == 0;
    stopState.console = &lock;
    stopState.stopped = false;
  }
  std::fflush(output.get());
  visible = true;

  bool gotLine = false;
  while (!gotLine && !ended) {
    int count = 0;
    const wchar_t* text = el_wgets(editor.get(), &count);
    if (ended) break;
    if (text == nullptr || count <= 0) continue;
    if (text[count - 1] == L'\n') {
      line = toUtf8(text, static_cast<std::size_t>(count - 1));
      gotLine = true;
    } else if (count == 1 && text[0] == 0x04) {
      // Ctrl+D on an empty line.
      ended = true;
    }
  }

  {
    // Back to the terminal's own mode; the line editor's part is done.
    std::lock_guard<std::mutex> stopGuard(stopState.mutex);
    stopState.console = nullptr;
    stopState.stopped = false;
    el_set(editor.get(), EL_UNBUFFERED, 0);
    exitRestore.raw.store(false);
  }
  std::fflush(output.get());
  terminal_internal::setOutputColumn(gotLine ? Column::LineStart : Column::MidLine);
  active = false;
  visible = false;
  lock.setObserver(nullptr);
  promptSource = nullptr;
  held = nullptr;
  if (gotLine) remember(line);
  return gotLine;
}

bool TerminalPrompt::available() {
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

std::string TerminalPrompt::defaultHistoryFile(const std::string& program) {
  const std::string directory = userStateDirectory(program);
  return directory.empty() ? directory : directory + "/history";
}

TerminalPrompt::TerminalPrompt(ConsoleLock& lock, std::string historyFile, Completer completer)
    : impl_(std::make_unique<Impl>(lock, std::move(historyFile), std::move(completer))) {
  impl_->open();
}

TerminalPrompt::~TerminalPrompt() {
  // The editor before the stream it writes to; then the thread's locale.
  impl_->editor.reset();
  impl_->history.reset();
  impl_->output.reset();
  if (impl_->locale) ::uselocale(impl_->previousLocale);
}

bool TerminalPrompt::readLine(const PromptText& prompt, std::string& line) {
  return impl_->readLine(prompt, line);
}

namespace terminal_internal {

void suspendEditorForStop() {
  std::lock_guard<std::mutex> guard(stopState.mutex);
  if (stopState.console == nullptr || stopState.stopped) return;
  // Taken, the lock has the prompt taken off the screen, and nothing is
  // drawn until it is let go after the stop. Held by another thread (a
  // child's output, the editor at work), the prompt is not drawn either.
  stopState.holdingConsole = stopState.console->try_lock();
  if (exitRestore.raw.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &exitRestore.mode);
  stopState.stopped = true;
}

void resumeEditorAfterStop() {
  std::lock_guard<std::mutex> guard(stopState.mutex);
  if (!stopState.stopped) return;
  if (stopState.console == nullptr) {
    stopState.stopped = false;
    return;
  }
  // Continued in the background ("bg"), the program must leave the
  // terminal to the shell; reading from it stops the program again, and
  // the "fg" that continues it then comes back here.
  const bool foreground = ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  if (foreground) {
    if (stopState.haveEditorMode) ::tcsetattr(STDIN_FILENO, TCSANOW, &stopState.editorMode);
    stopState.stopped = false;
  }
  if (!stopState.holdingConsole && foreground) stopState.holdingConsole = stopState.console->try_lock();
  if (stopState.holdingConsole) {
    // The shell wrote meanwhile: the prompt is drawn anew on a line of its
    // own once the lock is let go.
    setOutputColumn(Column::Unknown);
    stopState.holdingConsole = false;
    stopState.console->unlock();
  }
}

bool restoreEditorModeForExit() {
  if (!exitRestore.raw.load()) return false;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &exitRestore.mode);
  return true;
}

}  // namespace terminal_internal

}  // namespace platform

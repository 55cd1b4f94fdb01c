/*
 * Gives tests scratch directories, whole-file reads and writes, helper program paths, a private
 * settings environment and a capture of std::cout. TempDir ties a directory's life to an object.
 * CaptureOutput is itself the buffer installed in std::cout: raw bytes gather in a string under
 * its mutex, and escapes are removed only on reading, so a sequence split over several writes is
 * still recognised whole.
 */
#include "testsupport/support.h"

#include "console/colours.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  // create_directory returns false when the name is already taken, so a clash just leads to the
  // next name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "pk-test-" << std::hex << rd() << "-" << counter++;
    fs::path candidate = base / name.str();
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      // Symbolic links are resolved, so path() matches what a child started there reports as its
      // current directory.
      path_ = fs::canonical(candidate).string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back permissions that a test may have taken away, so that the
  // removal does not stop half-way.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Done before increment, which is what opens a subdirectory, so one that lost its permissions
    // can still be entered.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

void writeFile(const std::string& path, const std::string& contents) {
  fs::path p(path);
  if (p.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
  }
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string testProgram(const std::string& name) {
#ifdef _WIN32
  return std::string(PK_TESTBIN_DIR) + "/pk_" + name + ".exe";
#else
  return std::string(PK_TESTBIN_DIR) + "/pk_" + name;
#endif
}

std::map<std::string, std::string> withTestUserDirectories(
    std::map<std::string, std::string> environment, const std::vector<std::string>& unset) {
#ifdef _WIN32
  const std::string base = (fs::temp_directory_path() / "pk-test-user").string();
  const char* const names[][2] = {{"APPDATA", "\\config"}, {"LOCALAPPDATA", "\\state"}};
#else
  const std::string base = std::string(PK_TESTBIN_DIR) + "/user";
  const char* const names[][2] = {{"XDG_CONFIG_HOME", "/config"}, {"XDG_STATE_HOME", "/state"}};
#endif
  for (const auto& [name, below] : names) {
    bool given = environment.count(name) > 0;
    // An unset name counts as given: with XDG_STATE_HOME in unset, only XDG_CONFIG_HOME gets a
    // default.
    for (const std::string& u : unset) given = given || u == name;
    if (!given) environment[name] = base + below;
  }
  return environment;
}

// old_ is declared last, so the mutex and the string exist before std::cout can write here.
CaptureOutput::CaptureOutput() : old_(std::cout.rdbuf(this)) {}

CaptureOutput::~CaptureOutput() {
  ConsoleGuard guard(consoleLock());
  std::cout.rdbuf(old_);
}

std::string CaptureOutput::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stripEscapes(text_);
}

// No put area is set up, so single characters arrive here one by one.
CaptureOutput::int_type CaptureOutput::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.push_back(traits_type::to_char_type(c));
  }
  return traits_type::not_eof(c);
}

std::streamsize CaptureOutput::xsputn(const char* s, std::streamsize n) {
  std::lock_guard<std::mutex> lock(mutex_);
  text_.append(s, static_cast<std::size_t>(n));
  return n;
}

std::string stripEscapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      // Starts after the bracket, since '[' (0x5b) lies in the final-byte range itself and would
      // end the scan at once. In "\x1b[31mred" the scan stops on 'm', the for loop steps past it,
      // and "red" remains.
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
    } else if (i + 1 < text.size() && text[i + 1] == ']') {
      i += 2;
      while (i < text.size() && text[i] != '\x07' &&
             !(text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\'))
        ++i;
      // A title ends with BEL or with ESC and a backslash; for the latter this moves onto the
      // backslash, which the for loop then skips.
      if (i < text.size() && text[i] == '\x1b') ++i;
    }
  }
  return out;
}

}  // namespace testing_support

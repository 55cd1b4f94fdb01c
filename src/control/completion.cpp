#include "control/completion.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "cmdline/command_id.h"
#include "control/commands.h"
#include "platform/dirsearch.h"

namespace {

/// The setters whose value is one of a few words, with those words. The
/// engine's is open, but these are the LaTeX engines the program knows.
const std::map<std::string, std::vector<std::string>>& setterValues() {
  static const std::map<std::string, std::vector<std::string>> values = {
      {"afterjob", {"custom", "dvipng", "dvips", "dvipspdf", "rest"}},
      {"autodep", {"no", "yes"}},
      {"filter", {"err", "err+warn", "highlight", "raw", "warn"}},
      {"gsview", {"no", "yes"}},
      {"ini", {"latex", "lualatex", "pdflatex", "xelatex"}},
      {"poll", {"auto", "no", "yes"}},
      {"preamble", {"no", "yes"}},
      {"settle", {"no", "yes"}},
      {"standby", {"no", "yes"}},
      {"synctex", {"no", "yes"}},
      {"watch", {"no", "yes"}},
  };
  return values;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> commandNames(const std::string& word) {
  std::vector<std::string> names;
  for (const OptionRow* row = interactiveCommands; row->text != nullptr; ++row) {
    // Every text begins with the "-" that the prompt puts in front.
    std::string name = row->text + 1;
    if (row->argType == ArgCombined) name += '=';
    if (startsWith(name, word)) names.push_back(name);
  }
  return names;
}

/// Folders (with "/") and, unless foldersOnly, .tex files whose path
/// begins with typed.
std::vector<std::string> pathNames(const std::string& typed, bool foldersOnly) {
  const std::size_t slash = typed.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
  const std::string start = typed.substr(folder.size());
  std::vector<std::string> names;
  platform::DirectorySearch search(folder + "*");
  platform::DirectoryMatch match;
  while (search.next(match)) {
    if (match.name == "." || match.name == "..") continue;
    // Hidden names only when asked for.
    if (match.name[0] == '.' && (start.empty() || start[0] != '.')) continue;
    if (!startsWith(match.name, start)) continue;
    if (match.isDirectory) {
      names.push_back(folder + match.name + "/");
    } else if (!foldersOnly && match.name.size() > 4 &&
               match.name.compare(match.name.size() - 4, 4, ".tex") == 0) {
      names.push_back(folder + match.name);
    }
  }
  return names;
}

/// A path as a word of the line: in double quotes when it holds a blank
/// or the user opened a quote; a folder's quote stays open, so that Tab
/// can go on into it.
std::string asWord(const std::string& path, bool quoted) {
  const bool blank = path.find_first_of(" \t") != std::string::npos;
  if (!quoted && !blank) return path;
  const bool folder = !path.empty() && path.back() == '/';
  return "\"" + path + (folder ? "" : "\"");
}

}  // namespace

platform::Completion completePromptLine(const std::string& before) {
  platform::Completion result;
  // The word under the cursor begins after the last blank, unless a double
  // quote is open: then it begins at that quote.
  const std::size_t quotes = static_cast<std::size_t>(std::count(before.begin(), before.end(), '"'));
  if (quotes % 2 == 1) {
    result.from = before.rfind('"');
  } else {
    const std::size_t blank = before.find_last_of(" \t");
    result.from = blank == std::string::npos ? 0 : blank + 1;
  }
  const std::string word = before.substr(result.from);
  const std::string ahead = before.substr(0, result.from);
  const bool firstWord = std::all_of(ahead.begin(), ahead.end(), isBlank);

  std::vector<std::string>& out = result.candidates;
  if (firstWord) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
      out = commandNames(word);
    } else {
      const std::string name = word.substr(0, equals);
      const std::string value = word.substr(equals + 1);
      const auto fixed = setterValues().find(name);
      if (fixed != setterValues().end()) {
        for (const std::string& v : fixed->second) {
          if (startsWith(v, value)) out.push_back(name + "=" + v);
        }
      } else if (name == "aux-directory") {
        for (const std::string& folder : pathNames(value, true)) out.push_back(name + "=" + folder);
      }
    }
  } else {
    // The command word decides: only load and spawn take files.
    const std::size_t first = ahead.find_first_not_of(" \t");
    const std::string command = ahead.substr(first, ahead.find_first_of(" \t", first) - first);
    if (command == "l" || command == "load" || command == "s" || command == "spawn") {
      const bool quoted = !word.empty() && word[0] == '"';
      for (const std::string& path : pathNames(quoted ? word.substr(1) : word, false)) {
        out.push_back(asWord(path, quoted));
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return result;
}

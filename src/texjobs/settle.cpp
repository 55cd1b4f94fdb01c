#include "texjobs/settle.h"

#include <fstream>
#include <map>
#include <sstream>

#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/paths.h"

namespace {

/// A file of the document in its auxiliary directory. auxPath already ends
/// with a separator when there is no auxiliary directory.
std::string auxFile(const Settings& s, const std::string& name) {
  std::string dir = auxPath(s);
  if (!dir.empty() && !platform::isPathSeparator(dir.back())) dir += platform::kPathSeparator;
  return dir + name;
}

/// The files of the document that the next compilation reads back. beamer
/// reads its navigation files back like the table of contents.
struct ReadBackKind {
  const char* suffix;
  const char* reason;
};
constexpr ReadBackKind kReadBackKinds[] = {
    {".aux", "cross-references changed"},  {".toc", "table of contents changed"},
    {".lof", "list of figures changed"},   {".lot", "list of tables changed"},
    {".out", "PDF bookmarks changed"},     {".nav", "navigation changed"},
    {".snm", "navigation changed"},
};
constexpr const char* kChapterReason = "cross-references changed";

/// Calls line(text) for each line of text, without its line end.
template <typename F>
void forEachLine(std::string_view text, F line) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    line(l);
    pos = end + 1;
  }
}

/// The argument of a line "\command{argument}" (up to its last brace).
std::optional<std::string> argumentOf(std::string_view line, std::string_view command) {
  if (!line.starts_with(command)) return std::nullopt;
  line.remove_prefix(command.size());
  const std::size_t close = line.rfind('}');
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(0, close));
}

/// A name TeX or a tool was given, as a full path: absolute names stay,
/// relative ones lie under base.
std::string underDirectory(const std::string& base, const std::string& name) {
  if (!platform::isRelativePath(name)) return name;
  std::string dir = base;
  if (!dir.empty() && !platform::isPathSeparator(dir.back())) dir += platform::kPathSeparator;
  return dir + name;
}

std::vector<std::string> splitNames(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  std::string name;
  while (std::getline(in, name, ',')) {
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

/// A database or style as the tool finds it: beside the document first,
/// then in the auxiliary directory (where biblatex writes NAME-blx.bib).
/// Empty when it is in neither: then it comes from the TeX distribution,
/// or is missing, and the tool says so.
std::string findSource(const Settings& s, const std::string& name) {
  if (name.find("://") != std::string::npos) return {};  // biber reads URLs itself
  for (const std::string& base : {s.documentDirectory, auxPath(s)}) {
    const std::string path = underDirectory(base, name);
    if (platform::isRegularFile(path)) return path;
  }
  return {};
}

/// What the bibliography tool reads.
struct BibliographyInputs {
  SettleTool tool = SettleTool::Bibtex;
  /// The .aux lines bibtex reads, in its order, or the .bcf's text.
  std::string control;
  /// The databases and the style, as named, and where they were found.
  std::vector<std::pair<std::string, std::string>> sources;
};

/// Appends the lines bibtex reads from an .aux text, following \@input
/// into the chapters' .aux files as bibtex does.
void collectBibtexLines(std::string_view text, const std::map<std::string, std::string>& chapters,
                        int depth, std::string& lines, std::vector<std::string>& databases,
                        std::vector<std::string>& styles) {
  forEachLine(text, [&](std::string_view line) {
    if (auto name = argumentOf(line, "\\@input{")) {
      auto chapter = chapters.find(*name);
      if (chapter != chapters.end() && depth < 4)
        collectBibtexLines(chapter->second, chapters, depth + 1, lines, databases, styles);
      return;
    }
    if (auto list = argumentOf(line, "\\bibdata{")) {
      for (std::string& name : splitNames(*list)) databases.push_back(std::move(name));
    } else if (auto style = argumentOf(line, "\\bibstyle{")) {
      styles.push_back(*style);
    } else if (!line.starts_with("\\citation{")) {
      return;
    }
    lines.append(line);
    lines.push_back('\n');
  });
}

/// The datasources a .bcf names: <bcf:datasource ...>NAME</bcf:datasource>.
std::vector<std::string> bcfDatasources(std::string_view bcf) {
  std::vector<std::string> names;
  constexpr std::string_view open = "<bcf:datasource";
  constexpr std::string_view close = "</bcf:datasource>";
  std::size_t pos = 0;
  while ((pos = bcf.find(open, pos)) != std::string_view::npos) {
    const std::size_t start = bcf.find('>', pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = bcf.find(close, start);
    if (end == std::string_view::npos) break;
    names.emplace_back(bcf.substr(start + 1, end - start - 1));
    pos = end + close.size();
  }
  return names;
}

std::optional<BibliographyInputs> bibliographyInputs(const Settings& s, const ReadBackFiles& files) {
  if (files.files.empty()) return std::nullopt;
  const std::string& aux = files.files.front().contents;
  std::map<std::string, std::string> chapters;
  for (const ReadBackFiles::File& file : files.files) {
    if (!file.includedAs.empty()) chapters.emplace(file.includedAs, file.contents);
  }

  BibliographyInputs inputs;
  std::vector<std::string> databases, styles;
  collectBibtexLines(aux, chapters, 0, inputs.control, databases, styles);
  if (!databases.empty()) {
    inputs.tool = SettleTool::Bibtex;
    for (const std::string& name : databases) {
      const std::string file = name.ends_with(".bib") ? name : name + ".bib";
      inputs.sources.emplace_back(file, findSource(s, file));
    }
    // Only a style of the document's own: one of the distribution changes
    // with it, not with the document.
    for (const std::string& name : styles) {
      const std::string file = name.ends_with(".bst") ? name : name + ".bst";
      const std::string path = underDirectory(s.documentDirectory, file);
      if (platform::isRegularFile(path)) inputs.sources.emplace_back(file, path);
    }
    return inputs;
  }

  // biblatex writes its \abx@aux@ lines to the .aux whatever its backend;
  // with biber there is no \bibdata, and NAME.bcf is biber's control file.
  // A .bcf without them is left over from an earlier version of the
  // document.
  if (aux.find("\\abx@aux@") == std::string::npos) return std::nullopt;
  const std::string bcfPath = auxFile(s, s.documentName + ".bcf");
  if (!platform::isRegularFile(bcfPath)) return std::nullopt;
  inputs.tool = SettleTool::Biber;
  inputs.control = platform::readWholeFile(bcfPath);
  for (const std::string& name : bcfDatasources(inputs.control))
    inputs.sources.emplace_back(name, findSource(s, name));
  return inputs;
}

const char* toolOutputSuffix(SettleTool tool) {
  return tool == SettleTool::Makeindex ? ".ind" : ".bbl";
}

}  // namespace

const std::vector<RerunRequest> kRerunRequests = {
    {"Rerun to get cross-references right", "cross-references changed"},  // LaTeX
    {"Label(s) may have changed", "cross-references changed"},            // LaTeX
    {"Rerun to get citations correct", "citations changed"},              // natbib
    {"Package biblatex Warning: Please rerun LaTeX", "bibliography changed"},
    {"Rerun to get outlines right", "PDF bookmarks changed"},  // hyperref, rerunfilecheck
    {"Rerun to get /PageLabels entry", "page labels changed"},            // hyperref
    {"Table widths have changed. Rerun LaTeX", "table widths changed"},   // longtable
    // lastpage, backref, thumbs, hyperxmp and many more: "Rerun to get
    // ... right".
    {"Rerun to get", "a package asks for another run", true},
};

ReadBackFiles readReadBackFiles(const Settings& s) {
  ReadBackFiles files;
  for (const ReadBackKind& kind : kReadBackKinds) {
    std::string path = auxFile(s, s.documentName + kind.suffix);
    std::string contents = platform::readWholeFile(path);
    files.files.push_back({std::move(path), std::move(contents), kind.reason, {}});
  }
  // \include'd chapters: LaTeX writes "\@input{chap/one.aux}" into NAME.aux
  // and the chapter's own .aux under the auxiliary directory.
  std::vector<std::string> chapters;
  forEachLine(files.files.front().contents, [&](std::string_view line) {
    if (auto name = argumentOf(line, "\\@input{")) chapters.push_back(*name);
  });
  for (const std::string& name : chapters) {
    if (!platform::isRelativePath(name)) continue;  // not one LaTeX writes for \include
    std::string path = auxFile(s, name);
    std::string contents = platform::readWholeFile(path);
    files.files.push_back({std::move(path), std::move(contents), kChapterReason, name});
  }
  return files;
}

std::vector<std::string> readBackChanges(const ReadBackFiles& before, const ReadBackFiles& after) {
  std::vector<std::string> reasons;
  auto add = [&reasons](const char* reason) {
    for (const std::string& known : reasons) {
      if (known == reason) return;
    }
    reasons.emplace_back(reason);
  };
  auto contentsIn = [](const ReadBackFiles& files, const std::string& path) -> const std::string* {
    for (const ReadBackFiles::File& file : files.files) {
      if (file.path == path) return &file.contents;
    }
    return nullptr;
  };
  static const std::string empty;
  for (const ReadBackFiles::File& file : after.files) {
    const std::string* old = contentsIn(before, file.path);
    if ((old ? *old : empty) != file.contents) add(file.reason);
  }
  for (const ReadBackFiles::File& file : before.files) {
    if (!contentsIn(after, file.path) && !file.contents.empty()) add(file.reason);
  }
  return reasons;
}

std::vector<std::string> logRerunReasons(std::string_view log) {
  // TeX breaks its log lines at 79 characters (max_print_line); a request
  // may straddle such a break.
  constexpr std::size_t kLogLineLength = 79;
  std::string joined;
  joined.reserve(log.size());
  forEachLine(log, [&](std::string_view line) {
    joined.append(line);
    if (line.size() != kLogLineLength) joined.push_back('\n');
  });
  std::vector<std::string> reasons;
  for (const RerunRequest& request : kRerunRequests) {
    if (request.fallback && !reasons.empty()) continue;
    if (joined.find(request.text) == std::string::npos) continue;
    bool known = false;
    for (const std::string& reason : reasons) known = known || reason == request.reason;
    if (!known) reasons.emplace_back(request.reason);
  }
  return reasons;
}

std::string compilationLogPath(const Settings& s) { return auxFile(s, s.documentName + ".log"); }

std::string settleStatePath(const Settings& s) { return auxFile(s, s.documentName + kSettleStateSuffix); }

namespace {
constexpr std::string_view kStateHeader = "proofkiln settle state 1";
}

SettleState readSettleState(const std::string& path) {
  SettleState state;
  const std::string text = platform::readWholeFile(path);
  if (!text.starts_with(kStateHeader)) return state;
  state.present = true;
  forEachLine(text, [&](std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return;
    const std::string_view key = line.substr(0, blank);
    const std::string value(line.substr(blank + 1));
    if (key == "settled") state.settled = value == "yes";
    else if (key == "bibtex") state.bibtex = value;
    else if (key == "biber") state.biber = value;
    else if (key == "makeindex") state.makeindex = value;
  });
  return state;
}

bool writeSettleState(const std::string& path, const SettleState& state) {
  std::ofstream out(platform::toFsPath(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << kStateHeader << '\n' << "settled " << (state.settled ? "yes" : "no") << '\n';
  if (!state.bibtex.empty()) out << "bibtex " << state.bibtex << '\n';
  if (!state.biber.empty()) out << "biber " << state.biber << '\n';
  if (!state.makeindex.empty()) out << "makeindex " << state.makeindex << '\n';
  out.flush();
  return static_cast<bool>(out);
}

std::string toolOutputPath(const Settings& s, SettleTool tool) {
  return auxFile(s, s.documentName + toolOutputSuffix(tool));
}

std::optional<ToolNeed> bibliographyNeed(const Settings& s, const ReadBackFiles& files,
                                         const SettleState& state) {
  std::optional<BibliographyInputs> inputs = bibliographyInputs(s, files);
  if (!inputs) return std::nullopt;
  std::string all = inputs->control;
  for (const auto& [name, path] : inputs->sources) {
    all += "\n" + name + " ";
    all += path.empty() ? std::string("-") : fingerprintOf(platform::readWholeFile(path));
  }
  ToolNeed need{inputs->tool, fingerprintOf(all)};
  const std::string& last = inputs->tool == SettleTool::Biber ? state.biber : state.bibtex;
  need.needed = need.fingerprint != last || !platform::isRegularFile(toolOutputPath(s, need.tool));
  return need;
}

std::optional<ToolNeed> indexNeed(const Settings& s, const SettleState& state) {
  const std::string idx = auxFile(s, s.documentName + ".idx");
  if (!platform::isRegularFile(idx)) return std::nullopt;
  ToolNeed need{SettleTool::Makeindex, fingerprintOf(platform::readWholeFile(idx))};
  need.needed = need.fingerprint != state.makeindex ||
                !platform::isRegularFile(toolOutputPath(s, SettleTool::Makeindex));
  return need;
}

void recordToolRun(SettleState& state, const ToolNeed& need) {
  switch (need.tool) {
    case SettleTool::Bibtex: state.bibtex = need.fingerprint; break;
    case SettleTool::Biber: state.biber = need.fingerprint; break;
    case SettleTool::Makeindex: state.makeindex = need.fingerprint; break;
  }
}

bool isSettleProduct(const Settings& s, const std::string& path) {
  auto named = [&](const char* suffix) {
    const std::string name = s.documentName + suffix;
    return platform::samePath(path, s.documentDirectory + name) ||
           platform::samePath(path, auxFile(s, name));
  };
  for (const ReadBackKind& kind : kReadBackKinds) {
    if (named(kind.suffix)) return true;
  }
  return named(".bbl") || named(".ind");
}

std::vector<std::string> bibliographySources(const Settings& s) {
  std::vector<std::string> paths;
  std::optional<BibliographyInputs> inputs = bibliographyInputs(s, readReadBackFiles(s));
  if (!inputs) return paths;
  for (const auto& [name, path] : inputs->sources) {
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

std::string fingerprintOf(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  static const char digits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = digits[hash & 0xF];
    hash >>= 4;
  }
  return text;
}

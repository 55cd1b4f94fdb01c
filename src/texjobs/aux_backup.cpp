#include "texjobs/aux_backup.h"

#include <array>
#include <fstream>
#include <set>

#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/paths.h"

namespace {

using namespace std::string_view_literals;

// The files of the document that the engine opens for writing and that
// are read again: by the next run (cross references, the lists of
// contents, figures and tables, hyperref's bookmarks, todonotes' list) or
// by makeindex (the index and glossary entries). The log and the
// dependency list are written anew each run and never read back by TeX.
constexpr std::array kSuffixes = {".aux"sv, ".out"sv, ".toc"sv, ".lof"sv, ".lot"sv,
                                  ".tdo"sv, ".not"sv, ".idx"sv, ".glo"sv};

// A chapter of \include writes its own .aux, which the document's .aux
// reads with a line "\@input{NAME.aux}". The limit only guards against a
// damaged file.
constexpr std::size_t kMaxChapters = 1000;

std::string inAuxDirectory(const Settings& s, const std::string& name) {
  std::string dir = auxPath(s);
  // Without an auxiliary directory auxPath is the document directory, which
  // already ends with a separator.
  if (!dir.empty() && !platform::isPathSeparator(dir.back())) dir += platform::kPathSeparator;
  return dir + name;
}

// Only names that stay below the auxiliary directory: the backups must
// never write beside files that are not this document's.
bool staysBelow(const std::string& name) {
  if (name.empty() || !platform::isRelativePath(name) || platform::isPathSeparator(name[0]))
    return false;
  if (name.find('"') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !platform::isPathSeparator(name[end])) ++end;
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// The chapter .aux files named by the document's .aux, in its order.
std::vector<std::string> chapterAuxNames(const std::string& mainAux) {
  std::vector<std::string> names;
  std::ifstream in(platform::toFsPath(mainAux), std::ios::binary);
  if (!in) return names;
  constexpr std::string_view kInput = "\\@input{";
  std::set<std::string> seen;
  std::string line;
  while (names.size() < kMaxChapters && std::getline(in, line)) {
    if (line.compare(0, kInput.size(), kInput) != 0) continue;
    const std::size_t close = line.find('}', kInput.size());
    if (close == std::string::npos) continue;
    std::string name = line.substr(kInput.size(), close - kInput.size());
    if (staysBelow(name) && seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

std::span<const std::string_view> backedUpSuffixes() { return kSuffixes; }

std::string backupOf(const std::string& file) { return file + ".bak"; }

std::vector<std::string> backUpAuxFiles(const Settings& s) {
  // Plain copies into new files: these files are small, and a hard link
  // would not do, as TeX truncates and rewrites a file in place. A file
  // that does not exist costs one look.
  std::vector<std::string> copied;
  for (std::string_view suffix : kSuffixes) {
    const std::string file = inAuxDirectory(s, s.documentName + std::string(suffix));
    if (platform::copyFileAsNew(file, backupOf(file))) copied.push_back(file);
  }
  // Read from the backup just made: the same text, and no writer has it.
  const std::string mainAux = inAuxDirectory(s, s.documentName + ".aux");
  if (copied.empty() || copied.front() != mainAux) return copied;
  for (const std::string& name : chapterAuxNames(backupOf(mainAux))) {
    const std::string file = inAuxDirectory(s, name);
    if (platform::copyFileAsNew(file, backupOf(file))) copied.push_back(file);
  }
  return copied;
}

void restoreAuxFiles(const std::vector<std::string>& files) {
  // The next build waits for this: new files again, not truncated ones.
  for (const std::string& file : files) platform::copyFileAsNew(backupOf(file), file);
}

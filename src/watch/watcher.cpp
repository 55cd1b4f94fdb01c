// The watcher thread: one wait on the stop event, the dependency change
// event and the directory watches; fingerprints tell a real edit from a
// save that left the contents alone; the builds the edits call for.

#include "watch/watcher.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "console/colours.h"
#include "console/messages.h"
#include "platform/dirwatch.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/format_file.h"
#include "texjobs/paths.h"
#include "texjobs/settle.h"
#include "texjobs/tex_files.h"
#include "watch/dependency_list.h"
#include "watch/file_digest.h"

namespace {

constexpr uint32_t kWholeFile = 0xFFFFFFFFu;

// A polled file's change is read once its size and time have stayed the
// same for this many polls (of 500 ms) after it was seen: a writer that
// pauses (a copy over the network, a program writing in parts) is not read
// half-way.
constexpr int kQuietPolls = 3;

std::string inQuotes(const std::string& name) { return "\"" + name + "\""; }

BuildJob higher(BuildJob a, BuildJob b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

enum class RunEnd { Stop, Restart, PreambleMissing };

}  // namespace

// What a watch run knew of each file when it ended. The next run starts
// from it rather than from fresh digests: a file edited while the watches
// were renewed then still counts as changed. Taken before the load's
// build, it also tells which files were edited while that build ran.
struct Watcher::Known {
  std::map<std::string, FileDigest> files;
  FileDigest preamblePart;
  int32_t preambleLength = -1;
  // Set when taken before a build: a file not in files that was written
  // after this moment counts as changed, since the build may have read it
  // before its last save.
  std::optional<std::chrono::nanoseconds> since;
};

namespace {

using KnownDigests = Watcher::Known;
using MovedEnd = Watcher::MovedPreambleEnd;

// Everything built from one copy of the lists: the watch lists with their
// digests and the directories they lie in.
class WatchRun {
public:
  WatchRun(const Settings& s, const std::string& currentDirectory, std::string& lastWarnedLine,
           std::string& lastPollLine, std::atomic<uint64_t>& pollRounds,
           std::chrono::milliseconds pollInterval, KnownDigests& known,
           WatcherClient& client, platform::Event& stopEvent, platform::Event& changeEvent,
           platform::Event& preambleEndEvent, std::function<std::optional<MovedEnd>()> takeMovedEnd,
           const std::atomic<uint64_t>& buildsStarted, DependencyPlaces& places)
      : s_(s),
        currentDirectory_(currentDirectory),
        lastWarnedLine_(lastWarnedLine),
        lastPollLine_(lastPollLine),
        pollRounds_(pollRounds),
        pollInterval_(pollInterval),
        known_(known),
        client_(client),
        stopEvent_(stopEvent),
        changeEvent_(changeEvent),
        preambleEndEvent_(preambleEndEvent),
        takeMovedEnd_(std::move(takeMovedEnd)),
        buildsStarted_(buildsStarted),
        notesSince_(buildsStarted.load()),
        places_(places) {}

  /// announce: this is the watcher's first run, which says that it
  /// watches once it does.
  RunEnd run(bool announce);
  /// Only takes the digests of every listed file, quietly, into known.
  void takeDigests(KnownDigests& known);

private:
  bool buildLists();
  void openWatches();
  void choosePolled(const std::vector<std::string>& directories);
  void pollOnce();
  void restamp(const std::string& path);
  void processBatch(const std::vector<platform::DirectoryChange>& changes);
  BuildJob examine(const std::string& path, const std::string& display, bool quiet);
  BuildJob examineEverything();
  void requestBuild(BuildJob level);
  void checkBeginDocumentLine();
  bool applyMovedEnd();
  void note(ColourManipulator colour, const std::string& text);
  void startFromKnown(const std::string& path, FileDigest& digest) const;
  void rememberDigests();
  void releaseNotes(bool announce);
  bool firstNote(const std::string& path);
  void placeLists();

  const Settings& s_;
  const std::string& currentDirectory_;
  std::string& lastWarnedLine_;
  std::string& lastPollLine_;
  std::atomic<uint64_t>& pollRounds_;
  const std::chrono::milliseconds pollInterval_;
  KnownDigests& known_;
  WatcherClient& client_;
  platform::Event& stopEvent_;
  platform::Event& changeEvent_;
  platform::Event& preambleEndEvent_;
  const std::function<std::optional<MovedEnd>()> takeMovedEnd_;
  const std::atomic<uint64_t>& buildsStarted_;
  // The files nobody depends on that were noted since the build count was
  // notesSince_.
  std::set<std::string> noted_;
  uint64_t notesSince_;
  DependencyPlaces& places_;
  std::vector<std::string> mainWatchList_;
  std::vector<std::string> preambleWatchList_;
  // Whether each entry gets a line when the lists are announced: a file
  // found nowhere is also watched where it may appear, without a line.
  std::vector<bool> mainAnnounced_;
  std::vector<bool> preambleAnnounced_;
  std::size_t distributionFiles_ = 0;
  // With its trailing separator; empty without an auxiliary directory.
  std::string auxDirectory_;
  std::vector<FileDigest> mainDigests_;
  std::vector<FileDigest> preambleDigests_;
  FileDigest preamblePartDigest_;
  FileDigest bblDigest_;
  std::string bblPath_;
  int32_t preambleLength_ = 0;
  platform::DirectoryWatchSet watches_;
  // The watched files that are also polled: what size and time they had
  // at the last poll, and for how many polls since they changed they have
  // stayed so (-1: no change waits to be read).
  struct Polled {
    std::string path;
    platform::FileStamp seen;
    int quiet = -1;
  };
  std::vector<Polled> polled_;
  // What the list building has to say waits until every watch is in
  // place: whoever reads it may edit at once, and that edit must be seen.
  bool holdingNotes_ = true;
  // Set while every file is looked at once more after the watches are set.
  bool lookingAgain_ = false;
  // Set when the lists are built only for their digests.
  bool digestsOnly_ = false;
  // Set when a format run moved the end of the preamble without its
  // reading being known: the preamble counts as edited.
  bool preambleUnknown_ = false;
  std::vector<std::pair<ColourManipulator, std::string>> heldNotes_;
};

void WatchRun::note(ColourManipulator colour, const std::string& text) {
  if (holdingNotes_) {
    heldNotes_.emplace_back(colour, text);
  } else {
    tryPrint(colour, text);
  }
}

void WatchRun::releaseNotes(bool announce) {
  if (announce) {
    // The one message that waits for the console rather than being dropped.
    ConsoleGuard guard(consoleLock());
    std::cout << colourBrightGreen << "\n-- Watching files for change...\n" << colourNormal
              << std::flush;
  }
  holdingNotes_ = false;
  for (const auto& [colour, text] : heldNotes_) tryPrint(colour, text);
  heldNotes_.clear();
}

// A "\begin{document}" line that the format's line reader would not
// recognise keeps every compilation from starting the document; say so,
// once for each such line rather than at every restart.
void WatchRun::checkBeginDocumentLine() {
  if (digestsOnly_) return;
  std::string line;
  if (beginDocumentLineRecognised(s_.documentPath, preambleLength_, &line)) {
    lastWarnedLine_.clear();
    return;
  }
  if (line == lastWarnedLine_) return;
  lastWarnedLine_ = line;
  warnUnrecognisedBeginDocument(line);
}

// A format run found the end of the internal preamble elsewhere: from now
// on the preamble is what it read up to there (nothing known when the main
// file changed while it read it).
bool WatchRun::applyMovedEnd() {
  if (digestsOnly_ || s_.preambleKind != PreambleKind::Internal) return false;
  std::optional<MovedEnd> moved = takeMovedEnd_();
  if (!moved || !platform::samePath(moved->documentPath, s_.documentPath)) return false;
  preambleLength_ = moved->length;
  preamblePartDigest_ = FileDigest{};
  if (moved->read) {
    preamblePartDigest_.start();
    preamblePartDigest_.update(reinterpret_cast<const uint8_t*>(moved->read->data()),
                               uint32_t(moved->read->size()));
    preamblePartDigest_.finish();
  }
  preambleUnknown_ = !preamblePartDigest_.hasValue;
  checkBeginDocumentLine();
  return true;
}

// A file nobody depends on is noted once until the next build starts. The
// program's own output may go to such a file (a log the user tees into in
// the document directory): each note would change it, and be noted again,
// without end.
bool WatchRun::firstNote(const std::string& path) {
  const uint64_t builds = buildsStarted_.load();
  if (builds != notesSince_) {
    noted_.clear();
    notesSince_ = builds;
  }
  return noted_.insert(path).second;
}

// The lists name files as TeX was given them. Each is looked for where the
// engine looks (beside the document, in the auxiliary directory, on the TeX
// search path) and listed once. Files of the distribution and the
// compilation's own files are left out; a file found nowhere is watched
// where it may appear. The first entry of a list (the main file, the
// external preamble file) stays as it is.
void WatchRun::placeLists() {
  const std::size_t mainFirst = mainWatchList_.empty() ? 0 : 1;
  const std::size_t preambleFirst =
      s_.preambleKind == PreambleKind::External && !preambleWatchList_.empty() ? 1 : 0;
  std::vector<std::string> listed(mainWatchList_.begin() + std::ptrdiff_t(mainFirst), mainWatchList_.end());
  listed.insert(listed.end(), preambleWatchList_.begin() + std::ptrdiff_t(preambleFirst),
                preambleWatchList_.end());
  const std::vector<PlacedFile> placed = places_.place(listed, s_);

  std::vector<std::string> distribution;
  auto rebuild = [&](std::vector<std::string>& list, std::vector<bool>& announced, std::size_t first,
                     std::size_t from) {
    std::vector<std::string> kept(list.begin(), list.begin() + std::ptrdiff_t(first));
    announced.assign(first, true);
    auto add = [&](const std::string& path, bool announce) {
      for (const auto& known : kept) {
        if (platform::samePath(known, path)) return;
      }
      kept.push_back(path);
      announced.push_back(announce);
    };
    for (std::size_t k = from; k < from + list.size() - first; ++k) {
      const PlacedFile& p = placed[k];
      if (p.place == Place::Distribution) {
        if (std::none_of(distribution.begin(), distribution.end(),
                         [&](const std::string& d) { return platform::samePath(d, p.path); }))
          distribution.push_back(p.path);
        continue;
      }
      if (p.place == Place::Written) continue;
      add(p.path, true);
      if (!p.alsoPath.empty()) add(p.alsoPath, false);
    }
    list = std::move(kept);
  };
  const std::size_t preambleFrom = mainWatchList_.size() - mainFirst;
  rebuild(mainWatchList_, mainAnnounced_, mainFirst, 0);
  rebuild(preambleWatchList_, preambleAnnounced_, preambleFirst, preambleFrom);
  distributionFiles_ = distribution.size();
}

bool WatchRun::buildLists() {
  for (const auto& entry : s_.manualDependencies) mainWatchList_.push_back(entry.path);
  if (s_.autoDependencies) {
    for (const auto& entry : s_.detectedDependencies) {
      // A settling build writes these itself (bibtex the .bbl, makeindex
      // the .ind) and compiles after them; as sources, each of its steps
      // would start the next build.
      if (s_.settle && isSettleProduct(s_, entry.path)) continue;
      mainWatchList_.push_back(entry.path);
    }
  }
  if (s_.preambleKind != PreambleKind::None) {
    if (s_.preambleKind == PreambleKind::External) {
      preambleWatchList_.push_back(absolutePath(s_.preambleFile, currentDirectory_));
    }
    if (s_.autoDependencies) {
      for (const auto& entry : s_.preambleDependencies) {
        preambleWatchList_.push_back(absolutePath(entry.path, currentDirectory_));
      }
    }
  }
  placeLists();

  mainDigests_.resize(mainWatchList_.size());
  for (std::size_t i = 0; i < mainWatchList_.size(); ++i) {
    std::string display = relativePath(mainWatchList_[i], currentDirectory_);
    if (mainDigests_[i].fromFile(mainWatchList_[i], kWholeFile)) {
      if (i > 0 && mainAnnounced_[i]) note(colourBrightGreen, "Dependency detected: " + display + "\n");
    } else if (mainAnnounced_[i]) {
      note(colourDarkGrey, "Dependency detected but cannot be opened: " + display + "\n");
    }
    startFromKnown(mainWatchList_[i], mainDigests_[i]);
  }

  if (s_.preambleKind != PreambleKind::None) {
    preambleDigests_.resize(preambleWatchList_.size());
    for (std::size_t i = 0; i < preambleWatchList_.size(); ++i) {
      std::string display = relativePath(preambleWatchList_[i], currentDirectory_);
      if (preambleDigests_[i].fromFile(preambleWatchList_[i], kWholeFile)) {
        if (i > 0 && preambleAnnounced_[i])
          note(colourBrightGreen, "Preamble dependency detected: " + display + "\n");
      } else if (i == 0 && s_.preambleKind == PreambleKind::External) {
        note(colourBrightRed, "The preamble file " + s_.preambleFile + " cannot be found or opened!\n");
        return false;
      } else if (preambleAnnounced_[i]) {
        note(colourDarkGrey, "Preamble dependency detected but cannot be opened: " + display + "\n");
      }
      startFromKnown(preambleWatchList_[i], preambleDigests_[i]);
    }
    if (s_.preambleKind == PreambleKind::Internal) {
      int32_t length = 0;
      if (findPreambleEnd(s_, &length)) {
        preambleLength_ = length;
        preamblePartDigest_.fromFile(absolutePath(s_.preambleFile, currentDirectory_),
                                     uint32_t(std::max<int32_t>(length, 0)));
        // A "\begin{document}" that moved since means an edited preamble.
        if (known_.preambleLength == length)
          preamblePartDigest_ = known_.preamblePart;
        else if (known_.preambleLength >= 0)
          preamblePartDigest_ = FileDigest{};
        checkBeginDocumentLine();
      }
      applyMovedEnd();
    }
  }
  if (distributionFiles_ > 0) {
    note(colourDarkGrey,
         std::to_string(distributionFiles_) + " file(s) of the TeX distribution are not watched.\n");
  }
  // bibtex runs in the auxiliary directory and writes the bibliography there.
  const std::string bbl = s_.auxDirectory.empty()
                              ? absolutePath(s_.documentName + ".bbl", s_.documentDirectory)
                              : auxPath(s_) + platform::kPathSeparator + s_.documentName + ".bbl";
  if (!s_.auxDirectory.empty()) directoryPart(bbl, auxDirectory_, platform::kMaxPath);
  // A settling build runs bibtex itself and compiles after it: its .bbl is
  // no source then.
  if (!s_.settle) {
    bblPath_ = bbl;
    bblDigest_.fromFile(bblPath_, kWholeFile);
    startFromKnown(bblPath_, bblDigest_);
  }
  return true;
}

void WatchRun::startFromKnown(const std::string& path, FileDigest& digest) const {
  auto known = known_.files.find(path);
  if (known != known_.files.end()) {
    digest = known->second;
    return;
  }
  if (!known_.since) return;
  const std::optional<std::chrono::nanoseconds> written = platform::modificationTime(path);
  if (written && *written > *known_.since) digest = FileDigest{};
}

void WatchRun::takeDigests(KnownDigests& known) {
  digestsOnly_ = true;
  if (buildLists()) {
    rememberDigests();
    known = known_;
  }
}

void WatchRun::rememberDigests() {
  known_.files.clear();
  for (std::size_t i = 0; i < mainWatchList_.size(); ++i) known_.files[mainWatchList_[i]] = mainDigests_[i];
  for (std::size_t i = 0; i < preambleWatchList_.size(); ++i)
    known_.files[preambleWatchList_[i]] = preambleDigests_[i];
  if (!bblPath_.empty()) known_.files[bblPath_] = bblDigest_;
  known_.preamblePart = preamblePartDigest_;
  known_.preambleLength = s_.preambleKind == PreambleKind::Internal ? preambleLength_ : -1;
  known_.since.reset();
}

void WatchRun::openWatches() {
  std::vector<std::string> directories;
  const bool notifications = client_.useChangeNotifications();
  auto addDirectoryOf = [&](const std::string& path) {
    std::string directory;
    if (!directoryPart(path, directory, platform::kMaxPath)) return;
    for (const auto& known : directories) {
      if (platform::samePath(known, directory)) return;
    }
    directories.push_back(directory);
    // A directory that cannot be watched is named once, since its files
    // will not be kept up to date.
    if (notifications && !watches_.add(directory)) {
      note(colourYellow, "Warning: the directory " + directory +
                             " cannot be watched; changes to its files will not be seen.\n");
    }
  };
  for (const auto& path : mainWatchList_) addDirectoryOf(path);
  for (const auto& path : preambleWatchList_) addDirectoryOf(path);
  // The auxiliary directory, for the bibliography, once the first
  // compilation has made it.
  if (!bblPath_.empty() && !auxDirectory_.empty() &&
      std::none_of(directories.begin(), directories.end(),
                   [&](const std::string& d) { return platform::samePath(d, auxDirectory_); }) &&
      platform::isDirectory(auxDirectory_)) {
    addDirectoryOf(bblPath_);
  }
  choosePolled(directories);
}

// Polling comes on top of the notifications, never instead of them: a
// file system that does send them still gets its changes at once.
void WatchRun::choosePolled(const std::vector<std::string>& directories) {
  if (s_.poll == PollMode::No) return;
  std::vector<std::string> polledDirectories;
  std::string named;
  for (const auto& directory : directories) {
    std::string kind;
    if (s_.poll == PollMode::Auto) {
      kind = platform::untrustedFileSystem(directory);
      if (kind.empty()) continue;
    }
    polledDirectories.push_back(directory);
    named += (named.empty() ? "" : ", ") + directory + (kind.empty() ? "" : " (" + kind + ")");
  }
  auto polledDirectory = [&](const std::string& path) {
    std::string directory;
    if (!directoryPart(path, directory, platform::kMaxPath)) return false;
    return std::any_of(polledDirectories.begin(), polledDirectories.end(),
                       [&](const std::string& d) { return platform::samePath(d, directory); });
  };
  auto add = [&](const std::string& path) {
    if (path.empty() || !polledDirectory(path)) return;
    for (const Polled& p : polled_) {
      if (platform::samePath(p.path, path)) return;
    }
    polled_.push_back({path, {}, -1});
  };
  for (const auto& path : mainWatchList_) add(path);
  for (const auto& path : preambleWatchList_) add(path);
  add(bblPath_);
  if (named.empty() || named == lastPollLine_) return;
  lastPollLine_ = named;
  const std::string why = s_.poll == PollMode::Yes
                              ? "as poll=yes asks"
                              : "as these file systems may send no change notifications";
  note(colourDarkGrey, "Polling every " + std::to_string(pollInterval_.count()) + " ms for changes, " +
                           why + ": " + named + "\n");
}

// Size and time only: a file's contents are read once they have changed
// and then stayed the same for a while.
void WatchRun::pollOnce() {
  ++pollRounds_;
  BuildJob level = BuildJob::None;
  for (Polled& p : polled_) {
    const platform::FileStamp now = platform::fileStamp(p.path);
    if (!(now == p.seen)) {
      p.seen = now;
      p.quiet = 0;
      continue;
    }
    if (p.quiet < 0 || ++p.quiet < kQuietPolls) continue;
    p.quiet = -1;
    // A file that went away has nothing to read; it counts once it is back.
    if (now.exists) level = higher(level, examine(p.path, relativePath(p.path, s_.documentDirectory), false));
  }
  requestBuild(level);
}

// A notification is about to read the file: polling starts again from
// what the file is now.
void WatchRun::restamp(const std::string& path) {
  for (Polled& p : polled_) {
    if (!platform::samePath(p.path, path)) continue;
    p.seen = platform::fileStamp(path);
    p.quiet = -1;
  }
}

// Looks at one file of a watched directory that may have changed. Returns
// the build it calls for; quiet leaves out the notes about unchanged
// files (a lost batch makes every file suspect, but only the changed ones
// are worth a line).
BuildJob WatchRun::examine(const std::string& path, const std::string& display, bool quiet) {
  const std::string preserved = "." + inQuotes(display) + " modified but digest preserved\n";
  FileDigest fresh;
  if (platform::samePath(path, bblPath_)) {
    if (fresh.fromFile(path, kWholeFile) && digestsDiffer(fresh, bblDigest_)) {
      bblDigest_ = fresh;
      note(colourBrightCyan, "+ " + display + "(bibtex) changed\n");
      return BuildJob::Compile;
    }
    if (!quiet) note(colourDarkGrey, preserved);
    return BuildJob::None;
  }
  for (std::size_t k = 0; k < mainWatchList_.size(); ++k) {
    if (!platform::samePath(path, mainWatchList_[k])) continue;
    if (k == 0 && s_.preambleKind == PreambleKind::Internal) {
      // A main file without "\begin{document}" has no preamble digest, and
      // every edit of it counts as a preamble change. Merely looking again
      // at it is no edit: there the whole file tells whether it was edited.
      const bool edited = !lookingAgain_ || preamblePartDigest_.hasValue ||
                          (fresh.fromFile(path, kWholeFile) && digestsDiffer(fresh, mainDigests_[0]));
      FileDigest part;
      if (edited && part.fromFile(path, uint32_t(std::max<int32_t>(preambleLength_, 0))) &&
          digestsDiffer(part, preamblePartDigest_)) {
        int32_t length = 0;
        if (findPreambleEnd(s_, &length)) {
          preambleLength_ = length;
          preamblePartDigest_.fromFile(path, uint32_t(std::max<int32_t>(length, 0)));
          checkBeginDocumentLine();
        }
        // The full build compiles the body as well, so the whole file is
        // up to date with it. Left stale, the next notification of this
        // same save would ask for a plain compilation, which aborts the
        // format build before it has started and compiles against the
        // old format.
        if (fresh.fromFile(path, kWholeFile)) mainDigests_[0] = fresh;
        note(colourBrightCyan, "+ The preamble of " + inQuotes(display) + " has changed.\n");
        return BuildJob::FullCompile;
      }
    }
    if (fresh.fromFile(path, kWholeFile) && digestsDiffer(fresh, mainDigests_[k])) {
      mainDigests_[k] = fresh;
      note(colourBrightCyan, "+ " + inQuotes(display) + " changed (dependency file).\n");
      return BuildJob::Compile;
    }
    if (!quiet) note(colourDarkGrey, preserved);
    return BuildJob::None;
  }
  if (s_.preambleKind != PreambleKind::None) {
    for (std::size_t k = 0; k < preambleWatchList_.size(); ++k) {
      if (!platform::samePath(path, preambleWatchList_[k])) continue;
      if (fresh.fromFile(path, kWholeFile) && digestsDiffer(fresh, preambleDigests_[k])) {
        preambleDigests_[k] = fresh;
        note(colourBrightCyan, "+ " + inQuotes(display) + " changed (preamble dependency file).\n");
        return BuildJob::FullCompile;
      }
      if (!quiet) note(colourDarkGrey, preserved);
      return BuildJob::None;
    }
  }
  if (!quiet && firstNote(path)) note(colourDarkGrey, "." + inQuotes(display) + " modified\n");
  return BuildJob::None;
}

void WatchRun::processBatch(const std::vector<platform::DirectoryChange>& changes) {
  BuildJob level = BuildJob::None;
  for (const auto& change : changes) {
    if (change.action == platform::ChangeAction::Overflow) {
      // The system lost the records: any watched file may have changed.
      level = higher(level, examineEverything());
      continue;
    }
    if (change.directory >= watches_.size()) continue;
    std::string path = absolutePath(change.name, watches_.directory(change.directory));
    if (platform::isDirectory(path)) continue;
    if (platform::isOwnOutputFile(path)) continue;
    std::string display = relativePath(path, s_.documentDirectory);

    auto same = [&](const std::string& p) { return platform::samePath(p, path); };
    const bool watched =
        same(bblPath_) || std::any_of(mainWatchList_.begin(), mainWatchList_.end(), same) ||
        (s_.preambleKind != PreambleKind::None &&
         std::any_of(preambleWatchList_.begin(), preambleWatchList_.end(), same));
    // The auxiliary directory is the engine's: its work files, which every
    // compilation writes, are worth no note.
    if (!watched && !auxDirectory_.empty() &&
        platform::samePath(watches_.directory(change.directory), auxDirectory_))
      continue;
    // An editor that saves by writing a new file and renaming it over the
    // old one has changed the watched file all the same. A file created
    // under a watched name is not read yet: it is still being written, and
    // its Modified follows.
    const bool modified = change.action == platform::ChangeAction::Modified ||
                          (change.action == platform::ChangeAction::RenamedNew && watched);
    if (!modified) {
      if (watched || firstNote(path)) note(colourDarkGrey, "." + inQuotes(display) + " touched\n");
      continue;
    }
    if (watched) restamp(path);
    level = higher(level, examine(path, display, false));
  }
  requestBuild(level);
}

BuildJob WatchRun::examineEverything() {
  BuildJob level = BuildJob::None;
  if (!bblPath_.empty())
    level = examine(bblPath_, relativePath(bblPath_, s_.documentDirectory), true);
  for (const auto& path : mainWatchList_) {
    level = higher(level, examine(path, relativePath(path, s_.documentDirectory), true));
  }
  for (const auto& path : preambleWatchList_) {
    level = higher(level, examine(path, relativePath(path, s_.documentDirectory), true));
  }
  return level;
}

void WatchRun::requestBuild(BuildJob level) {
  if (level != BuildJob::None && (level == BuildJob::FullCompile || !client_.formatBuildRunning())) {
    noted_.clear();
    client_.requestBuild(level);
  }
}

RunEnd WatchRun::run(bool announce) {
  if (!buildLists()) {
    releaseNotes(announce);
    return RunEnd::PreambleMissing;
  }
  openWatches();
  for (Polled& p : polled_) p.seen = platform::fileStamp(p.path);
  // A file changed after its first digest and before its directory was
  // watched sends no notification: every file is looked at once more now
  // that the watches are there.
  lookingAgain_ = true;
  BuildJob level = examineEverything();
  lookingAgain_ = false;
  // A moved preamble whose reading is not known is looked at as edited.
  if (preambleUnknown_ && !preamblePartDigest_.hasValue && !mainWatchList_.empty())
    level = higher(level, examine(mainWatchList_[0],
                                  relativePath(mainWatchList_[0], s_.documentDirectory), true));
  releaseNotes(announce);
  requestBuild(level);

  std::vector<platform::Waitable*> waits = {&stopEvent_, &changeEvent_, &preambleEndEvent_};
  for (platform::Waitable* w : watches_.waitables()) waits.push_back(w);
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextPoll = Clock::now() + pollInterval_;
  for (;;) {
    // Without polled files nothing wakes the watcher but a notification.
    int timeout = -1;
    if (!polled_.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextPoll - Clock::now());
      timeout = int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    int index = platform::waitForAny(waits, timeout);
    if (index == platform::kWaitTimeout) {
      pollOnce();
      nextPoll = Clock::now() + pollInterval_;
      continue;
    }
    if (index == 1) {
      tryPrint(colourBrightGreen, "\n-- Dependencies have changed\n");
      rememberDigests();
      return RunEnd::Restart;
    }
    if (index == 2) {
      // What the main file holds past the preamble's old end may be a
      // preamble edit that the format run has not read: look at it again.
      preambleEndEvent_.reset();
      if (applyMovedEnd() && !mainWatchList_.empty())
        requestBuild(examine(mainWatchList_[0],
                             relativePath(mainWatchList_[0], s_.documentDirectory), true));
      continue;
    }
    if (index < 3 || index >= int(waits.size())) return RunEnd::Stop;
    processBatch(watches_.takeChanges(std::size_t(index - 3)));
  }
}

}  // namespace

std::vector<bool> WatcherClient::findOnSearchPath(const std::vector<std::string>& names,
                                                 const Settings& s) {
  return findOnTexSearchPath(names, s);
}

Watcher::Watcher(WatcherClient& client)
    : client_(client),
      places_([this](const std::vector<std::string>& names,
                     const Settings& s) { return client_.findOnSearchPath(names, s); },
              filesWrittenByCompilation) {}

Watcher::~Watcher() { stop(); }

int Watcher::main() {
  if (client_.watchedSettings().manualDependencies.empty()) return 1;
  const std::string currentDirectory = platform::currentDirectory();
  std::string lastWarnedLine;
  std::string lastPollLine;
  KnownDigests known;
  {
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    if (sources_) known = std::move(*sources_);
    sources_.reset();
  }
  for (bool first = true;; first = false) {
    // Reset before the lists are copied: a change signalled after this
    // point wakes the wait below, so none is lost.
    dependencyChangeEvent_.reset();
    preambleEndEvent_.reset();
    const Settings s = client_.watchedSettings();
    RunEnd end;
    {
      WatchRun run(s, currentDirectory, lastWarnedLine, lastPollLine, pollRounds_,
                   std::chrono::milliseconds(pollIntervalMs_.load()), known, client_, stopEvent_,
                   dependencyChangeEvent_, preambleEndEvent_, [this] { return takeMovedPreambleEnd(); },
                   buildsStarted_, places_);
      end = run.run(first);
    }
    if (end == RunEnd::PreambleMissing) return 2;
    if (end == RunEnd::Stop) return 0;
  }
}

void Watcher::rememberSources() {
  const Settings s = client_.watchedSettings();
  auto sources = std::make_unique<Known>();
  if (!s.manualDependencies.empty()) {
    // Before the digests: a save made while they are taken is in them, or
    // later than this.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const std::string currentDirectory = platform::currentDirectory();
    std::string noWarning;
    std::string noPollLine;
    std::atomic<uint64_t> noPolls{0};
    Known none;
    // Without asking the TeX search path, which would hold up the build:
    // a file it would find belongs to the distribution and is not watched
    // anyway, and the document's own files are found without it.
    DependencyPlaces places(
        [](const std::vector<std::string>& names, const Settings&) {
          return std::vector<bool>(names.size(), false);
        },
        filesWrittenByCompilation);
    WatchRun run(s, currentDirectory, noWarning, noPollLine, noPolls,
                 std::chrono::milliseconds(pollIntervalMs_.load()), none, client_, stopEvent_,
                 dependencyChangeEvent_, preambleEndEvent_,
                 [] { return std::optional<MovedEnd>(); }, buildsStarted_, places);
    run.takeDigests(*sources);
    sources->since = now;
  }
  {
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    sources_ = std::move(sources);
  }
  // The build that follows says anew where the preamble ends.
  std::lock_guard<std::mutex> lock(preambleEndMutex_);
  movedPreambleEnd_.reset();
}

void Watcher::preambleEndMoved(const std::string& documentPath, int32_t length,
                               std::optional<std::string> read) {
  {
    std::lock_guard<std::mutex> lock(preambleEndMutex_);
    movedPreambleEnd_ = MovedPreambleEnd{documentPath, length, std::move(read)};
  }
  preambleEndEvent_.set();
}

std::optional<Watcher::MovedPreambleEnd> Watcher::takeMovedPreambleEnd() {
  std::lock_guard<std::mutex> lock(preambleEndMutex_);
  std::optional<MovedPreambleEnd> moved = std::move(movedPreambleEnd_);
  movedPreambleEnd_.reset();
  return moved;
}

void Watcher::start() {
  stop();
  setConsoleTitle("monitoring", client_.watchedSettings());
  stopEvent_.reset();
  slot_.replace(platform::Thread::start([this] { return main(); }));
}

void Watcher::stop() {
  std::shared_ptr<platform::Thread> thread = slot_.get();
  if (!thread) return;
  stopEvent_.set();
  // The watcher cannot wait for itself.
  if (thread->isCurrentThread()) return;
  thread->join();
  slot_.replace(nullptr);
}

bool Watcher::running() const { return slot_.running(); }

void Watcher::dependenciesChanged() { dependencyChangeEvent_.set(); }

void Watcher::buildStarting() { ++buildsStarted_; }

/*
 * Keeps the list that ties a preference file's path to the digest of its contents, and decides
 * which lines need such an entry. A lookup reads the whole list afresh and wants path and digest
 * to match in one line. Recording reads it the same way, rebuilds the text without the old entry
 * for that path, and moves a finished temporary file over the list. Both report an unusable list
 * through one flag, so the user is told once per list object.
 */
#include "control/trust.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <random>
#include <vector>

#include "console/colours.h"
#include "console/messages.h"
#include "control/commands.h"
#include "control/directives.h"
#include "platform/files.h"
#include "platform/system.h"
#include "watch/file_digest.h"

namespace {

constexpr std::size_t kDigestLength = 32;

const char* const kListHeader =
    "# The preference files that proofkiln lets run and choose programs.\n"
    "# Each line: the MD5 digest of the file's contents, a blank, its full path.\n";

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

/// The path of an entry line, or "" when the line is no entry.
std::string entryPath(const std::string& line, std::string* digest = nullptr) {
  // The shortest entry has 34 characters: 32 digits, the blank and one character of path. An
  // entry's path is therefore never empty, which leaves "" free to mean "no entry".
  if (line.size() < kDigestLength + 2 || line[kDigestLength] != ' ') return std::string();
  for (std::size_t i = 0; i < kDigestLength; ++i)
    if (!isHexDigit(line[i])) return std::string();
  if (digest) *digest = line.substr(0, kDigestLength);
  return line.substr(kDigestLength + 1);
}

enum class ReadResult { Read, Missing, Failed };

/// Every line of the list, without its line end.
ReadResult readLines(const std::string& path, std::vector<std::string>& lines) {
  // Missing and Failed are kept apart because a missing list may be created by record, while one
  // that fails to read must stay untouched.
  lines.clear();
  if (!platform::pathExists(path)) return ReadResult::Missing;
  if (!platform::isRegularFile(path)) return ReadResult::Failed;
  std::ifstream in(platform::toFsPath(path), std::ios::binary);
  if (!in.is_open()) return ReadResult::Failed;
  std::string line;
  while (std::getline(in, line)) {
    // Binary mode leaves the carriage return of a CRLF line end in place, and it would otherwise
    // become part of the path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // The loop also ends at a normal end of file, so only bad() tells a read error from a complete
  // read.
  return in.bad() ? ReadResult::Failed : ReadResult::Read;
}

std::string directoryOf(const std::string& path) {
  // The test comes before the decrement, so index 0 is still examined and the unsigned counter
  // does not wrap inside the body.
  for (std::size_t i = path.size(); i-- > 0;)
    if (platform::isPathSeparator(path[i])) return path.substr(0, i);
  return std::string();
}

/// A name beside the list that no other run picks at the same time.
std::string temporaryName(const std::string& path) {
  std::random_device random;
  const std::uint64_t value = (std::uint64_t(random()) << 32) ^ random();
  static const char digits[] = "0123456789abcdef";
  std::string suffix;
  for (int shift = 60; shift >= 0; shift -= 4) suffix += digits[(value >> shift) & 0xF];
  return path + ".new-" + suffix;
}

}  // namespace

bool preferenceLineIsRisky(const ParsedCommand& command) {
  // Only well-formed load and allow lines are exempt; one with a parse error is judged by
  // directiveAllowed like the rest.
  if (command.error == 0 && (command.is(CommandId::Load) || command.is(CommandId::Allow)))
    return false;
  return !directiveAllowed(command);
}

std::string contentDigest(const std::string& bytes) {
  FileDigest digest;
  digest.start();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  constexpr std::size_t kChunk = 1u << 20;
  for (std::size_t done = 0; done < bytes.size(); done += kChunk) {
    // Each piece is at most 1 MiB, so the cast to 32 bits loses nothing. 2.5 MiB goes in as 1, 1
    // and 0.5 MiB; empty input skips the loop.
    const std::size_t length = std::min(kChunk, bytes.size() - done);
    digest.update(data + done, static_cast<std::uint32_t>(length));
  }
  digest.finish();
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest.digest) {
    // High half first: the byte 0x0a becomes "0a", so leading zeros are kept.
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

AllowList::AllowList() {
  const std::string directory = platform::userStateDirectory("proofkiln");
  if (!directory.empty()) path_ = directory + platform::kPathSeparator + "allowed";
}

AllowList::AllowList(std::string path) : path_(std::move(path)) {}

void AllowList::reportUnusable(const std::string& problem) {
  if (reported_) return;
  reported_ = true;
  writeColoured(std::cout, colourYellow,
                problem + ": no preference file is allowed to run or choose programs.\n");
}

AllowList::Lookup AllowList::lookup(const std::string& file, const std::string& digest) {
  if (path_.empty()) {
    reportUnusable("The list of allowed preference files has no place (no state directory is known)");
    return Lookup::Unusable;
  }
  std::vector<std::string> lines;
  switch (readLines(path_, lines)) {
    case ReadResult::Missing: return Lookup::NotAllowed;
    case ReadResult::Failed:
      reportUnusable("Cannot read the list of allowed preference files " + path_);
      return Lookup::Unusable;
    case ReadResult::Read: break;
  }
  for (const std::string& line : lines) {
    std::string allowedDigest;
    const std::string allowedFile = entryPath(line, &allowedDigest);
    if (!allowedFile.empty() && platform::samePath(allowedFile, file) && allowedDigest == digest)
      return Lookup::Allowed;
  }
  return Lookup::NotAllowed;
}

bool AllowList::record(const std::string& file, const std::string& digest) {
  if (path_.empty()) {
    reportUnusable("The list of allowed preference files has no place (no state directory is known)");
    return false;
  }
  // One entry is one line.
  if (file.empty() || file.find_first_of("\r\n") != std::string::npos || digest.size() != kDigestLength) {
    writeColoured(std::cout, colourBrightRed,
                  "The path " + file + " cannot be kept in the list of allowed preference files.\n");
    return false;
  }
  std::vector<std::string> lines;
  // A list that is there but cannot be read is never written over: the
  // entries it holds would be lost.
  if (readLines(path_, lines) == ReadResult::Failed) {
    reportUnusable("Cannot read the list of allowed preference files " + path_);
    return false;
  }
  std::string text;
  if (lines.empty()) text = kListHeader;
  for (const std::string& line : lines) {
    const std::string listed = entryPath(line);
    // Comments and malformed lines give "" and are copied through; only entries for this same path
    // are dropped, even if there are several.
    if (!listed.empty() && platform::samePath(listed, file)) continue;
    text += line + '\n';
  }
  text += digest + ' ' + file + '\n';

  const std::string directory = directoryOf(path_);
  const std::string temporary = temporaryName(path_);
  // A list path without a separator has no directory to make.
  bool written = directory.empty() || platform::createDirectories(directory);
  if (written) {
    std::ofstream out(platform::toFsPath(temporary), std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffered text, so a full disk may show only now; the check and the move
    // must come after it.
    out.close();
    written = !out.fail();
    if (written) written = platform::moveFileReplace(temporary, path_) == 0;
    if (!written) platform::deleteFile(temporary);
  }
  if (!written) reportUnusable("Cannot write the list of allowed preference files " + path_);
  return written;
}

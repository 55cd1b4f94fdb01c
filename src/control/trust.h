#pragma once
// What a document's preference file may do without the user's leave, and
// the user's list of the preference files allowed to do the rest.
//
// A preference file travels with its document (a shared folder, a
// repository, an archive), so the lines that start or choose a program
// apply only from a file the user has allowed: its full path and the MD5
// digest of its contents are in the allow list. Any change of the file
// needs a new allowing.
//
// The allow list is a text file. Lines that begin with "#" and empty
// lines are comments; every other line is the lower-case hexadecimal MD5
// digest of an allowed file's contents (32 characters), one blank, and
// the file's full path (UTF-8) to the end of the line. A path appears at
// most once. The list is written whole into a new file beside it, which
// then replaces it, so that a run that ends meanwhile never leaves half a
// list behind.

#include <string>

struct ParsedCommand;

/// Whether a line of a preference file needs the user's leave: it does
/// what a document's directive may not do (run, spawn, custom,
/// custom_args, an ini that names no engine this program knows, an
/// aux-directory that is no plain relative directory name). load and
/// allow are never carried out from a preference file at all, and are no
/// risky lines.
bool preferenceLineIsRisky(const ParsedCommand& command);

/// The MD5 digest of bytes, as 32 lower-case hexadecimal digits.
std::string contentDigest(const std::string& bytes);

class AllowList {
public:
  enum class Lookup { Allowed, NotAllowed, Unusable };

  /// The list at $XDG_STATE_HOME/proofkiln/allowed (~/.local/state/...
  /// without it; %LOCALAPPDATA%\Proofkiln\allowed on Windows).
  AllowList();
  /// The list in that file; "" when it has no place.
  explicit AllowList(std::string path);

  /// Whether the file of that full path, with contents of that digest, is
  /// allowed. A missing list allows nothing; a list that cannot be read is
  /// Unusable, which allows nothing either.
  Lookup lookup(const std::string& file, const std::string& digest);
  /// Adds the file with its digest, in place of an earlier entry for the
  /// same path. false when the list cannot be read or written.
  bool record(const std::string& file, const std::string& digest);

  const std::string& path() const { return path_; }

private:
  /// Says once, for the run, that the list cannot serve.
  void reportUnusable(const std::string& problem);

  std::string path_;
  bool reported_ = false;
};

#pragma once
// Precompiling the preamble into a format file.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/settings.h"

class RunControl;
class StandbyEngine;

/// What the format run writes under the document's name (its job name) in
/// the auxiliary directory, besides its log: the format, renamed to
/// formatPathOf(s) once it is complete, and the recorder file, renamed to
/// the document's name and kFormatRecorderKeptSuffix. A run that is
/// aborted or cut short leaves them under these names.
inline constexpr const char* kFormatRunFormatSuffix = ".fmt";
inline constexpr const char* kFormatRunRecorderSuffix = ".fls";
/// The recorder file of the last format run, kept for what it lists.
inline constexpr const char* kFormatRecorderKeptSuffix = "-preamble.fls";

/// The format's name from the preamble name and the engine of s:
/// "PREAMBLENAME-INI".
std::string formatNameOf(const Settings& s);
/// Where the format named formatNameOf(s) is written: in the auxiliary
/// directory, with ".fmt".
std::string formatPathOf(const Settings& s);
/// What identifies a format file: its size and modification time, as one
/// line of text; empty when it cannot be examined.
std::string formatFileStamp(const std::string& path);

/// What a build learned about precompiling the document, for the caller
/// to keep with the document.
struct FormatReport {
  /// A format run ran to its end: the preamble's dependency list is new.
  bool formatRun = false;
  /// Set when the build found out whether compilations should go without
  /// the format: true after the engine crashed against the format, or when
  /// the preamble holds what a format cannot keep; false when a fresh
  /// format served, or when none could be made (the next build tries
  /// again).
  std::optional<bool> suspendFormat;
  /// Set when the format run found the end of the internal preamble
  /// elsewhere than findPreambleEnd placed it before the run: the byte
  /// offset of findPreambleEnd now.
  std::optional<int32_t> preambleEnd;
  /// With preambleEnd: the main file's first preambleEnd bytes as the
  /// format run read them; nothing when the file changed while it ran.
  std::optional<std::string> preambleRead;
};

/// Builds the format, then compiles against it. The format run's job is
/// the document's name, so that \jobname in the preamble is what a plain
/// run gives; the format is then renamed to formatPathOf(s). Returns -1
/// when aborted; otherwise compileDocument's result, or, when that is 0,
/// the format run's (its errors are the preamble's, which a compilation
/// against the format no longer shows). When no format was written, the
/// document is compiled without one, with a yellow line that says why.
/// formatBuildRunning is set while the format run lasts, however it ends.
/// An engine that dumps no format (formatEngineOf) gets no format run: a
/// yellow line says why, the document is compiled without a format, and
/// the report says to keep it off.
/// A waiting standby is ended first: it holds the old format; standby, when
/// given, may then serve the compilation.
int createFormatFile(RunControl& runControl, const Settings& s,
                     std::atomic<bool>& formatBuildRunning, FormatReport* report = nullptr,
                     StandbyEngine* standby = nullptr);

/// A compilation that uses the format where it can: against the format;
/// without it when s.formatSuspended or when there is no preamble; after
/// making it when it is missing (a format run that wrote none leaves none,
/// so the next build tries again). When the engine crashes against the
/// format, the document is compiled once more without it, with a yellow
/// line, and the report says to keep it off. An engine that dumps no
/// format goes as createFormatFile takes it, without the line about a
/// missing format.
int compileUsingFormat(RunControl& runControl, const Settings& s,
                       std::atomic<bool>& formatBuildRunning, FormatReport* report = nullptr,
                       StandbyEngine* standby = nullptr);

/// Whether a line of the main file (without its line end) is the one at
/// which the format's line reader starts the document: its text before
/// the first "%", with spaces and tabs dropped, is "\begin{document}".
bool lineStartsDocument(std::string_view line);

/// Searches the main file at path, line by line, for the line that ends
/// the preamble: the first that lineStartsDocument accepts, or the first
/// that holds "\begin{document}" outside a comment at all (which
/// beginDocumentLineRecognised then rejects). Comments do not count, nor
/// do the lines before line fromLine (the first line is 1; a line ends
/// where the engine ends it). Stores in offset the byte offset just past
/// the last character of that line that is neither blank nor part of its
/// comment.
bool findBeginDocument(const std::string& path, int32_t* offset, int32_t fromLine = 1);

/// Where the internal preamble of s ends for its format: findBeginDocument
/// in s.documentPath from the line at which the format run of the format at
/// s.formatPath began the document (noted beside that format, at
/// beginLineMarkPath), so that a "\begin{document}" that the run passed
/// over (in an \iffalse block, a filecontents environment) does not end
/// it. From the first line when no line is noted for that format, or none
/// is found from there.
bool findPreambleEnd(const Settings& s, int32_t* offset);

/// Beside the format at s.formatPath: its size and time, and the line of
/// the main file at which its format run began the document.
std::string beginLineMarkPath(const Settings& s);

/// Whether a compilation against an internal preamble's format would start
/// the document at the line of the main file that ends at preambleLength
/// (as findBeginDocument gave it): lineStartsDocument. When it would not,
/// lineOut gets that line (without its line end).
bool beginDocumentLineRecognised(const std::string& mainFile, int32_t preambleLength,
                                 std::string* lineOut);

/// The yellow warning for such a line: names it and says how to make
/// precompilation work; the document is then compiled without a format.
void warnUnrecognisedBeginDocument(const std::string& line);

#pragma once
// The engine's recorder file (-recorder): every file a run opened, one
// "INPUT path" or "OUTPUT path" line each, after a "PWD dir" line. The
// format run writes one, so that the preamble's own files (a local class
// or package, a file read by \input without braces) are known, which the
// hooks on \input and \include cannot see; so does each compilation with
// an engine that dumps no format, whose preamble no format run reads.

#include <string>
#include <vector>

#include "control/settings.h"

/// The files of the document's own that the recorder text lists as read,
/// each once, in the order first read, written as the dependency lists
/// write names: relative to the document directory as the engine gave
/// them (without a leading "./"), or absolute. Left out are:
/// - the distribution's files (absolute paths outside the document's
///   directory);
/// - what a run writes: files the run itself wrote, files in the auxiliary
///   directory, and, without one, the document's own auxiliary files
///   beside it (named after the document);
/// - the main file and the preamble file, which are watched already;
/// - names whose last part has no extension, which a dependency list
///   cannot name.
std::vector<std::string> documentFilesRead(const std::string& recorderText, const Settings& s);

/// After a format run: the files of documentFilesRead that the preamble's
/// dependency list (preambleDepPath) does not name yet are appended to it,
/// one per line. Nothing happens without the recorder file.
void recordPreambleFiles(const std::string& recorderFile, const Settings& s);

/// The same for any dependency list: the files of documentFilesRead that
/// the list at listPath does not name yet are appended to it.
void recordFilesRead(const std::string& recorderFile, const std::string& listPath, const Settings& s);

#pragma once
// The TeX engines this program knows by name. A document's directive may
// choose only one of these; the command line and the prompt may name any
// program, as they are the user's own.

#include <span>
#include <string>

struct EngineInfo {
  const char* name;
  /// The extension of what the engine typesets.
  const char* outputExtension;
  /// The program that dumps this engine's format of the preamble and
  /// compiles against it, or nullptr when the engine cannot keep a
  /// preamble in a format; noFormatReason then says why, as the end of a
  /// sentence.
  const char* formatEngine;
  const char* noFormatReason;
  /// How the engine's log begins, for an engine without a format, whose
  /// missing format cannot tell that another engine made the last output.
  const char* logBanner;
};

/// Every known engine. An engine added here is one a directive may choose,
/// and the output extension follows it.
std::span<const EngineInfo> knownEngines();

/// The known engine of that exact name, or nullptr.
const EngineInfo* findEngine(const std::string& name);

/// The program of the format run and of the compilations against its
/// format for the engine named ini: pdftex for every engine this program
/// does not know, as for latex and pdflatex. nullptr for an engine that
/// cannot dump a format, whose documents are compiled without one.
const char* formatEngineOf(const std::string& ini);

/// Whether a compilation's log was written by the engine named ini: false
/// only for an engine with a logBanner whose log does not begin with it
/// (an empty log included).
bool logWrittenBy(const std::string& logText, const std::string& ini);

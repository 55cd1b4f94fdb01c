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
};

/// Every known engine. An engine added here is one a directive may choose,
/// and the output extension follows it.
std::span<const EngineInfo> knownEngines();

/// The known engine of that exact name, or nullptr.
const EngineInfo* findEngine(const std::string& name);

/*
 * Holds one constant table of engines; findEngine scans it in order, case-sensitively, and returns
 * pointers that stay valid throughout.
 */
#include "control/engines.h"

namespace {

constexpr EngineInfo kEngines[] = {
    {"latex", ".dvi"},
    {"pdflatex", ".pdf"},
    {"tex", ".dvi"},
    {"pdftex", ".pdf"},
};

}  // namespace

std::span<const EngineInfo> knownEngines() { return kEngines; }

const EngineInfo* findEngine(const std::string& name) {
  for (const EngineInfo& engine : kEngines)
    if (name == engine.name) return &engine;
  return nullptr;
}

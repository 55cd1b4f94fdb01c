#include "texjobs/engines.h"

namespace {

constexpr EngineInfo kEngines[] = {
    {"latex", ".dvi", "pdftex", nullptr, nullptr},
    {"pdflatex", ".pdf", "pdftex", nullptr, nullptr},
    {"tex", ".dvi", "pdftex", nullptr, nullptr},
    {"pdftex", ".pdf", "pdftex", nullptr, nullptr},
    // Even \documentclass{article} loads an OpenType font under XeLaTeX
    // (Latin Modern, when the class sets the font size), and XeTeX stops
    // at the \dump of a format that holds one.
    {"xelatex", ".pdf", nullptr, "XeTeX cannot dump a format once LaTeX has loaded its OpenType fonts",
     "This is XeTeX,"},
    // TeX Live's lualatex is luahbtex with the lualatex format; luaotfload
    // keeps its fonts in Lua, which no format holds.
    {"lualatex", ".pdf", nullptr,
     "LuaTeX cannot keep its Lua state, the fonts of luaotfload among it, in a format",
     "This is Lua"},  // LuaTeX or LuaHBTeX
};

}  // namespace

std::span<const EngineInfo> knownEngines() { return kEngines; }

const EngineInfo* findEngine(const std::string& name) {
  for (const EngineInfo& engine : kEngines)
    if (name == engine.name) return &engine;
  return nullptr;
}

const char* formatEngineOf(const std::string& ini) {
  const EngineInfo* engine = findEngine(ini);
  return engine ? engine->formatEngine : "pdftex";
}

bool logWrittenBy(const std::string& logText, const std::string& ini) {
  const EngineInfo* engine = findEngine(ini);
  if (!engine || !engine->logBanner) return true;
  return logText.starts_with(engine->logBanner);
}

// The layers of the program include one way: platform <- console <-
// texjobs <- watch <- control, and cmdline <- control. Below control/ the
// one header of control/ that may be included is the settings record,
// which is data only and includes nothing of the program itself, so that
// no lower layer reaches a higher one even through it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What each layer may include besides itself.
const std::map<std::string, std::set<std::string>> kLowerLayers = {
    {"platform", {}},
    {"console", {"platform"}},
    {"texjobs", {"platform", "console"}},
    {"watch", {"platform", "console", "texjobs"}},
    {"cmdline", {"platform", "console"}},
    {"control", {"platform", "console", "texjobs", "watch", "cmdline"}},
};

const std::string kDataHeader = "control/settings.h";

struct Include {
  std::string file;  // relative to src/
  int line;
  std::string target;
  bool quoted;
};

bool isTestFile(const std::string& name) {
  return name.ends_with("_test.cpp") || name.find("_test_") != std::string::npos ||
         name.ends_with("_fixture.h");
}

// The #include lines of every program file of the layers.
std::vector<Include> programIncludes(std::map<std::string, int>* filesPerLayer) {
  static const std::regex include(R"re(^\s*#\s*include\s*(["<])([^">]+)[">])re");
  const fs::path src = fs::path(PK_SOURCE_DIR) / "src";
  std::vector<Include> found;
  for (const auto& [layer, lower] : kLowerLayers) {
    for (const auto& entry : fs::directory_iterator(src / layer)) {
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      if ((ext != ".h" && ext != ".cpp") || isTestFile(name)) continue;
      ++(*filesPerLayer)[layer];
      std::ifstream in(entry.path());
      std::string text;
      for (int n = 1; std::getline(in, text); ++n) {
        std::smatch m;
        if (std::regex_search(text, m, include))
          found.push_back({layer + "/" + name, n, m[2].str(), m[1].str() == "\""});
      }
    }
  }
  return found;
}

std::string layerOf(const std::string& path) { return path.substr(0, path.find('/')); }

TEST(IncludeOrder, NoLayerIncludesAHigherOne) {
  std::map<std::string, int> filesPerLayer;
  const std::vector<Include> includes = programIncludes(&filesPerLayer);
  // A wrong source directory would find nothing and pass.
  for (const auto& [layer, lower] : kLowerLayers) EXPECT_GT(filesPerLayer[layer], 0) << layer;

  std::vector<std::string> upward;
  for (const Include& inc : includes) {
    if (!inc.quoted) continue;
    const std::string from = layerOf(inc.file);
    const std::string to = layerOf(inc.target);
    const auto lower = kLowerLayers.find(from)->second;
    const bool allowed = to == from || lower.count(to) > 0 || inc.target == kDataHeader;
    if (!allowed)
      upward.push_back(inc.file + ":" + std::to_string(inc.line) + " includes " + inc.target);
  }
  EXPECT_TRUE(upward.empty()) << [&] {
    std::string all;
    for (const auto& u : upward) all += u + "\n";
    return all;
  }();
}

TEST(IncludeOrder, TheSettingsHeaderIsDataOnly) {
  std::ifstream in(fs::path(PK_SOURCE_DIR) / "src" / kDataHeader);
  ASSERT_TRUE(in) << kDataHeader;
  std::vector<std::string> faults;
  std::string text;
  for (int n = 1; std::getline(in, text); ++n) {
    const std::string code = text.substr(0, text.find("//"));
    const std::string where = kDataHeader + ":" + std::to_string(n) + ": ";
    // Only the standard library: a header of the program would bring its
    // layer along into every layer that includes this one.
    if (code.find("#include") != std::string::npos && code.find('<') == std::string::npos)
      faults.push_back(where + text);
    // Enumerations, records and their fields need no parenthesis; a
    // function declaration does.
    if (code.find('(') != std::string::npos) faults.push_back(where + text);
  }
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    return all;
  }();
}

}  // namespace

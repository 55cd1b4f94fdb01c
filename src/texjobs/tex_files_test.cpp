/*
 * Feeds fixed text to the two parsers, namesFoundByKpsewhich and filesOpenedForWriting, so neither
 * kpsewhich nor an engine has to be installed.
 */
#include "texjobs/tex_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(KpsewhichOutput, NamesAreMatchedByTheEndOfThePathsFound) {
  const std::string output =
      "/usr/share/texlive/texmf-dist/tex/latex/base/size11.clo\n"
      "/usr/share/texlive/texmf-dist/tex/generic/pgf/frontendlayer/tikz/tikz.code.tex\r\n"
      "C:\\texlive\\texmf-dist\\tex\\latex\\hyperref\\hpdftex.def\n"
      "./chapters/intro.tex\n"
      "/usr/share/texlive/texmf-dist/tex/latex/sub/dir/file.sty\n";
  // A name matches when a path ends in "/" plus the name. That slash is why "ir/file.sty" and
  // "11.clo" fail although the text of some path ends in them.
  struct Case {
    const char* name;
    bool found;
  } cases[] = {
      {"size11.clo", true},
      {"tikz.code.tex", true},        // a line ending in CR LF
      {"hpdftex.def", true},          // Windows separators
      {"chapters/intro.tex", false},  // found in the current directory: the document's own
      {"dir/file.sty", true},         // a name with a directory
      {"ir/file.sty", false},         // only whole components count
      {"file.sty", true},
      {"size10.clo", false},          // not printed: not found
      {"11.clo", false},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  const std::vector<bool> found = namesFoundByKpsewhich(names, output);
  // Stops here on a wrong size, since the loop below indexes both vectors together.
  ASSERT_EQ(found.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(found[i], cases[i].found) << names[i];
  // No output still gives one false per name, not an empty vector.
  EXPECT_EQ(namesFoundByKpsewhich(names, ""), std::vector<bool>(names.size(), false));
}

TEST(CompilationLog, OpenoutLinesNameTheFilesWritten) {
  // TeX breaks its log lines after 79 characters.
  const std::string longName = "chapters/a-chapter-with-a-rather-long-name/and-a-longer-file-name.aux";
  // 13 characters before the name, 69 in it and 2 after make 84, so the log below breaks the line
  // into 79 characters and the remaining "aux'.".
  const std::string longLine = "\\openout2 = `" + longName + "'.";
  ASSERT_GT(longLine.size(), 79u);
  const std::string log =
      "This is pdfTeX, Version 3.141592653\n"
      "\\openout1 = `doc.aux'.\n"
      "\n"
      "(./doc.tex \\openout9 = `not at the start of a line'.\n"
      "\\openout6 = `doc.out'.\r\n"
      "\\openout3 = `\"with space.toc\"'.\n" +
      longLine.substr(0, 79) + "\n" + longLine.substr(79) + "\n" +
      "\\openout4 = `cut off\n"
      "\\openout5 = `doc.idx'.";
  // The line of \openout4 is shorter than 79 characters, so nothing is joined to it, and without
  // the closing "'." it is dropped. The last line counts even without a newline.
  EXPECT_EQ(filesOpenedForWriting(log),
            (std::vector<std::string>{"doc.aux", "doc.out", "with space.toc", longName, "doc.idx"}));
  EXPECT_TRUE(filesOpenedForWriting("").empty());
}

}  // namespace

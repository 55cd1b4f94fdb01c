// What TeX Live itself says: its kpsewhich, and the log of a real
// compilation.

#include "texjobs/tex_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport/support.h"

namespace {

using testing_support::TempDir;

// The directory ends in a separator while the auxiliary directory is a bare relative name, so the
// last check below also covers how the two are joined.
Settings documentIn(const TempDir& dir) {
  Settings s;
  s.documentLoaded = true;
  s.documentDirectory = dir.path() + "/";
  s.documentName = "doc";
  s.documentPath = dir.file("doc.tex");
  s.auxDirectory = "TeXAux";
  return s;
}

TEST(TexFilesWithTeXLive, TheSearchPathFindsTheDistributionsFilesOnly) {
  TempDir dir;
  testing_support::writeFile(dir.file("mine.sty"), "% the document's own\n");
  const std::vector<bool> found = findOnTexSearchPath(
      {"article.cls", "size11.clo", "tikz.code.tex", "no-such-file-kiln.sty", "mine.sty"},
      documentIn(dir));
  // mine.sty exists, but in the directory kpsewhich is run from, so it counts as the document's
  // own and gets false like the name that exists nowhere.
  EXPECT_EQ(found, (std::vector<bool>{true, true, true, false, false}));
}

TEST(TexFilesWithTeXLive, TheLogNamesWhatTheCompilationWrote) {
  TempDir dir;
  testing_support::writeFile(dir.file("doc.tex"),
                             "\\documentclass{article}\n\\begin{document}\n\\tableofcontents\n"
                             "\\section{One}\n\\end{document}\n");
  // pdflatex does not create its output directory, so TeXAux has to be there before the run.
  testing_support::writeFile(dir.file("TeXAux/.keep"), "");
  std::string output;
  testing_support::ProgramSession::Options options;
  options.workingDirectory = dir.path();
  ASSERT_EQ(testing_support::runProgramToEnd(testing_support::findOnPath("pdflatex"),
                                             {"-output-directory=TeXAux", "-interaction=nonstopmode",
                                              "doc.tex"},
                                             &output, options),
            0)
      << output;
  std::vector<std::string> written = filesWrittenByCompilation(documentIn(dir));
  // Sorted so that the order of the \openout lines in the log does not matter.
  std::sort(written.begin(), written.end());
  // The .toc comes from \tableofcontents. The .log and .pdf are missing because TeX does not open
  // them through \openout.
  EXPECT_EQ(written, (std::vector<std::string>{"doc.aux", "doc.toc"}));
  EXPECT_EQ(compilationOutputDirectory(documentIn(dir)), dir.path() + "/TeXAux");
}

}  // namespace

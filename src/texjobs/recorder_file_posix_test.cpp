/*
 * Checks which names documentFilesRead keeps from a recorder text, and what recordPreambleFiles
 * then appends to the preamble's list. The filter tests resolve paths as text alone, so
 * directories such as /home/a/paper need not exist. The last test works on real files in a
 * temporary directory.
 */
#include "texjobs/recorder_file.h"

#include <gtest/gtest.h>

#include "testsupport/support.h"
#include "texjobs/paths.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// The directory must end with a separator, because auxPath joins without one. An empty
// auxDirectory puts the auxiliary files beside the document.
Settings documentIn(const std::string& directory, const std::string& auxDirectory = "TeXAux") {
  Settings s;
  s.documentDirectory = directory;
  s.documentName = "paper";
  s.auxDirectory = auxDirectory;
  s.preambleKind = PreambleKind::Internal;
  s.preambleFile = "paper.tex";
  return s;
}

// What a format run's recorder file lists, and which of it is the
// document's own.
TEST(RecorderFile, KeepsTheDocumentsOwnFilesOnce) {
  // Duplicates are found by resolved path, and the first spelling wins, less its "./".
  // "../shared/macros.sty" stays because only absolute names must lie below the document
  // directory. "/home/a/papers-other" fails that test since whole components are compared, not
  // string prefixes. gen.sty goes because the run also wrote it.
  const std::string recorder =
      "PWD /home/a/paper\n"
      "INPUT /usr/share/texlive/texmf-dist/web2c/texmf.cnf\n"
      "INPUT /usr/share/texlive/texmf-dist/tex/latex/base/article.cls\n"
      "INPUT /var/lib/texmf/web2c/pdftex/pdflatex.fmt\n"
      "INPUT paper.tex\n"
      "OUTPUT TeXAux/paper.log\n"
      "INPUT ./myclass.cls\n"
      "INPUT ./myclass.cls\n"
      "INPUT myclass.cls\n"
      "INPUT ./mystyle.sty\n"
      "INPUT sub/defs.tex\n"
      "INPUT ./sub/../sub/defs.tex\n"
      "INPUT /home/a/paper/logo.pdf\n"
      "INPUT /home/a/paper/TeXAux/paper.aux\n"
      "INPUT TeXAux/paper.out\n"
      "INPUT ../shared/macros.sty\n"
      "OUTPUT TeXAux/written.tex\n"
      "INPUT TeXAux/written.tex\n"
      "OUTPUT gen.sty\n"
      "INPUT ./gen.sty\n"
      "INPUT Makefile\n"
      "INPUT /home/a/papers-other/x.sty\n"
      "INPUT /home/a/paper/deep/er/file name.tex\r\n";
  const std::vector<std::string> expected = {"myclass.cls", "mystyle.sty", "sub/defs.tex",
                                             "/home/a/paper/logo.pdf", "../shared/macros.sty",
                                             "/home/a/paper/deep/er/file name.tex"};
  EXPECT_EQ(documentFilesRead(recorder, documentIn("/home/a/paper/")), expected);
}

TEST(RecorderFile, TheExternalPreambleFileIsWatchedAlready) {
  Settings s = documentIn("/d/");
  s.preambleKind = PreambleKind::External;
  // Resolved against the document directory, this equals the recorder's "./preamble.tex", so the
  // differing spelling does not matter.
  s.preambleFile = "preamble.tex";
  const std::string recorder = "PWD /d\nINPUT ./preamble.tex\nINPUT ./local.sty\n";
  EXPECT_EQ(documentFilesRead(recorder, s), std::vector<std::string>{"local.sty"});
}

// Without an auxiliary directory the document's auxiliary files lie beside
// it; a compilation rewrites them, so they are never preamble files.
TEST(RecorderFile, WithoutAnAuxiliaryDirectoryTheDocumentsOwnOutputIsLeftOut) {
  // An own auxiliary file has "." or "-" right after "paper" and lies directly beside the
  // document. "papers.sty" has an "s" there, and "sub/paper.cfg" is one level deeper, so both are
  // kept.
  const std::string recorder =
      "PWD /d\nINPUT ./paper.slnc\nINPUT paper-blx.bib\nINPUT ./papers.sty\nINPUT sub/paper.cfg\n";
  EXPECT_EQ(documentFilesRead(recorder, documentIn("/d/", "")),
            (std::vector<std::string>{"papers.sty", "sub/paper.cfg"}));
}

TEST(RecorderFile, AppendsWhatThePreamblesListLacks) {
  TempDir dir;
  Settings s = documentIn(dir.path() + "/");
  // "sub/defs" has no extension and is read as "sub/defs.tex", which matches the recorder's entry;
  // only mystyle.sty is new. The closing line end matters, as the new name is appended straight
  // after the existing text.
  writeFile(dir.file("TeXAux/paper-preamble.dep"), "size10.clo\nsub/defs\n");
  writeFile(dir.file("TeXAux/paper-preamble.fls"),
            "PWD " + dir.path() + "\nINPUT ./sub/defs.tex\nINPUT ./mystyle.sty\n");
  recordPreambleFiles(dir.file("TeXAux/paper-preamble.fls"), s);
  EXPECT_EQ(readFile(preambleDepPath(s)), "size10.clo\nsub/defs\nmystyle.sty\n");
  // No recorder file: nothing changes.
  recordPreambleFiles(dir.file("TeXAux/missing.fls"), s);
  EXPECT_EQ(readFile(preambleDepPath(s)), "size10.clo\nsub/defs\nmystyle.sty\n");
}

}  // namespace

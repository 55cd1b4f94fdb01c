/*
 * Checks the distribution code against the real system: the TeX programs on PATH, symbolic links
 * and the process environment. The detected distribution is kept for the whole process, so the
 * detection test comes first, before EngineTest::SetUp forces TeX Live, and the MiKTeX case runs
 * in a child process. The bibtex test typesets a small document into TeXAux and then runs what
 * bibtexInvocation returns, so a wrong search path shows as a missing bibliography.
 */
#include "texjobs/distribution.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <iterator>

#include "texjobs/engine_test_fixture.h"

namespace {

using namespace engine_test;

// Runs first in this program, before anything forces the distribution.
TEST(DistributionDetectionOnThisMachine, TeXLiveIsFoundByItsEngine) {
  EXPECT_EQ(texDistribution(), TexDistribution::TeXLive);
}

TEST(DistributionDetectionOnThisMachine, AMiKTeXEngineIsRecognised) {
  TempDir bin;
  // The second line names TeX Live, so MiKTeX comes out only if the first line alone decides.
  writeFile(bin.file("pdftex"), "#!/bin/sh\necho 'MiKTeX-pdfTeX 4.10 (MiKTeX 22.7)'\necho 'TeX Live'\n");
  fs::permissions(bin.file("pdftex"), fs::perms::owner_all, fs::perm_options::replace);
  const char* path = std::getenv("PATH");
  const std::string newPath = bin.path() + ":" + (path ? path : "");
  // A fresh process, so that the detection really runs there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the program again with only this test, so no earlier detection is
  // remembered there, and the changed PATH stays in the child. Exit code 7 means MiKTeX; TeX Live
  // gives 1 and fails the test.
  EXPECT_EXIT(
      {
        ::setenv("PATH", newPath.c_str(), 1);
        const int code = texDistribution() == TexDistribution::MiKTeX ? 7 : 1;
        // The child re-ran the test from its start, with a directory of its
        // own that std::exit would leave behind.
        std::error_code ec;
        fs::remove_all(bin.path(), ec);
        std::exit(code);
      },
      testing::ExitedWithCode(7), "");
}

class BibtexWithTeXLive : public EngineTest {};

TEST_F(BibtexWithTeXLive, FindsTheDocumentsBibAndStyleFromTheAuxDirectory) {
  writeFile(dir.file("thesis.tex"),
            "\\documentclass{article}\n\\begin{document}\nSee \\cite{knuth}.\n"
            "\\bibliographystyle{mystyle}\n\\bibliography{refs}\n\\end{document}\n");
  writeFile(dir.file("refs.bib"),
            "@book{knuth, author={Donald Knuth}, title={The TeXbook}, year={1984},"
            " publisher={Addison-Wesley}}\n");
  const std::string plainBst = readFile(
      [] {
        std::string out;
        testing_support::runProgramToEnd(testing_support::findOnPath("kpsewhich"), {"plain.bst"}, &out);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
      }());
  ASSERT_FALSE(plainBst.empty());
  // The copy gets a name of its own so that bibtex has to find it beside the document; plain.bst
  // itself would turn up on the default path.
  writeFile(dir.file("mystyle.bst"), plainBst);
  ::setenv("BIBINPUTS", "/nowhere", 1);

  Settings s = documentSettings(PreambleKind::None, "pdflatex");
  // pdflatex does not create its output directory.
  fs::create_directories(dir.file("TeXAux"));
  std::string out;
  testing_support::ProgramSession::Options options;
  options.workingDirectory = dir.path();
  ASSERT_EQ(testing_support::runProgramToEnd(testing_support::findOnPath("pdflatex"),
                                             {"-output-directory=TeXAux", "-interaction=nonstopmode", "thesis.tex"},
                                             &out, options),
            0)
      << out;

  const BibtexInvocation inv = bibtexInvocation(s);
  // What the user had set is still searched, after the document directory.
  bool sawUserPath = false;
  // The empty entry after the last colon stands for kpathsea's default path.
  for (const auto& [name, value] : inv.environment)
    if (name == "BIBINPUTS") sawUserPath = value == dir.path() + ":/nowhere:";
  EXPECT_TRUE(sawUserPath);

  CoutCapture capture;
  EXPECT_EQ(runControl.run(inv.commandLine, &inv.workingDirectory, FilterMode::Raw, inv.environment), 0);
  ::unsetenv("BIBINPUTS");
  // The title gets here only if both refs.bib and mystyle.bst were found from TeXAux.
  EXPECT_THAT(readFile(dir.file("TeXAux/thesis.bbl")), testing::HasSubstr("The TeXbook"));
}

TEST(AuxSubdirectoriesWithLinks, ALinkedDirectoryIsMirroredButNeverEntered) {
  TempDir doc;
  TempDir outside;
  writeFile(doc.file("book.tex"), "x");
  writeFile(outside.file("sub/x.tex"), "x");
  writeFile(outside.file("y.tex"), "x");
  fs::create_directory_symlink(outside.path(), doc.file("linked"));
  // A link back up the tree would make the walk endless if it were entered.
  fs::create_directory_symlink(doc.path(), doc.file("chapters"));
  Settings s;
  s.documentDirectory = doc.path() + "/";
  s.documentName = "book";
  s.auxDirectory = "TeXAux";
  fs::create_directory(doc.file("TeXAux"));
  prepareAuxSubdirectories(s);
  EXPECT_TRUE(fs::is_directory(doc.file("TeXAux/linked")));
  EXPECT_TRUE(fs::is_directory(doc.file("TeXAux/chapters")));
  // The target's sub holds x.tex, so only the link keeps it from getting a counterpart; linked
  // itself gets one for y.tex.
  EXPECT_FALSE(fs::exists(doc.file("TeXAux/linked/sub")));
  EXPECT_FALSE(fs::exists(doc.file("TeXAux/chapters/chapters")));
  // Nothing was written through the links.
  EXPECT_FALSE(fs::exists(outside.file("TeXAux")));
  // The two entries are sub and y.tex.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 2);
}

}  // namespace

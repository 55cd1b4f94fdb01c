/*
 * Assembles one line of TeX that puts a wrapper in place of \InputIfFileExists. Depending on two
 * settings, the wrapper writes its first argument to the .dep list, swallows its first call, or
 * does both, and it hands its three arguments on to the saved original. P is spliced in before
 * each parameter digit, so the text fits either nesting level.
 */
#include "texjobs/hooks.h"

#include "control/settings.h"

std::string dependencyHookCode(const Settings& s, std::string_view P) {
  const bool record = s.autoDependencies;
  const bool skipFirst = s.preambleKind == PreambleKind::External;
  std::string code;
  auto add = [&code](std::string_view piece) { code.append(piece); };
  if (record) {
    // Through \detokenize, so that the bytes of a name outside ASCII are
    // read as plain characters, not as LaTeX's active UTF-8 characters.
    add(" \\newwrite\\dependfile \\immediate\\openout\\dependfile = \\\"\\detokenize{");
    add(s.documentName);
    // The \ifx guard saves the original once; saving again on a second pass would make the wrapper
    // call itself without end.
    add("}.dep\\\" \\ifx\\KILN@ORG@InputIfFileExists\\@undefined\\let\\KILN@ORG@InputIfFileExists\\InputIfFileExists\\fi");
    add(" \\long\\def\\KILN@InputIfFileExists");
    add(P);
    add("1");
    add(P);
    add("2");
    add(P);
    // The swallowed call only defines \KILN@i, so the external preamble is neither read nor
    // listed.
    if (skipFirst)
      add("3{\\ifx\\KILN@i\\@undefined\\def\\KILN@i{1}\\else\\immediate\\write\\dependfile{");
    else
      add("3{\\immediate\\write\\dependfile{");
    add(P);
    add("1}\\KILN@ORG@InputIfFileExists{");
    add(P);
    add("1}{");
    add(P);
    add("2}{");
    add(P);
    add(skipFirst ? "3}\\fi}" : "3}}");
    add(" \\let\\InputIfFileExists\\KILN@InputIfFileExists");
  } else if (skipFirst) {
    add(" \\ifx\\KILN@ORG@InputIfFileExists\\@undefined\\let\\KILN@ORG@InputIfFileExists\\InputIfFileExists\\fi \\long\\def\\KILN@InputIfFileExists");
    add(P);
    add("1");
    add(P);
    add("2");
    add(P);
    add("3{\\ifx\\KILN@i\\@undefined\\def\\KILN@i{1}\\else\\KILN@ORG@InputIfFileExists{");
    add(P);
    add("1}{");
    add(P);
    add("2}{");
    add(P);
    add("3}\\fi} \\let\\InputIfFileExists\\KILN@InputIfFileExists");
  }
  return code;
}

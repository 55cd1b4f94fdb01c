#!/usr/bin/env bash
# The install test, run by `make test-install` against a build directory:
#   - `make install` into a temporary prefix, and with DESTDIR: the files;
#   - the installed program: its --help, its banner's version, a real
#     compilation of the example paper;
#   - the manual page: `man -l` renders it without a warning, `man` finds it
#     under the prefix, and it documents every option and setting the program
#     has;
#   - the bash completion, loaded the way bash-completion loads it: the
#     options and their values, as the program's own usage text lists them,
#     and the file names;
#   - the Debian package (`make deb`), read back with dpkg-deb: its fields,
#     its dependencies, its files, and its program run from the package.
# Nothing is installed into the system. Every check runs even after one has
# failed; the script fails when any did.
#
# Usage: scripts/test-install.sh BUILD_DIR
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd) || exit 2
work=$(mktemp -d "${TMPDIR:-/tmp}/pk-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The program reads the user's settings file and writes the allow list: the
# test's own, never the real ones of whoever runs it.
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state

failures=0
checks=0
pass() { checks=$((checks + 1)); echo "ok   $1"; }
fail() {
  checks=$((checks + 1)) failures=$((failures + 1))
  echo "FAIL $1"
  if [ $# -gt 1 ]; then printf '%s\n' "$2" | sed 's/^/     | /'; fi
}
# check NAME COMMAND...: passes when the command succeeds.
check() {
  local name=$1 output
  shift
  if output=$("$@" 2>&1); then pass "$name"; else fail "$name" "$output"; fi
}
# same NAME EXPECTED ACTUAL
same() {
  if [ "$2" == "$3" ]; then
    pass "$1"
  else
    fail "$1" "$(printf 'expected:\n%s\nactual:\n%s' "$2" "$3")"
  fi
}

# The files an install puts under its prefix, and nothing else: no test
# program, no helper of the tests.
expected_files="bin/proofkiln
share/bash-completion/completions/proofkiln
share/doc/proofkiln/README.md
share/man/man1/proofkiln.1"

files_under() { (cd "$1" 2>/dev/null && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }

# ---------------------------------------------------------------- install
prefix=$work/prefix
if output=$(make -C "$source_dir" --no-print-directory install BUILD="$build_dir" PREFIX="$prefix" 2>&1); then
  pass "make install PREFIX=$prefix"
else
  fail "make install PREFIX=$prefix" "$output"
fi
same "the installed files" "$expected_files" "$(files_under "$prefix")"

# A prefix inside the temporary directory too, so that an install that
# passes over DESTDIR writes nothing outside it.
stage=$work/stage
staged_prefix=$work/usr
if output=$(make -C "$source_dir" --no-print-directory install BUILD="$build_dir" \
  PREFIX="$staged_prefix" DESTDIR="$stage" 2>&1); then
  pass "make install DESTDIR=... PREFIX=..."
else
  fail "make install DESTDIR=... PREFIX=..." "$output"
fi
same "the staged files, under DESTDIR and PREFIX" \
  "$(sed "s|^|${staged_prefix#/}/|" <<<"$expected_files")" "$(files_under "$stage")"

program=$prefix/bin/proofkiln
check "bin/proofkiln is executable" test -x "$program"
check "the installed program is stripped" \
  bash -c "! readelf -S '$program' | grep -q '\.debug_info'"
check "the installed program has no run path into the build tree" \
  bash -c "! readelf -d '$program' | grep -E 'R(UN)?PATH'"

# --------------------------------------------------------- the program
# Run as a user runs it: by its name, found on PATH, in a directory of its own.
run_dir=$work/run
mkdir -p "$run_dir"
help_text=$(cd "$run_dir" && PATH="$prefix/bin:$PATH" NO_COLOR=1 proofkiln --help --watch=no 2>&1)
help_status=$?
same "--help without a file ends with status 255" 255 "$help_status"
check "--help prints the usage line" \
  grep -qxF "USAGE: proofkiln [options] mainfile.tex [dependencies]" <<<"$help_text"
check "--help ends with the examples" \
  grep -qxF "  proofkiln -ini=pdflatex main.tex" <<<"$help_text"
banner=$(sed -n 's/^Proofkiln Version \([0-9]*\.[0-9]*\) Build \([0-9]*\) by Velmora, [A-Z][a-z][a-z] [ 1-3][0-9] [0-9]\{4\}$/\1.\2/p' <<<"$help_text")
if [ -n "$banner" ]; then pass "the banner shows a version ($banner)"; else fail "the banner shows a version" "$help_text"; fi
version=$banner

# The options as the usage text lists them: " --NAME=..." or " --NAME ...".
usage_options=$(sed -n 's/^ \(--[a-z_-]*\).*/\1/p' <<<"$help_text")
usage_line() { grep -m1 "^ $1\([= ]\|$\)" <<<"$help_text"; }
# The settings the prompt's help lists: "  NAME=...".
prompt_help=$(cd "$run_dir" && printf 'help\n' | NO_COLOR=1 "$program" 2>&1)
prompt_settings=$(sed -n '/^Options can be configured/,$ s/^  \([a-z][a-z_-]*\)=.*/\1/p' <<<"$prompt_help")
if [ -n "$usage_options" ] && [ -n "$prompt_settings" ]; then
  pass "the usage text and the prompt's help list options and settings"
else
  fail "the usage text and the prompt's help list options and settings" "$help_text$prompt_help"
fi

# A real compilation with the installed program, of a copy of the example.
paper=$work/paper
cp -r "$source_dir/examples" "$paper"
# Whatever a run in the checkout left there must not stand in for the result.
rm -rf "$paper/TeXAux" "$paper"/*.pdf "$paper"/*.dvi
if output=$(cd "$paper" && NO_COLOR=1 "$program" --watch=no --ini=pdflatex paper.tex 2>&1) &&
  [ -s "$paper/paper.pdf" ]; then
  pass "the installed program compiles examples/paper.tex to paper.pdf"
else
  fail "the installed program compiles examples/paper.tex to paper.pdf" "$(tail -20 <<<"$output")"
fi

# ------------------------------------------------------ the manual page
page=$prefix/share/man/man1/proofkiln.1
if warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) && [ -z "$warnings" ]; then
  pass "man -l renders the page without warnings"
else
  fail "man -l renders the page without warnings" "$warnings"
fi
# Wide, so that no option is broken across lines.
rendered=$(MANWIDTH=250 man -M "$prefix/share/man" proofkiln 2>&1)
check "man finds proofkiln under the prefix's share/man" grep -q "^NAME" <<<"$rendered"
check "the page shows the banner's version" \
  grep -qF "Proofkiln ${version%.*} Build ${version##*.}" <<<"$rendered"
for section in SYNOPSIS DESCRIPTION OPTIONS "PROMPT COMMANDS" SETTINGS FILES ENVIRONMENT "EXIT STATUS"; do
  check "the page has a $section section" grep -qx "$section" <<<"$rendered"
done
for variable in NO_COLOR CLICOLOR_FORCE TERMINAL; do
  check "the page describes $variable" grep -qE "^ +$variable\$" <<<"$rendered"
done
for option in $usage_options; do
  check "the page describes the option $option" grep -qE "^ +$option([^a-z_-]|\$)" <<<"$rendered"
done
for setting in $prompt_settings; do
  check "the page describes the setting $setting" grep -qE "(^ +--$setting([^a-z_-]|\$))|$setting=" <<<"$rendered"
done

# ----------------------------------------------------- the bash completion
# bash-completion looks for a command's completion under each directory of
# XDG_DATA_DIRS, where /usr/local/share comes first by default.
complete_dir=$work/complete
mkdir -p "$complete_dir/sub"
touch "$complete_dir/a.tex" "$complete_dir/my doc.tex" "$complete_dir/notes.txt"
cat >"$work/complete.bash" <<'EOF'
source /usr/share/bash-completion/bash_completion
_completion_loader proofkiln
if [ "$1" == --loaded ]; then
  complete -p proofkiln
  shopt -s extdebug
  declare -F _proofkiln | cut -d' ' -f3-
  exit
fi
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
_proofkiln proofkiln "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|'
EOF
completion() {
  (cd "$complete_dir" && env -i PATH="$PATH" HOME="$work" XDG_DATA_DIRS="$prefix/share" \
    bash --norc --noprofile "$work/complete.bash" "$@" 2>&1)
}
# Its own copy in the system's directory would be found too, so the file
# that defined the function is part of the answer.
same "bash-completion loads the installed completion" \
  "complete -F _proofkiln proofkiln
$prefix/share/bash-completion/completions/proofkiln" "$(completion --loaded)"

# Words as bash splits them (the last one is completed, '' is empty), and
# the reply. By default "=" breaks words, so "--watch=y" reaches the
# function as "--watch" "=" "y"; without it, as one word.
while IFS= read -r line; do
  case $line in "" | "#"*) continue ;; esac
  words=${line%%=>*} reply=${line#*=>}
  words=${words%"${words##*[! ]}"} reply=${reply#"${reply%%[! ]*}"}
  set -f
  eval "set -- $words"
  set +f
  same "completing [$words]" "$reply" "$(completion proofkiln "$@")"
done <<'EOF'
-                          => --afterjob=|--allow|--autodep=|--aux-directory=|--custom=|--custom_args=|--filter=|--force|--gsview|--help|--ini=|--poll=|--preamble=|--settle=|--standby=|--synctex=|--watch=
--w                        => --watch=
--cu                       => --custom=|--custom_args=
-i                         => -ini=
-?                         => -?
--watch =                  => no|yes
--watch = y                => yes
--poll = ''                => auto|no|yes
-watch = n                 => no
--watch=y                  => --watch=yes
--filter = e               => err|err+warn
--filter=err+              => --filter=err+warn
--ini = ''                 => latex|lualatex|pdflatex|xelatex
--force ''                 => compile|fullcompile
-force f                   => fullcompile
--aux-directory = ''       => sub
--aux-directory=s          => --aux-directory=sub
--bogus = ''               =>
''                         => a.tex|my doc.tex|sub
my                         => my doc.tex
--ini = pdflatex ''        => a.tex|my doc.tex|sub
--force compile ''         => a.tex|my doc.tex|sub
--watch=no ''              => a.tex|my doc.tex|sub
a.tex ''                   => a.tex|my doc.tex|notes.txt|sub
a.tex --gsview n           => notes.txt
EOF

# Every option of the usage text is completed, and no other; an option
# whose usage shows its values in braces is completed with those values.
offered=$(completion proofkiln --)
expected=""
for option in $usage_options; do
  line=$(usage_line "$option")
  if [[ $line == " $option="* ]]; then expected+="$option=|"; else expected+="$option|"; fi
done
same "completion offers the options of the usage text" \
  "$(tr '|' '\n' <<<"${expected%|}" | LC_ALL=C sort | paste -sd'|')" "$offered"
for option in $usage_options; do
  line=$(usage_line "$option")
  [[ $line =~ \{([^}]*)\} ]] || continue
  values=$(tr '|' '\n' <<<"${BASH_REMATCH[1]}" | LC_ALL=C sort | paste -sd'|')
  if [[ $line == " $option="* ]]; then
    same "completion of $option= offers $values" "$values" "$(completion proofkiln "$option" = '')"
  else
    same "completion of $option offers $values" "$values" "$(completion proofkiln "$option" '')"
  fi
done

# ------------------------------------------------------ the Debian package
package_dir=$build_dir/package
rm -f "$package_dir"/*.deb
if output=$(make -C "$source_dir" --no-print-directory deb BUILD="$build_dir" 2>&1); then
  pass "make deb"
else
  fail "make deb" "$output"
fi
arch=$(dpkg --print-architecture)
deb=$package_dir/proofkiln_${version}_$arch.deb
check "make deb wrote $(basename "$deb")" test -f "$deb"

field() { dpkg-deb -f "$deb" "$1" 2>/dev/null; }
# The package names of a relation field, without versions and alternatives.
names() { tr ',|' '\n\n' | sed 's/(.*)//; s/:any$//; s/^ *//; s/ *$//' | sed '/^$/d' | LC_ALL=C sort -u; }

same "Package" proofkiln "$(field Package)"
same "Version: the banner's" "$version" "$(field Version)"
same "Architecture" "$arch" "$(field Architecture)"
same "Section" tex "$(field Section)"
check "Maintainer is a name and an address" grep -qE '^[^<>]+ <[^<>@]+@[^<>]+>$' <<<"$(field Maintainer)"
check "Description has a summary and a long text" \
  bash -c "dpkg-deb -f '$deb' Description | sed -n 2p | grep -q '^ [A-Za-z]'"
same "Description lines are at most 80 columns" "" "$(field Description | awk 'length > 80')"
depends=$(field Depends | names)
for name in texlive-latex-base texlive-binaries; do
  check "Depends on $name" grep -qx "$name" <<<"$depends"
done
same "Recommends" "dvipng
ghostscript
gv
xdg-utils" "$(field Recommends | names)"

# dpkg-shlibdeps filled in the shared libraries: the package of every
# library the program links (its NEEDED entries, not what those load in
# turn) is in Depends.
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "the program links shared libraries" "$(readelf -d "$program")"
for soname in $needed; do
  path=$(ldd "$program" | awk -v so="$soname" '$1 == so && $2 == "=>" { print $3 }')
  if [ -z "$path" ]; then
    fail "ldd finds $soname" "$(ldd "$program")"
    continue
  fi
  owner=""
  for candidate in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1) && [ -n "$owner" ] && break
  done
  if [ -z "$owner" ]; then
    fail "the package of $path is known" "dpkg -S found no package for it"
  else
    check "Depends on $owner, for $(basename "$path")" grep -qx "$owner" <<<"$depends"
  fi
done

# A package that apt does not know would make `dpkg -i` fail everywhere.
for name in $( (field Depends; echo ,; field Recommends) | names); do
  check "$name is a known package" \
    bash -c "dpkg-query -W '$name' >/dev/null 2>&1 || apt-cache show --no-all-versions '$name' >/dev/null 2>&1"
done
check "apt can install the package here (simulated)" \
  apt-get install --simulate --no-install-recommends -q "$deb"

contents=$(dpkg-deb -c "$deb")
same "the package's files" "$(sed 's|^|usr/|' <<<"$expected_files")" \
  "$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' <<<"$contents" | LC_ALL=C sort)"
same "the package's files are root's, the program 0755, the rest 0644" "" \
  "$(awk '$1 !~ /^d/ && ($2 != "root/root" || ($6 ~ /bin\// ? $1 != "-rwxr-xr-x" : $1 != "-rw-r--r--"))' <<<"$contents")"
root=$work/deb-root
dpkg-deb -x "$deb" "$root"
check "the package's program is stripped" \
  bash -c "! readelf -S '$root/usr/bin/proofkiln' | grep -q '\.debug_info'"
check "the package's program prints its usage" \
  bash -c "cd '$run_dir' && '$root/usr/bin/proofkiln' --help --watch=no | grep -qxF 'USAGE: proofkiln [options] mainfile.tex [dependencies]'"
echo "     package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

echo
if [ $failures -eq 0 ]; then
  echo "install test: all $checks checks passed"
else
  echo "install test: $failures of $checks checks FAILED"
  exit 1
fi

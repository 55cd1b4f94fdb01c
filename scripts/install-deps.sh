#!/usr/bin/env bash
# Installs, only when missing, everything the build, the tests and the
# benchmark need on a Debian 12 machine.
set -euo pipefail

packages=(
  # the build and the tests
  g++ make cmake ninja-build pkg-config
  # the line editor at the prompt on a terminal
  libedit-dev
  googletest libgtest-dev libgmock-dev
  # fuzzing and the sanitizer builds
  clang libclang-rt-14-dev
  # the TeX distribution the program drives, and its tools
  texlive-latex-base texlive-latex-recommended texlive-pictures
  # biblatex and its biber backend, which a settling build runs
  texlive-bibtex-extra biber
  # XeLaTeX and LuaLaTeX (fontspec, luaotfload) and the Latin Modern
  # OpenType fonts their documents use by default
  texlive-xetex texlive-luatex fonts-lmodern
  ghostscript dvipng gv
  # tests read PDFs back and save files with a real editor; the benchmark
  # compares with latexmk and plots
  poppler-utils vim latexmk gnuplot-nox python3
  # a FUSE mount that sends no change notifications, for the polling tests
  bindfs fuse3
  # the Windows build and its tests
  g++-mingw-w64-x86-64-posix wine wine64
  # the install test: the manual page rendered, the Debian package built and
  # read back, the bash completion loaded as bash-completion loads it
  man-db groff-base dpkg-dev bash-completion
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}; run this as root or install sudo." >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

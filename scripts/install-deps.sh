#!/usr/bin/env bash
# Installs, only when missing, everything the build, the tests and the
# benchmark need on a Debian 12 machine.
set -euo pipefail

packages=(
  g++ make cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  texlive-latex-base texlive-latex-recommended texlive-pictures
  ghostscript dvipng gv
  poppler-utils latexmk gnuplot-nox
  g++-mingw-w64-x86-64-posix wine wine64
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
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs every Debian 12 package Quodex needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

# Real package names only, never a name another package merely provides
# (cups-pdf is printer-driver-cups-pdf's): dpkg never reports such a name
# installed, so every run would call apt-get again and need root for it.
packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libcups2-dev cups cups-client cups-bsd printer-driver-cups-pdf cups-filters
  libfontconfig1-dev libfreetype-dev libharfbuzz-dev
  libdeflate-dev zlib1g-dev libpaper-dev libpaper-utils
  fonts-liberation fonts-dejavu-core
  libgtest-dev libgmock-dev googletest
  poppler-utils qpdf xvfb xauth x11-utils hyperfine
  enscript a2ps paps ghostscript time
  clang clang-format clang-tidy libclang-rt-14-dev libqpdf-dev
  strace lintian systemd file bindfs
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# The one list of Debian packages the build, the programs and the tests need.
# Idempotent: installs only what is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # libraries
  qt6-base-dev libqt6svg6 zlib1g-dev libbz2-dev libzip-dev libarchive-dev
  libmspack-dev libgcab-dev libburn-dev libisofs-dev libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev
  # windows need a CJK font for the Korean texts, and an X server for screenshots
  fonts-noto-cjk xvfb xauth
  # Qt's own dialogs and buttons in Korean, Korean file type names, and the desktop's opener
  qt6-translations-l10n shared-mime-info xdg-utils
  # checks the desktop entries and file-manager actions the shell setup writes
  desktop-file-utils
  # test oracles
  gzip bzip2 pbzip2 ncompress tar cpio rpm lhasa jlha-utils default-jre-headless
  arj cabextract gcab genisoimage xorriso libarchive-tools zip unzip xz-utils
  openssl python3 python3-pycryptodome python3-py7zr python3-rarfile
  # benchmarks
  bc time pigz lbzip2
)

# `deps.sh fuzz` adds what fuzz/run needs: clang and its libFuzzer runtime.
if [ "${1:-}" = fuzz ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

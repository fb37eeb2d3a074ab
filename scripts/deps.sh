#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing: a C++ compiler, CMake,
# GSL and GoogleTest. Runs apt-get as root, or through sudo; otherwise says what to install.
# Usage: scripts/deps.sh [extra-package ...]
set -euo pipefail

need=()
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
[ -f /usr/include/gsl/gsl_rng.h ] || need+=(libgsl-dev)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
for extra in "$@"; do
  dpkg -s "$extra" >/dev/null 2>&1 || need+=("$extra")
done
[ ${#need[@]} -eq 0 ] && exit 0

echo "installing missing packages: ${need[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
else
  echo "error: these packages are missing and this user can neither run apt-get as root nor use sudo:" >&2
  echo "  ${need[*]}" >&2
  echo "install them (as root: apt-get install ${need[*]}) and run this command again." >&2
  exit 1
fi

#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing: a C++ compiler, CMake,
# GSL, htslib and GoogleTest, and python3 for the study scripts and the tests that run them. Runs apt-get as root, or through sudo; otherwise says what to install.
# Usage: scripts/deps.sh [extra-package ...]
#        scripts/deps.sh --fuzz   the fuzz smoke run's clang and libFuzzer runtime (clang,
#                                 libclang-rt-dev); when they cannot be installed, say so and
#                                 succeed, since the fuzz run is then skipped
set -euo pipefail

optional=0
if [ "${1:-}" = "--fuzz" ]; then
  optional=1
  shift
  set -- "$@" libclang-rt-dev
  command -v clang++ >/dev/null 2>&1 || set -- "$@" clang
fi

need=()
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
[ -f /usr/include/gsl/gsl_rng.h ] || need+=(libgsl-dev)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/htslib/vcf.h ] || need+=(libhts-dev)
command -v python3 >/dev/null 2>&1 || need+=(python3)
for extra in "$@"; do
  dpkg -s "$extra" >/dev/null 2>&1 || need+=("$extra")
done
[ ${#need[@]} -eq 0 ] && exit 0
if [ $optional -eq 1 ] && ! command -v apt-get >/dev/null 2>&1; then
  echo "fuzz: no apt-get to install ${need[*]}; the fuzz smoke run will be skipped"
  exit 0
fi

echo "installing missing packages: ${need[*]}"
if [ $optional -eq 1 ] && { [ "$(id -u)" -eq 0 ] || { command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; }; }; then
  as=""
  [ "$(id -u)" -eq 0 ] || as=sudo
  if ! { $as apt-get update -qq && $as env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"; }; then
    echo "fuzz: could not install ${need[*]}; the fuzz smoke run will be skipped"
  fi
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
elif [ $optional -eq 1 ]; then
  echo "fuzz: ${need[*]} missing and cannot be installed (not root, no sudo); the fuzz smoke run will be skipped"
  exit 0
else
  echo "error: these packages are missing and this user can neither run apt-get as root nor use sudo:" >&2
  echo "  ${need[*]}" >&2
  echo "install them (as root: apt-get install ${need[*]}) and run this command again." >&2
  exit 1
fi

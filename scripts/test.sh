#!/usr/bin/env bash
# Builds varnow and runs the whole test suite twice: once in an optimised build with warnings as
# errors, once under AddressSanitizer and UndefinedBehaviorSanitizer; between them the workflow on
# a one-node Slurm cluster (as root, or through sudo; skipped, saying so, without either); then a
# bounded fuzz smoke run of the input readers (60 seconds or 200,000 inputs per target, whichever
# comes first) when clang and its libFuzzer runtime are there, skipped with a message otherwise.
# Usage: scripts/test.sh   (from anywhere; build trees go to build/, build-asan/, build-fuzz/)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh snakemake gnuplot-nox  # snakemake: the workflow test; gnuplot: pictures
scripts/deps.sh --fuzz  # clang and libFuzzer for the fuzz smoke run, when they can be had

jobs=$(nproc 2>/dev/null || echo 2)

# Every setting that decides what is built and tested is given, never taken from a cache: a
# build/ configured by scripts/run-example.sh has the tests switched off.
settings=(-DVARNOW_TESTS=ON -DVARNOW_WERROR=ON -DVARNOW_FUZZ=OFF -DVARNOW_BENCHMARKS=OFF)

# ctest DIR [ctest options]: runs the tests of DIR and fails when there are none to run.
run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

# slow_tests DIR: fails unless DIR has tests labelled slow (the optimised pass runs them).
slow_tests() {
  local list
  list=$(ctest --test-dir "$1" -N -L slow)
  if ! grep -q "^ *Test *#" <<<"$list"; then
    echo "error: no slow tests in $1" >&2
    return 1
  fi
}

echo "== optimised build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVARNOW_SANITIZE=OFF "${settings[@]}" >/dev/null
cmake --build build -j "$jobs"
slow_tests build
run_tests build

# The workflow on a one-node Slurm cluster started for the test (about two minutes). It installs
# and starts services, so it runs as root: as root directly, as another user through sudo (asked
# for a password only on a terminal); without either it is skipped, which is said and is no
# failure. VARNOW_SKIP_CLUSTER=1 skips it anywhere.
echo "== the workflow on a one-node Slurm cluster"
if [ "${VARNOW_SKIP_CLUSTER:-0}" = 1 ] || [ "$(id -u)" -eq 0 ]; then
  bash scripts/test-cluster.sh
elif command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v; }; }; then
  echo "running the cluster test as root through sudo"
  sudo -n env "VARNOW_KEEP_CLUSTER=${VARNOW_KEEP_CLUSTER:-0}" bash scripts/test-cluster.sh
else
  echo "skipped the cluster test: it needs root or sudo to install and start MariaDB, munged," \
    "slurmdbd, slurmctld and slurmd (run this command as root or with sudo to include it)"
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOW_SANITIZE=ON "${settings[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan -LE slow

echo "== fuzz smoke run"
scripts/fuzz.sh 60 200000

echo "all tests passed"

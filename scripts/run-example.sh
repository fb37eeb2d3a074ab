#!/usr/bin/env bash
# Builds the four programs (varnow, varnow-summary, varnow-sim, varnow-convert) and runs varnow
# on the shipped example (examples/example.options); the output files go to example-run/.
# Installs missing system packages first (see scripts/deps.sh).
# Usage: scripts/run-example.sh   (from anywhere)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
# A fresh build/ is configured without the tests, which this needs not build; a build/ that has
# them (scripts/test.sh) keeps them, so build/tests/varnow_tests stays where the README says.
tests=()
[ -f build/CMakeCache.txt ] || tests=(-DVARNOW_TESTS=OFF)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${tests[@]}" >/dev/null
cmake --build build -j "$jobs" --target varnow varnow-summary varnow-sim varnow-convert
mkdir -p example-run
build/varnow examples/example.options 2>example-run/console.txt
echo
echo "done: example-run/example (log posterior, s, N, trees per sweep), example-run/example.partition,"
echo "example-run/example.MROA, example-run/example.log; the true values are in examples/example.truth."
awk '{ s += $2; n += $3 } END { printf "posterior means: s = %.3f, N = %.1f over %d sweeps\n", s / NR, n / NR, NR }' example-run/example

#!/usr/bin/env bash
# Builds varnow and runs it on the shipped example (examples/example.options); the output files
# go to example-run/. Installs missing system packages first (see scripts/deps.sh).
# Usage: scripts/run-example.sh   (from anywhere)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVARNOW_TESTS=OFF >/dev/null
cmake --build build -j "$jobs" --target varnow
mkdir -p example-run
build/varnow examples/example.options 2>example-run/console.txt
echo
echo "done: example-run/example (log posterior, s, N, trees per sweep), example-run/example.partition,"
echo "example-run/example.MROA, example-run/example.log; the true values are in examples/example.truth."
awk '{ s += $2; n += $3 } END { printf "posterior means: s = %.3f, N = %.1f over %d sweeps\n", s / NR, n / NR, NR }' example-run/example

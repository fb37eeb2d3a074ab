#!/usr/bin/env bash
# Builds the four programs (varnow, varnow-summary, varnow-sim, varnow-convert), runs the
# recommended run on the shipped example (examples/example.data, 40 individuals at 8 loci) and
# summarises it; the output files go to example-run/ (varnow makes the folder).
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
mkdir -p example-run  # for the console output below; varnow makes the folders of its stem itself
# The recommended run on the example's genotypes (frequencies unknown, as for data of your own),
# then its summary, with the picture when gnuplot is installed.
build/varnow --d=examples/example.data --varf --N='gamma(2,100)' --T=5 --mix --adapt --chains=4 \
  --ess=400 --burnin=300 --selfings --stem=example-run/example 2>example-run/console.txt
plot=()
command -v gnuplot >/dev/null 2>&1 && plot=(--plot example-run/example.png)
build/varnow-summary example-run/example "${plot[@]}" >example-run/summary.txt
cat example-run/summary.txt
echo
echo "done: the summary above is in example-run/summary.txt; the chains' files are"
echo "example-run/example_c1 ... _c4 (with .partition, .MROA, .selfings, .log), the tables"
echo "example-run/example.individuals.tsv, .tree-sharing.tsv, .mroa-sharing.tsv$([ ${#plot[@]} -gt 0 ] && echo ", the picture example-run/example.png")."
echo "The true values are in examples/example.truth (s = 0.6, N = 80)."

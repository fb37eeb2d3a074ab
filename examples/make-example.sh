#!/usr/bin/env bash
# Regenerates the shipped example data with varnow-sim: 40 individuals at 8 loci of 6 alleles,
# simulated with the selfing rate s = 0.6 and the population size N = 80, T = 5 generations.
# Usage: examples/make-example.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
"$build/varnow-sim" --s=0.6 --N=80 --T=5 --n=40 --loci=8 --alleles=6 --seed=2027 --out=examples/example

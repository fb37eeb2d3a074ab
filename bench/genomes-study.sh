#!/usr/bin/env bash
# The simulation study of sequencing data: s from called genotypes against genotype likelihoods
# (varnow --gl) at several mean depths. Arguments go to bench/genomes-study.py (--help lists
# them); run it under nice, for example
#   nice bench/genomes-study.sh --build=build --out=genomes-study --reps=10 --jobs=2 --cost
exec python3 "$(dirname "$0")/genomes-study.py" "$@"

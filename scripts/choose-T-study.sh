#!/usr/bin/env bash
# Which T the posterior of s needs: populations simulated forward in time (varnow-sim --forward,
# N = 200 over 100 generations, 8 alleles per locus) at s 0.3, 0.6, 0.8, 0.9 and 0.95, samples of
# n = 30 and 100 at 10 and 20 loci, each data set analysed with the recommended run (unknown
# frequencies, N ~ gamma(2,100), the mixing sweep with tuned steps, 4 chains recording until the
# stop rule is met) at T = 1, 2, 3, 5 and 8. scripts/robustness.py does the work; this script is
# the list of its calls: 20 data sets a cell at T = 1 and 10 at T = 2, 3, 5 and 8, where a run
# set costs 2 to 10 times as much, with a lower cap of recorded sweeps (the stop rule's slowest
# parameter is the number of trees; s reaches its ESS long before). The tables (docs/choosing-T.md
# between its table markers) give bias, RMSE, coverage and the PIT of s per cell and T, and the
# shift of the posterior mean of s from T = 8 on the same data sets.
#
# Resumable: a second call runs only what is missing.
# Usage: scripts/choose-T-study.sh [--build=DIR] [--out=DIR] [--jobs=K] [--doc=FILE] [--report-only]
#   --build=DIR    folder of varnow, varnow-sim and varnow-summary (default build)
#   --out=DIR      folder of data, runs and results (default choose-T-run)
#   --jobs=K       varnow processes at once, one thread each (default 4)
#   --doc=FILE     also write the tables into FILE (e.g. docs/choosing-T.md)
#   --report-only  run nothing; tabulate what has finished
# Needs: python3 (standard library only).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=build out=choose-T-run jobs=4 doc= report=
for a in "$@"; do
  case "$a" in
    --build=*) build="${a#*=}" ;;
    --out=*) out="${a#*=}" ;;
    --jobs=*) jobs="${a#*=}" ;;
    --doc=*) doc="${a#*=}" ;;
    --report-only) report=1 ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "choose-T-study.sh: unknown option $a (see --help)" >&2
      exit 1
      ;;
  esac
done
grid=(--together --tag=chooseT --s=0.3,0.6,0.8,0.9,0.95 --N=200 --n=30,100 --loci=10,20
  --modes=varf '--prior=gamma(2,100)' --alleles=8 --G=100 --chains=4 --ess=400 --extend=0
  --replicates=20 --sweeps=1:300:1000,2:300:1000,3:300:1000,5:300:1000,8:300:1000
  --build="$build" --out="$out" --jobs="$jobs")
mix='--mix --adapt --ess=400'
if [ -z "$report" ]; then
  # In the order of their worth, so that a study cut short has the answer: a first pass with a
  # few data sets a cell at the deeper T, then two with more.
  python3 "$here/robustness.py" "${grid[@]}" --T=1 --varnow-options="$mix --maxsweeps=5000"
  for pass in 5:2:5:5 10:4:10:10 10:10:10:10; do
    IFS=: read -r r5 r8 r3 r2 <<<"$pass"
    for run in 5:$r5 8:$r8 3:$r3 2:$r2; do
      python3 "$here/robustness.py" "${grid[@]}" --T="${run%%:*}" --replicates-at="$run" \
        --varnow-options="$mix --maxsweeps=3000"
    done
  done
fi
python3 "$here/robustness.py" "${grid[@]}" --T=1,2,3,5,8 --replicates-at=2:10,3:10,5:10,8:10 \
  --reference-T=8 --varnow-options="$mix --maxsweeps=3000 (5000 at T = 1)" --report-only \
  ${doc:+--doc="$doc"}

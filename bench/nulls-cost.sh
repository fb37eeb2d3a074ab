#!/usr/bin/env bash
# The cost of the null-allele model: CPU seconds per sweep of varnow with and without --nulls on
# the same workloads, the two runs of each pair interleaved, the median of --runs pairs reported
# with the ratio. Prints a Markdown table.
#
# Usage: bench/nulls-cost.sh [--build=DIR] [--runs=K] [--data=DIR] [--options="WORDS"]
#   --build=DIR  folder of varnow, varnow-sim and varnow-convert (default build)
#   --runs=K     timed pairs per workload (default 3)
#   --options="WORDS"  further varnow options for both runs of every pair, split at blanks
#                (for example --options="--mix" times the mixing sweep)
#   --scale=K    run K times the sweeps of every workload below (default 1): the cost of a sweep
#                changes while the forest moves away from its start, and short runs are at the
#                mercy of the timer's resolution (10 ms)
#   --data=DIR   the published data sets (default ../shared/data); the workloads on them are
#                skipped when the folder is absent
# Workloads (every run seed 1, burn-in 0):
#   benchmark  the workload of bench/run-bench.sh: varnow-sim --s=0.6 --N=200 --T=5 --n=100
#              --loci=10 --alleles=8 --seed=20261, fixed frequencies, T 5, 30 sweeps
#   study      the simulation study's larger data (scripts/nulls-study.sh): n 100, 10 loci of 8
#              alleles, s 0.3, nulls 0.15 at 5 loci, missing 0.02, T 1, fixed frequencies, 1000
#              sweeps
#   salicaria  schiedea_salicaria (25 x 9), --varf, T 1 (2000 sweeps) and T 5 (300 sweeps)
#   snails     population SEN2006 of the snail table (32 x 10), --varf, T 1, 1000 sweeps
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
runs=3
data=../shared/data
options=""
scale=1
for arg in "$@"; do
  case "$arg" in
    --build=*) build=${arg#*=} ;;
    --runs=*) runs=${arg#*=} ;;
    --data=*) data=${arg#*=} ;;
    --options=*) options=${arg#*=} ;;
    --scale=*) scale=${arg#*=} ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "nulls-cost.sh: unknown argument $arg (see --help)" >&2
      exit 1
      ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ && "$scale" =~ ^[1-9][0-9]*$ ]] ||
  { echo "nulls-cost.sh: --runs and --scale must be whole numbers above 0" >&2; exit 1; }
for p in varnow varnow-sim varnow-convert; do
  [ -x "$build/$p" ] || { echo "nulls-cost.sh: $build/$p not found; build first" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$build/varnow-sim" --s=0.6 --N=200 --T=5 --n=100 --loci=10 --alleles=8 --seed=20261 \
  --out="$tmp/bench" >/dev/null
"$build/varnow-sim" --s=0.3 --N=100 --T=1 --n=100 --loci=10 --alleles=8 --seed=11 \
  --nulls=0.15,0.15,0.15,0.15,0.15,0,0,0,0,0 --missing=0.02 --out="$tmp/study" >/dev/null
workloads=(
  "benchmark|30|--d=$tmp/bench.data --freq=$tmp/bench.freq --T=5"
  "study|1000|--d=$tmp/study.data --freq=$tmp/study.freq --T=1"
)
if [ -f "$data/schiedea_salicaria.phase" ] && [ -f "$data/drepanotrema_genotypes.tsv" ]; then
  "$build/varnow-convert" --out="$tmp/sch" "$data/schiedea_salicaria.phase" >/dev/null
  "$build/varnow-convert" --out="$tmp/drep" "$data/drepanotrema_genotypes.tsv" >/dev/null
  workloads+=(
    "salicaria T 1|2000|--d=$tmp/sch/schiedea_salicaria.txt --varf --T=1"
    "salicaria T 5|300|--d=$tmp/sch/schiedea_salicaria.txt --varf --T=5"
    "snails SEN2006 T 1|1000|--d=$tmp/drep/SEN2006.txt --varf --T=1"
  )
else
  echo "nulls-cost.sh: no published data in $data; their workloads are skipped" >&2
fi

read -r -a extra <<<"$options"

# CPU seconds (user + system) of one run.
cpu() {
  /usr/bin/time -f "%U %S" -o "$tmp/time" "$build/varnow" "$@" "${extra[@]}" --stem="$tmp/run" \
    --N='gamma(2,100)' --burnin=0 --seed=1 >/dev/null 2>&1
  awk '{print $1 + $2}' "$tmp/time"
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "| workload | sweeps | CPU ms per sweep without | with --nulls | ratio |"
echo "|---|---|---|---|---|"
for w in "${workloads[@]}"; do
  name=${w%%|*}
  rest=${w#*|}
  sweeps=$((${rest%%|*} * scale))
  args=${rest#*|}
  : >"$tmp/plain"
  : >"$tmp/nulls"
  for ((i = 0; i < runs; ++i)); do
    # shellcheck disable=SC2086
    cpu $args --reps="$sweeps" >>"$tmp/plain"
    # shellcheck disable=SC2086
    cpu $args --reps="$sweeps" --nulls >>"$tmp/nulls"
  done
  a=$(median <"$tmp/plain")
  b=$(median <"$tmp/nulls")
  awk -v n="$name" -v s="$sweeps" -v a="$a" -v b="$b" \
    'BEGIN {printf "| %s | %d | %.3f | %.3f | %.2f |\n", n, s, 1000 * a / s, 1000 * b / s, b / a}'
done
echo
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $runs pairs per workload, medians${options:+; further options: $options}"

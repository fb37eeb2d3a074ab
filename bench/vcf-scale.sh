#!/usr/bin/env bash
# Time and peak memory of the sequencing-data tools as the loci grow: varnow-sim (the model's own
# simulation and --forward, each with and without --vcf) and varnow-convert --gl on the VCF it
# wrote, at each number of loci, with the exponent of the growth from one size to the next (1 is
# linear). Prints a Markdown table.
#
# Usage: bench/vcf-scale.sh [--build=DIR] [--loci=L1,L2,...] [--n=K] [--depth=D]
#   --build=DIR  folder of varnow-sim and varnow-convert (default build)
#   --loci=LIST  numbers of loci (default 1000,10000,100000)
#   --n=K        sampled individuals (default 100)
#   --depth=D    mean read depth of --vcf (default 8)
# Workloads (seed 1, biallelic loci):
#   sim          varnow-sim --s=0.3 --N=500 --T=5 --n=K --loci=L --alleles=2
#   sim --vcf    the same with --vcf=x.vcf.gz --depth=D
#   forward      varnow-sim --forward --s=0.3 --N=200 --G=50 --n=min(K,200) --loci=L --alleles=2
#   forward --vcf  the same with --vcf=f.vcf.gz --depth=D
#   convert --gl varnow-convert --gl on the bgzip-compressed VCF of "sim --vcf"
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
loci=1000,10000,100000
n=100
depth=8
for arg in "$@"; do
  case "$arg" in
    --build=*) build=${arg#*=} ;;
    --loci=*) loci=${arg#*=} ;;
    --n=*) n=${arg#*=} ;;
    --depth=*) depth=${arg#*=} ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "unknown argument $arg (see --help)" >&2
      exit 2
      ;;
  esac
done
[ -x /usr/bin/time ] || scripts/deps.sh time
build=$(cd "$build" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fn=$((n < 200 ? n : 200))

measure() { # name loci command...: appends "name loci seconds kilobytes"
  local name=$1 l=$2
  shift 2
  /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" >/dev/null
  echo "$name|$l|$(cat "$tmp/time")" >>"$tmp/rows"
}

IFS=',' read -r -a sizes <<<"$loci"
for l in "${sizes[@]}"; do
  d="$tmp/$l"
  mkdir -p "$d"
  measure "sim" "$l" "$build/varnow-sim" --s=0.3 --N=500 --T=5 --n="$n" --loci="$l" --alleles=2 \
    --out="$d/a"
  measure "sim --vcf" "$l" "$build/varnow-sim" --s=0.3 --N=500 --T=5 --n="$n" --loci="$l" \
    --alleles=2 --vcf="$d/x.vcf.gz" --depth="$depth" --out="$d/b"
  measure "forward" "$l" "$build/varnow-sim" --forward --s=0.3 --N=200 --G=50 --n="$fn" \
    --loci="$l" --alleles=2 --out="$d/c"
  measure "forward --vcf" "$l" "$build/varnow-sim" --forward --s=0.3 --N=200 --G=50 --n="$fn" \
    --loci="$l" --alleles=2 --vcf="$d/f.vcf.gz" --depth="$depth" --out="$d/e"
  measure "convert --gl" "$l" "$build/varnow-convert" --gl --out="$d/conv" "$d/x.vcf.gz"
  rm -rf "$d"
done

echo "n = $n (forward: $fn), depth $depth; seconds on the clock and peak resident memory; the"
echo "exponent is log(ratio of seconds) / log(ratio of loci) from the row above."
echo
echo "| workload | loci | seconds | MB | exponent |"
echo "|---|---|---|---|---|"
awk -F'|' '{
  split($3, t, " ")
  sec = t[1]; mb = t[2] / 1024
  ex = ""
  if ($1 == last && lastsec > 0 && sec > 0) ex = sprintf("%.2f", log(sec / lastsec) / log($2 / lastl))
  printf "| %s | %d | %.2f | %.0f | %s |\n", $1, $2, sec, mb, ex
  last = $1; lastl = $2; lastsec = sec
}' < <(sort -t'|' -s -k1,1 "$tmp/rows")

#!/usr/bin/env bash
# Whole-run benchmark: builds the current tree and a reference git revision side by side, runs
# both varnow binaries on the same fixed workloads and prints a Markdown table of sweeps per
# second, peak memory and whether the output files are byte-identical.
#
# Usage: bench/run-bench.sh [options] [REVISION]
#   REVISION      the reference build's git revision (default 5e304dd, the first full release);
#                 it is checked out in a temporary git worktree, never modified
#   --reps=R      recorded sweeps of the benchmark workload (default 30)
#   --runs=K      timed runs of each binary per workload, interleaved; the median wall time and
#                 the largest peak memory are reported (default 1)
#   --ref-bin=P   use the varnow binary P as the reference instead of building REVISION
#   --cur-bin=P   use the varnow binary P as the current build (varnow-sim must sit beside it)
#   --jobs=J      parallel build jobs (default: all processors)
#   --no-example  skip the shipped example's workload
#   --micro       also build the current tree's kernel microbenchmarks (bench/bench_kernels,
#                 needs Google Benchmark) and add their medians of 3 repetitions to the report
#   --hyperfine   also time the benchmark workload with hyperfine, when it is installed
#   --keep        keep the temporary folder (builds, workloads, outputs) and print its name
#   --out=FILE    also write the report to FILE
#
# Workloads:
#   benchmark  100 individuals, 10 loci of 8 alleles, simulated by varnow-sim with s = 0.6,
#              N = 200, T = 5, seed 20261; varnow with T = 5, bet 20, k 5, the true (fixed)
#              frequencies, self = uniform(0,1), N = gamma(2,100), seed 1, burn-in 0, R sweeps
#   example    examples/example.options as shipped, with the stem moved to the temporary folder
# Builds are Release builds with tests off, made under the temporary folder. The current tree is
# first copied there (CMakeLists.txt, src/, bench/ as they are on disk, uncommitted changes
# included), so that edits made during the run do not reach the build; the report names the
# copy by a checksum of its files. Nothing is written to the source tree except git's record of
# the temporary worktree, removed at the end.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)

rev=5e304dd
reps=30
runs=1
jobs=$(nproc 2>/dev/null || echo 2)
ref_bin=""
cur_bin=""
use_hyperfine=0
example=1
micro=0
keep=0
outfile=""
for arg in "$@"; do
  case "$arg" in
    --reps=*) reps=${arg#*=} ;;
    --runs=*) runs=${arg#*=} ;;
    --jobs=*) jobs=${arg#*=} ;;
    --ref-bin=*) ref_bin=${arg#*=} ;;
    --cur-bin=*) cur_bin=${arg#*=} ;;
    --hyperfine) use_hyperfine=1 ;;
    --no-example) example=0 ;;
    --micro) micro=1 ;;
    --keep) keep=1 ;;
    --out=*) outfile=${arg#*=} ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*)
      echo "error: unknown option $arg (see --help)" >&2
      exit 1
      ;;
    *) rev=$arg ;;
  esac
done
for n in "$reps" "$runs" "$jobs"; do
  if ! [[ $n =~ ^[1-9][0-9]*$ ]]; then
    echo "error: --reps, --runs and --jobs take positive whole numbers, not '$n'" >&2
    exit 1
  fi
done

say() { echo "run-bench: $*" >&2; }

# Peak memory comes from GNU time; install Debian's package when it is missing.
if [ ! -x /usr/bin/time ]; then
  say "/usr/bin/time is missing; installing the package time"
  scripts/deps.sh time
fi

started=$(date -u '+%Y-%m-%d %H:%M UTC')
load_start=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/varnow-bench.XXXXXX")
worktree=""
cleanup() {
  if [ -n "$worktree" ] && [ -d "$worktree" ]; then
    git -C "$root" worktree remove --force "$worktree" >/dev/null 2>&1 || true
  fi
  if [ "$keep" = 1 ]; then
    say "kept $tmp"
  else
    rm -rf "$tmp"
  fi
}
trap cleanup EXIT

build() {  # build SOURCE_DIR BUILD_DIR LOG BENCHMARKS(ON|OFF) TARGET...
  local src=$1 dir=$2 log=$3 benchmarks=$4
  shift 4
  if ! cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVARNOW_TESTS=OFF \
    -DVARNOW_BENCHMARKS="$benchmarks" -DVARNOW_SANITIZE=OFF >"$log" 2>&1 ||
    ! cmake --build "$dir" -j "$jobs" --target "$@" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "error: the build of $src failed (log: $log)" >&2
    exit 1
  fi
}

# The current tree, as it is on disk (uncommitted changes included).
cur_desc="working tree at $(git rev-parse --short HEAD)"
if [ -n "$(git status --porcelain -- src CMakeLists.txt 2>/dev/null)" ]; then
  cur_desc="$cur_desc + uncommitted changes"
fi
if [ -n "$cur_bin" ]; then
  cur_desc="binary $cur_bin"
  sim_bin="$(dirname "$cur_bin")/varnow-sim"
else
  snapshot="$tmp/current-src"
  mkdir -p "$snapshot"
  cp -a CMakeLists.txt src "$snapshot/"
  [ -d bench ] && cp -a bench "$snapshot/"
  sum=$(cd "$snapshot" && find . -type f | LC_ALL=C sort | xargs sha1sum | sha1sum | cut -c1-12)
  cur_desc="$cur_desc (sources checksum $sum)"
  say "building the current tree"
  targets=(varnow varnow-sim)
  bench_flag=OFF
  if [ "$micro" = 1 ]; then
    targets+=(bench_kernels)
    bench_flag=ON
  fi
  build "$snapshot" "$tmp/build-current" "$tmp/build-current.log" "$bench_flag" "${targets[@]}"
  cur_bin="$tmp/build-current/varnow"
  sim_bin="$tmp/build-current/varnow-sim"
fi
[ -x "$sim_bin" ] || {
  echo "error: no varnow-sim beside $cur_bin" >&2
  exit 1
}

# The reference revision in its own worktree.
if [ -n "$ref_bin" ]; then
  ref_desc="binary $ref_bin"
else
  full=$(git rev-parse --verify --quiet "$rev^{commit}") || {
    echo "error: $rev is not a commit of this repository" >&2
    exit 1
  }
  ref_desc="revision $(git rev-parse --short "$full")"
  worktree="$tmp/ref-src"
  say "checking out $ref_desc in $worktree"
  git worktree add --detach "$worktree" "$full" >"$tmp/worktree.log" 2>&1 || {
    cat "$tmp/worktree.log" >&2
    exit 1
  }
  say "building $ref_desc"
  build "$worktree" "$tmp/build-ref" "$tmp/build-ref.log" OFF varnow
  ref_bin="$tmp/build-ref/varnow"
fi

# The benchmark workload.
work="$tmp/work"
mkdir -p "$work" "$tmp/out"
"$sim_bin" --s=0.6 --N=200 --T=5 --n=100 --loci=10 --alleles=8 --seed=20261 \
  --out="$work/bench" >/dev/null
cat >"$work/bench.options" <<EOF
# Benchmark workload: 100 individuals, 10 loci of 8 alleles (varnow-sim, s = 0.6, N = 200).
d = $work/bench.data
freq = $work/bench.freq
T = 5
self = uniform(0,1)
N = gamma(2,100)
burnin = 0
reps = $reps
bet = 20
k = 5
seed = 1
EOF

# The value of a setting in an options file (comments removed), or the default.
setting() {  # setting FILE NAME DEFAULT
  local v
  v=$(sed 's/#.*//' "$1" | awk -F= -v k="$2" '{ n = $1; gsub(/[ \t]/, "", n) }
        n == k { v = $2; gsub(/^[ \t]+|[ \t]+$/, "", v); val = v } END { print val }')
  echo "${v:-$3}"
}

# The timed runs. Each run writes its outputs under $tmp/out/<workload>/<build>-<run>/.
declare -A wall rss startup cpu
run_one() {  # run_one WORKLOAD BUILD RUN BINARY OPTIONS
  local wl=$1 b=$2 k=$3 bin=$4 opts=$5
  local dir="$tmp/out/$wl/$b-$k" t0 t1
  mkdir -p "$dir"
  t0=$(date +%s.%N)
  if ! /usr/bin/time -v -o "$dir/time.txt" "$bin" "$opts" --stem="$dir/run" \
    >"$dir/stdout.txt" 2>"$dir/stderr.txt"; then
    tail -n 20 "$dir/stderr.txt" >&2
    echo "error: $b failed on the $wl workload (outputs in $dir)" >&2
    keep=1
    exit 1
  fi
  t1=$(date +%s.%N)
  wall[$wl,$b,$k]=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  rss[$wl,$b,$k]=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' \
    "$dir/time.txt")
  cpu[$wl,$b,$k]=$(awk -F: '/User time \(seconds\)|System time \(seconds\)/ { t += $2 }
    END { printf "%.3f", t }' "$dir/time.txt")
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ a[NR] = $1 }
  END { if (NR % 2) print a[(NR + 1) / 2]; else printf "%.3f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
largest() { tr ' ' '\n' | grep . | sort -g | tail -n 1; }

# Which output files of run A differ from those of run B ("identical" when none).
compare() {  # compare DIR_A DIR_B
  local diffs="" f name line
  for f in run run.partition run.MROA; do
    case $f in run) name=samples ;; run.partition) name=partition ;; *) name=MROA ;; esac
    if ! cmp -s "$1/$f" "$2/$f"; then
      line=$(cmp "$1/$f" "$2/$f" 2>&1 | sed -n 's/.* line \([0-9]*\).*/\1/p')
      diffs="$diffs${diffs:+, }$name differs${line:+ from line $line}"
    fi
  done
  echo "${diffs:-identical}"
}

workloads=(benchmark)
declare -A optsfile sweeps
optsfile[benchmark]="$work/bench.options"
sweeps[benchmark]=$reps
if [ "$example" = 0 ]; then
  :
elif [ -f examples/example.options ]; then
  workloads+=(example)
  optsfile[example]="$root/examples/example.options"
  sweeps[example]=$(($(setting examples/example.options burnin 100) + $(setting examples/example.options reps 1000)))
else
  say "examples/example.options is missing; the example workload is skipped"
fi

for wl in "${workloads[@]}"; do
  # Start-up alone (reading, construction of the forest, no sweep), once per build.
  for b in reference current; do
    if [ $b = reference ]; then bin=$ref_bin; else bin=$cur_bin; fi
    dir="$tmp/out/$wl/$b-startup"
    mkdir -p "$dir"
    t0=$(date +%s.%N)
    "$bin" "${optsfile[$wl]}" --burnin=0 --reps=0 --stem="$dir/run" >/dev/null 2>&1 || {
      echo "error: $b failed on the $wl workload without sweeps (outputs in $dir)" >&2
      exit 1
    }
    t1=$(date +%s.%N)
    startup[$wl,$b]=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  done
  for ((k = 1; k <= runs; ++k)); do
    for b in reference current; do
      say "$wl workload, $b build, run $k of $runs"
      if [ $b = reference ]; then bin=$ref_bin; else bin=$cur_bin; fi
      # The example's options file names its data relative to the project folder.
      run_one "$wl" "$b" "$k" "$bin" "${optsfile[$wl]}"
    done
  done
done

# The report.
report="$tmp/report.md"
{
  echo "Whole-run benchmark, started $started, finished $(date -u '+%H:%M UTC')"
  echo
  echo "- machine: $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) processors;" \
    "load average $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null) at the end"
  echo "- compiler: $("${CXX:-c++}" --version 2>/dev/null | head -n 1)"
  echo "- reference: $ref_desc; current: $cur_desc"
  echo "- $runs timed run(s) of each binary per workload; wall and CPU (user + system) time are medians, memory the largest"
  echo
  echo "| workload | build | sweeps | wall s | CPU s | start-up s | sweeps/s | sweeps/s after start-up | peak RSS MiB | outputs vs reference |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---|"
  for wl in "${workloads[@]}"; do
    declare -A med mem net medcpu
    for b in reference current; do
      w="" m="" c=""
      for ((k = 1; k <= runs; ++k)); do
        w="$w ${wall[$wl,$b,$k]}"
        m="$m ${rss[$wl,$b,$k]}"
        c="$c ${cpu[$wl,$b,$k]}"
      done
      med[$b]=$(echo "$w" | median)
      medcpu[$b]=$(echo "$c" | median)
      mem[$b]=$(echo "$m" | largest)
      if [ $b = reference ]; then
        same="(reference)"
      else
        same=$(compare "$tmp/out/$wl/reference-1" "$tmp/out/$wl/current-1")
      fi
      # Every run of a build must repeat its first run exactly.
      for ((k = 2; k <= runs; ++k)); do
        again=$(compare "$tmp/out/$wl/$b-1" "$tmp/out/$wl/$b-$k")
        [ "$again" = identical ] || same="$same; run $k: $again"
      done
      net[$b]=$(awk -v n="${sweeps[$wl]}" -v w="${med[$b]}" -v u="${startup[$wl,$b]}" \
        'BEGIN { if (w > u) printf "%.6g", n / (w - u); else print "nan" }')
      awk -v wl="$wl" -v b="$b" -v n="${sweeps[$wl]}" -v w="${med[$b]}" -v m="${mem[$b]}" \
        -v u="${startup[$wl,$b]}" -v net="${net[$b]}" -v same="$same" -v c="${medcpu[$b]}" \
        'BEGIN { printf "| %s | %s | %d | %.2f | %.2f | %.2f | %.3f | %.3f | %.1f | %s |\n",
          wl, b, n, w, c, u, n / w, net, m / 1024, same }'
    done
    awk -v wl="$wl" -v wr="${med[reference]}" -v wc="${med[current]}" -v mr="${mem[reference]}" \
      -v mc="${mem[current]}" -v ur="${startup[$wl,reference]}" -v uc="${startup[$wl,current]}" \
      -v nr="${net[reference]}" -v nc="${net[current]}" -v cr="${medcpu[reference]}" \
      -v cc="${medcpu[current]}" \
      'BEGIN { printf "| %s | current vs reference | | %.2f× | %.2f× | | %.2f× | %.2f× | %.2f× | |\n",
        wl, wr / wc, cr / cc, wr / wc, nc / nr, mc / mr }'
    unset med mem net medcpu
  done
} >"$report"

if [ "$use_hyperfine" = 1 ]; then
  if command -v hyperfine >/dev/null 2>&1; then
    say "timing the benchmark workload with hyperfine"
    hyperfine --runs "$runs" --export-markdown "$tmp/hyperfine.md" \
      -n reference "$ref_bin $work/bench.options --stem=$tmp/out/hyperfine-ref" \
      -n current "$cur_bin $work/bench.options --stem=$tmp/out/hyperfine-cur" >&2
    {
      echo
      echo "hyperfine, benchmark workload:"
      echo
      cat "$tmp/hyperfine.md"
    } >>"$report"
  else
    say "hyperfine is not installed; skipped"
  fi
fi

# The kernel microbenchmarks of the current build, after the whole runs.
if [ "$micro" = 1 ]; then
  kern="$tmp/build-current/bench/bench_kernels"
  if [ ! -x "$kern" ]; then
    say "no bench_kernels in the current build (--cur-bin given?); microbenchmarks skipped"
  else
    say "running the kernel microbenchmarks"
    "$kern" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
      --benchmark_out="$tmp/kernels.json" --benchmark_out_format=json >"$tmp/kernels.txt" 2>&1 || {
      tail -n 20 "$tmp/kernels.txt" >&2
      echo "error: the microbenchmarks failed" >&2
      exit 1
    }
    {
      echo
      echo "Kernel microbenchmarks of the current build (median of 3 repetitions):"
      echo
      if command -v python3 >/dev/null 2>&1; then
        python3 "$root/bench/kernels-table.py" "$tmp/kernels.json"
      else
        echo '```'
        cat "$tmp/kernels.txt"
        echo '```'
      fi
    } >>"$report"
  fi
fi

cat "$report"
if [ -n "$outfile" ]; then cp "$report" "$outfile"; fi

#!/usr/bin/env bash
# Builds the libFuzzer targets of the input readers with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [RUNS_PER_TARGET]   (defaults 60 and 200000)
# The committed seed inputs in fuzz/corpus/ are read, never written; new inputs go to a
# temporary folder. A finding (crash, sanitizer report or broken invariant) fails the script
# and leaves the input in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
runs=${2:-200000}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found (Debian packages clang and libclang-rt-dev); skipping"
  exit 0
fi
# The libFuzzer runtime comes with libclang-rt-dev: link a target that does nothing.
probe=$(mktemp -d)
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o "$probe/probe" >/dev/null 2>&1; then
  rm -rf "$probe"
  echo "fuzz: clang++ cannot link libFuzzer targets (Debian package libclang-rt-dev); skipping"
  exit 0
fi
rm -rf "$probe"
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOW_FUZZ=ON \
  -DVARNOW_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_genotypes fuzz_frequencies fuzz_priors fuzz_optionsfile

mkdir -p build-fuzz/findings
status=0
for target in genotypes frequencies priors optionsfile; do
  work=$(mktemp -d)
  log=build-fuzz/fuzz_${target}.log
  if build-fuzz/fuzz/fuzz_${target} -runs="$runs" -max_total_time="$seconds" -max_len=4096 \
      -artifact_prefix=build-fuzz/findings/${target}- "$work" fuzz/corpus/${target} >"$log" 2>&1; then
    done_line=$(grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs)' "$log" | tail -1)
    echo "fuzz ${target}: no finding (${done_line})"
  else
    echo "fuzz ${target}: FINDING, see $log and build-fuzz/findings/" >&2
    tail -40 "$log" >&2
    status=1
  fi
  rm -rf "$work"
done
exit $status

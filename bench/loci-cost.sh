#!/usr/bin/env bash
# Cost benchmark of many loci, CPU seconds per sweep against the number of loci and of
# individuals, and the CPU time to a converged answer: bench/loci-cost.py does the work (see its
# --help).
# Usage: bench/loci-cost.sh [--name=value ...]
# Needs: python3 (standard library only) and /usr/bin/time (Debian's package time).
set -euo pipefail
exec python3 "$(cd "$(dirname "$0")" && pwd)/loci-cost.py" "$@"

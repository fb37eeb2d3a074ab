#!/usr/bin/env bash
# The evidence for a point mass at 0 in the priors of s and of the null allele frequencies:
# scripts/zero-study.py does the work (see its --help).
# Usage: scripts/zero-study.sh [--name=value ...]     (from anywhere)
# Needs: a build of varnow, varnow-sim and varnow-summary (default build/), python3 (standard
# library only).
set -euo pipefail
exec python3 "$(cd "$(dirname "$0")" && pwd)/zero-study.py" "$@"

#!/usr/bin/env bash
# The evidence for varnow's null-allele model (--nulls), on simulated and real data:
# scripts/nulls-study.py does the work (see its --help).
# Usage: scripts/nulls-study.sh [--name=value ...]     (from anywhere)
# Needs: a build of varnow, varnow-sim and varnow-summary (default build/), python3 (standard
# library only).
set -euo pipefail
exec python3 "$(cd "$(dirname "$0")" && pwd)/nulls-study.py" "$@"

#!/usr/bin/env bash
# How well varnow estimates s, N and the number of trees on data it did not generate:
# scripts/robustness.py does the work (see its --help).
# Usage: scripts/robustness.sh [--name=value ...]     (from anywhere)
# Needs: a build of varnow, varnow-sim and varnow-summary (default build/), python3 (standard
# library only).
set -euo pipefail
exec python3 "$(cd "$(dirname "$0")" && pwd)/robustness.py" "$@"

#!/usr/bin/env bash
# Simulation-based calibration of varnow: scripts/calibrate.py does the work (see its --help).
# Usage: scripts/calibrate.sh [--name=value ...]     (from anywhere)
# Needs: a build of varnow and varnow-sim (default build/), python3 (standard library only) and
# gnuplot for the pictures.
set -euo pipefail
exec python3 "$(cd "$(dirname "$0")" && pwd)/calibrate.py" "$@"

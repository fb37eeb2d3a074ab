#!/usr/bin/env bash
# How the posterior of s and N depends on T, on simulated and published data:
# bench/choose-T.py does the work (see its --help).
# Usage: bench/choose-T.sh [--build=DIR] [--data=DIR] [--T=LIST] [--jobs=J] [--out=FILE]
# Needs: a build of varnow, varnow-sim, varnow-convert and varnow-summary (default build/),
# python3 (standard library only).
set -euo pipefail
exec python3 "$(cd "$(dirname "$0")" && pwd)/choose-T.py" "$@"

#!/usr/bin/env bash
# Cost of deep genealogies, ESS per CPU second and CPU time to a converged answer against T, for
# two builds of varnow side by side: bench/deep-T.py does the work (see its --help).
# Usage: bench/deep-T.sh --ref-bin=PATH [--name=value ...]
# Needs: python3 (standard library only).
set -euo pipefail
exec python3 "$(cd "$(dirname "$0")" && pwd)/deep-T.py" "$@"

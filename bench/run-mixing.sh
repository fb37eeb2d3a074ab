#!/usr/bin/env bash
# Mixing benchmark: how fast two builds of varnow reach a converged posterior, side by side:
# bench/run-mixing.py does the work (see its --help). Without --ref-bin this script first builds
# the reference revision (--ref=REV, default ff971f1) in a temporary git worktree.
# Usage: bench/run-mixing.sh [--ref-bin=PATH | --ref=REV] [--name=value ...]
# Needs: git, cmake and a compiler (to build the reference), python3 (standard library only).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
ref_bin=""
rev=ff971f1
args=()
for a in "$@"; do
  case "$a" in
    --ref-bin=*) ref_bin=${a#*=} ;;
    --ref=*) rev=${a#*=} ;;
    -h | --help) exec python3 "$here/run-mixing.py" --help ;;
    *) args+=("$a") ;;
  esac
done
if [ -n "$ref_bin" ]; then
  exec python3 "$here/run-mixing.py" --ref-bin="$ref_bin" "${args[@]+"${args[@]}"}"
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/varnow-mixing-ref.XXXXXX")
worktree=""
cleanup() {
  if [ -n "$worktree" ] && [ -d "$worktree" ]; then
    git -C "$root" worktree remove --force "$worktree" >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
full=$(git -C "$root" rev-parse --verify --quiet "$rev^{commit}") || {
  echo "run-mixing.sh: $rev is not a commit of this repository" >&2
  exit 1
}
worktree="$tmp/ref-src"
echo "run-mixing.sh: building revision $rev" >&2
git -C "$root" worktree add --detach "$worktree" "$full" >"$tmp/worktree.log" 2>&1
cmake -S "$worktree" -B "$tmp/build-ref" -DCMAKE_BUILD_TYPE=Release -DVARNOW_TESTS=OFF \
  >"$tmp/build.log" 2>&1
cmake --build "$tmp/build-ref" -j 4 --target varnow >>"$tmp/build.log" 2>&1
python3 "$here/run-mixing.py" --ref="$rev" --ref-bin="$tmp/build-ref/varnow" --ref-desc="revision $rev" \
  "${args[@]+"${args[@]}"}"

#!/usr/bin/env bash
# Mixing benchmark: how fast two builds of varnow reach a converged posterior, side by side in one
# run, on the published data files and the shipped example at several T.
#
# For every data set and T, each build runs 4 chains (the reference as 4 processes with seeds 1 to
# 4 and its default sweep, the current build as one process with --chains=4 --threads=1 and the
# recommended options), each chain with the same burn-in and recording every sweep after it. The
# CPU time (user + system) of each process is taken from the kernel. From the files:
#
#   ESS(s) / CPU s, ESS(N) / CPU s  bulk ESS over the 4 chains of the second half of the recorded
#                                   sweeps, over the CPU time of those sweeps (all chains);
#   time to convergence             the CPU time per chain (burn-in included) of the shortest
#                                   recording, on a grid of 40 lengths, whose second half has
#                                   R-hat <= 1.01 for s, N and the number of trees over the 4
#                                   chains and ESS(s) >= 400; "> X" when the whole run has not.
#
# The statistics are varnow-summary's (bulk ESS and rank-normalised split R-hat as Stan computes
# them), read from its --tsv table. Prints a Markdown table and writes it to --out.
#
# Usage: bench/run-mixing.sh [options]
#   --ref-bin=PATH    the reference varnow (default: revision ff971f1 built in a temporary git
#                     worktree)
#   --ref=REV         the reference revision to build (default ff971f1)
#   --cur-bin=PATH    the current varnow (default build/varnow); varnow-summary and
#                     varnow-convert are taken from beside it
#   --data=DIR        folder of schiedea_salicaria.phase and simulated_70x32.phase (default
#                     ../shared/data); a data set whose file is missing is skipped
#   --T=LIST          the values of T (default 1,3,5)
#   --cases=LIST      data sets: salicaria, sim70, example (default all three)
#   --scale=F         multiplies every run length (default 1)
#   --jobs=J          processes at once (default 6)
#   --options="..."   the current build's options (default "--mix --adapt")
#   --out=FILE        also write the table to FILE
#   --keep=DIR        keep the runs' files in DIR
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
ref_bin=""
rev=ff971f1
args=()
for a in "$@"; do
  case "$a" in
    --ref-bin=*) ref_bin=${a#*=} ;;
    --ref=*) rev=${a#*=} ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) args+=("$a") ;;
  esac
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/varnow-mixing.XXXXXX")
worktree=""
cleanup() {
  if [ -n "$worktree" ] && [ -d "$worktree" ]; then
    git -C "$root" worktree remove --force "$worktree" >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
if [ -z "$ref_bin" ]; then
  full=$(git rev-parse --verify --quiet "$rev^{commit}") || {
    echo "error: $rev is not a commit of this repository" >&2
    exit 1
  }
  worktree="$tmp/ref-src"
  echo "run-mixing: building revision $rev" >&2
  git worktree add --detach "$worktree" "$full" >"$tmp/worktree.log" 2>&1
  cmake -S "$worktree" -B "$tmp/build-ref" -DCMAKE_BUILD_TYPE=Release -DVARNOW_TESTS=OFF \
    >"$tmp/build.log" 2>&1
  cmake --build "$tmp/build-ref" -j 4 --target varnow >>"$tmp/build.log" 2>&1
  ref_bin="$tmp/build-ref/varnow"
  ref_desc="revision $rev"
else
  ref_desc="binary $(basename "$(dirname "$ref_bin")")/varnow"
fi
python3 - "$root" "$ref_bin" "$ref_desc" "$tmp" "${args[@]+"${args[@]}"}" <<'PYTHON'
import concurrent.futures
import os
import shlex
import shutil
import subprocess
import sys
import time

root, ref_bin, ref_desc, tmp = sys.argv[1:5]
opt = {"cur-bin": os.path.join(root, "build", "varnow"), "data": os.path.join(root, "..", "shared", "data"),
       "T": "1,3,5", "cases": "salicaria,sim70,example", "scale": "1", "jobs": "6",
       "options": "--mix --adapt", "out": "", "keep": ""}
for a in sys.argv[5:]:
    name, eq, value = a[2:].partition("=")
    if not a.startswith("--") or name not in opt or not eq:
        sys.exit("run-mixing: unknown or incomplete option %r (see --help)" % a)
    opt[name] = value
cur_bin = os.path.abspath(opt["cur-bin"])
bindir = os.path.dirname(cur_bin)
summary_bin = os.path.join(bindir, "varnow-summary")
convert_bin = os.path.join(bindir, "varnow-convert")
for b in (cur_bin, ref_bin, summary_bin, convert_bin):
    if not os.access(b, os.X_OK):
        sys.exit("run-mixing: %s not found; build first" % b)
work = opt["keep"] or os.path.join(tmp, "runs")
os.makedirs(work, exist_ok=True)
scale = float(opt["scale"])
jobs = int(opt["jobs"])
Ts = [int(t) for t in opt["T"].split(",")]

# Data sets: the options shared by both builds. The published files are converted first.
cases = {}
for name, phase in (("salicaria", "schiedea_salicaria"), ("sim70", "simulated_70x32")):
    src = os.path.join(opt["data"], phase + ".phase")
    if not os.path.exists(src):
        print("run-mixing: %s not found; %s skipped" % (src, name), file=sys.stderr)
        continue
    subprocess.run([convert_bin, "--out=" + os.path.join(work, "data"), src], check=True,
                   stdout=subprocess.DEVNULL)
    cases[name] = ["--d=" + os.path.join(work, "data", phase + ".txt"), "--varf", "--N=gamma(2,100)"]
cases["example"] = [os.path.join(root, "examples", "example.options"),
                    "--d=" + os.path.join(root, "examples", "example.data"),
                    "--freq=" + os.path.join(root, "examples", "example.freq")]
wanted = [c for c in opt["cases"].split(",") if c in cases]

# Run lengths (burn-in, recorded sweeps) per data set and T, for the reference and the current
# build: about a minute of CPU per chain where that suffices to converge, more where it is cheap.
def lengths(case, T, build):
    if build == "ref":
        rec = {"salicaria": {1: 8000, 3: 8000, 5: 6000}, "sim70": {1: 4000, 3: 2000, 5: 800},
               "example": {1: 8000, 3: 6000, 5: 6000}}[case].get(T, 3000)
    else:
        rec = {"salicaria": {1: 8000, 3: 8000, 5: 8000}, "sim70": {1: 4000, 3: 3000, 5: 2400},
               "example": {1: 8000, 3: 6000, 5: 6000}}[case].get(T, 3000)
    return 200, max(400, int(rec * scale))


def run(cmd, stem):
    p = subprocess.Popen(cmd + ["--stem=" + stem], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0:
        raise RuntimeError("failed: " + " ".join(cmd))
    return ru.ru_utime + ru.ru_stime


tasks = []
for case in wanted:
    for T in Ts:
        for build in ("ref", "cur"):
            burnin, reps = lengths(case, T, build)
            base = cases[case] + ["--T=%d" % T, "--burnin=%d" % burnin, "--reps=%d" % reps]
            tag = "%s_T%d_%s" % (case, T, build)
            if build == "ref":
                for c in range(1, 5):
                    tasks.append((tag, [ref_bin] + base + ["--seed=%d" % c], os.path.join(work, "%s_%d" % (tag, c))))
            else:
                cmd = [cur_bin] + base + shlex.split(opt["options"]) + ["--chains=4", "--threads=1", "--seed=1"]
                # The example's options file sets its own numbers of Gibbs steps and add/remove
                # size; the mixing sweep's are used instead.
                if case == "example" and "--mix" in opt["options"]:
                    cmd += ["--bet=10", "--k=0"]
                tasks.append((tag, cmd, os.path.join(work, tag)))
started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
load0 = open("/proc/loadavg").read().split()[:3] if os.path.exists("/proc/loadavg") else ["?"]
cpu = {}
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    futs = {pool.submit(run, t[1], t[2]): t for t in tasks}
    for f in concurrent.futures.as_completed(futs):
        t = futs[f]
        cpu[t[2]] = f.result()
        print("run-mixing: %s done (%.0f CPU s)" % (os.path.basename(t[2]), cpu[t[2]]), file=sys.stderr)
load1 = open("/proc/loadavg").read().split()[:3] if os.path.exists("/proc/loadavg") else ["?"]


def summary(stems, prefix=None):
    use = stems
    if prefix is not None:
        use = []
        for st in stems:
            with open(st) as f:
                lines = f.readlines()[:prefix]
            t = os.path.join(tmp, os.path.basename(st) + ".prefix")
            with open(t, "w") as f:
                f.writelines(lines)
            use.append(t)
    r = subprocess.run([summary_bin, "--tsv", "--no-tables", "--burnin-fraction=0.5"] + use,
                       capture_output=True, text=True, check=True)
    out = {}
    for line in r.stdout.splitlines()[1:]:
        w = line.split("\t")
        val = lambda x: float(x) if x != "NA" else float("nan")
        out[w[0]] = {"mean": val(w[1]), "ess": val(w[8]), "rhat": val(w[10])}
    return out


def converged(s):
    return all(s[k]["rhat"] <= 1.01 for k in ("s", "N", "trees")) and s["s"]["ess"] >= 400


rows = []
for case in wanted:
    for T in Ts:
        res = {}
        for build in ("ref", "cur"):
            burnin, reps = lengths(case, T, build)
            tag = "%s_T%d_%s" % (case, T, build)
            if build == "ref":
                stems = [os.path.join(work, "%s_%d" % (tag, c)) for c in range(1, 5)]
                total = sum(cpu[s] for s in stems)
            else:
                stems = [os.path.join(work, "%s_c%d" % (tag, c)) for c in range(1, 5)]
                total = cpu[os.path.join(work, tag)]
            per_chain = total / 4
            half = total * (reps / 2) / (burnin + reps)
            s = summary(stems)
            conv = None
            for m in sorted(set(max(8, int(reps * j / 40)) for j in range(1, 41))):
                if converged(summary(stems, m)):
                    conv = per_chain * (burnin + m) / (burnin + reps)
                    break
            res[build] = {"ess_s": s["s"]["ess"] / half, "ess_N": s["N"]["ess"] / half,
                          "conv": conv, "cpu": per_chain, "mean_s": s["s"]["mean"], "mean_N": s["N"]["mean"],
                          "ms": 1000 * total / 4 / (burnin + reps)}
        rows.append((case, T, res))

def ctime(r):
    return "%.1f" % r["conv"] if r["conv"] is not None else "> %.0f" % r["cpu"]


def ratio(a, b):
    return "%.1f×" % (a / b) if b > 0 else "-"


head = ("| data | T | ESS(s) / CPU s ref → cur | × | ESS(N) / CPU s ref → cur | × | CPU s per chain to "
        "convergence ref → cur | ms per sweep ref → cur | mean s ref / cur | mean N ref / cur |")
lines = [head, "|---|---|---|---|---|---|---|---|---|---|"]
for case, T, res in rows:
    a, b = res["ref"], res["cur"]
    lines.append("| %s | %d | %.2f → %.1f | %s | %.2f → %.1f | %s | %s → %s | %.2f → %.2f | %.3f / %.3f | %.0f / %.0f |" % (
        case, T, a["ess_s"], b["ess_s"], ratio(b["ess_s"], a["ess_s"]), a["ess_N"], b["ess_N"],
        ratio(b["ess_N"], a["ess_N"]), ctime(a), ctime(b), a["ms"], b["ms"], a["mean_s"], b["mean_s"],
        a["mean_N"], b["mean_N"]))
text = "\n".join(lines) + "\n"
note = ("\nReference: %s, default sweep, 4 processes (seeds 1-4). Current: %s with `%s --chains=4 "
        "--threads=1`. Both: burn-in 200, the options of the data set (`--varf --N=gamma(2,100)` for "
        "the published files, examples/example.options for the example, with `--bet=10 --k=0` for the "
        "current build, the mixing sweep's own numbers). Started %s on %d processors, "
        "%d runs at once; load average %s at the start, %s at the end.\n" % (
            ref_desc, os.path.relpath(cur_bin, root) if cur_bin.startswith(root) else os.path.basename(cur_bin),
            opt["options"], started, os.cpu_count() or 1, jobs, " ".join(load0), " ".join(load1)))
sys.stdout.write(text + note)
if opt["out"]:
    with open(opt["out"], "w") as f:
        f.write(text + note)
PYTHON

#!/usr/bin/env bash
# Cost of deep genealogies: how ESS per CPU second and the CPU time to a converged answer fall
# with T, for two builds of varnow side by side in one run.
#
# For every data set, every T and both builds: the recommended run (4 chains, one thread each,
# the same burn-in and recording every sweep after it; `--varf --N=gamma(2,100) --mix --adapt`,
# and whatever --options adds for the current build). The CPU time (user + system) of each
# process is taken from the kernel. From the files:
#
#   ESS(s) / CPU s, ESS(N) / CPU s  bulk ESS over the 4 chains of the second half of the recorded
#                                   sweeps, over the CPU time of those sweeps (all chains);
#   CPU s to converged              CPU time per chain (burn-in included) of the shortest
#                                   recording, on a grid of 40 lengths, whose second half has
#                                   R-hat <= 1.01 for s, N and the number of trees and ESS(s)
#                                   >= 400 over the 4 chains; "> X" when the whole run has not;
#   ms per sweep                    CPU time per sweep and chain.
#
# The statistics are varnow-summary's (--tsv). Data: the two published files (converted with
# varnow-convert) and a population of 100 individuals at 20 loci simulated forward in time
# (varnow-sim --forward, s = 0.5, N = 200, 100 generations). Prints a Markdown table, the ratios
# of each T to T = 1 within each build, and writes both to --out.
#
# Usage: bench/deep-T.sh [options]
#   --ref-bin=PATH    the reference varnow, e.g. a build of the last release (required)
#   --cur-bin=PATH    the current varnow (default build/varnow); varnow-summary, varnow-convert and
#                     varnow-sim are taken from beside it
#   --data=DIR        folder of schiedea_salicaria.phase and simulated_70x32.phase (default
#                     ../shared/data); a data set whose file is missing is skipped
#   --T=LIST          the values of T (default 1,3,5,8)
#   --cases=LIST      data sets: salicaria, sim70, forward (default all three)
#   --scale=F         multiplies every run length (default 1)
#   --jobs=J          processes at once (default 4)
#   --options="..."   further options of the current build only (default none)
#   --out=FILE        also write the table to FILE
#   --keep=DIR        keep the runs' files in DIR
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
for a in "$@"; do
  case "$a" in
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
      exit 0
      ;;
  esac
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/varnow-deep.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
python3 - "$root" "$tmp" "$@" <<'PYTHON'
import concurrent.futures
import os
import shlex
import subprocess
import sys
import time

root, tmp = sys.argv[1:3]
opt = {"ref-bin": "", "cur-bin": os.path.join(root, "build", "varnow"),
       "data": os.path.join(root, "..", "shared", "data"), "T": "1,3,5,8",
       "cases": "salicaria,sim70,forward", "scale": "1", "jobs": "4", "options": "", "out": "",
       "keep": ""}
for a in sys.argv[3:]:
    name, eq, value = a[2:].partition("=")
    if not a.startswith("--") or name not in opt or not eq:
        sys.exit("deep-T: unknown or incomplete option %r (see --help)" % a)
    opt[name] = value
if not opt["ref-bin"]:
    sys.exit("deep-T: give the reference build's varnow with --ref-bin=PATH (see --help)")
cur_bin = os.path.abspath(opt["cur-bin"])
ref_bin = os.path.abspath(opt["ref-bin"])
bindir = os.path.dirname(cur_bin)
tool = {t: os.path.join(bindir, "varnow-" + t) for t in ("summary", "convert", "sim")}
for b in [cur_bin, ref_bin] + list(tool.values()):
    if not os.access(b, os.X_OK):
        sys.exit("deep-T: %s not found; build first" % b)
work = opt["keep"] or os.path.join(tmp, "runs")
os.makedirs(os.path.join(work, "data"), exist_ok=True)
scale = float(opt["scale"])
jobs = int(opt["jobs"])
Ts = [int(t) for t in opt["T"].split(",")]

common = ["--varf", "--N=gamma(2,100)", "--mix", "--adapt", "--chains=4", "--threads=1", "--seed=1"]
cases = {}
for name, phase in (("salicaria", "schiedea_salicaria"), ("sim70", "simulated_70x32")):
    src = os.path.join(opt["data"], phase + ".phase")
    if not os.path.exists(src):
        print("deep-T: %s not found; %s skipped" % (src, name), file=sys.stderr)
        continue
    subprocess.run([tool["convert"], "--out=" + os.path.join(work, "data"), src], check=True,
                   stdout=subprocess.DEVNULL)
    cases[name] = ["--d=" + os.path.join(work, "data", phase + ".txt")]
fwd = os.path.join(work, "data", "forward")
subprocess.run([tool["sim"], "--forward", "--s=0.5", "--N=200", "--G=100", "--n=100", "--loci=20",
                "--alleles=8", "--seed=30", "--out=" + fwd], check=True, stdout=subprocess.DEVNULL)
cases["forward"] = ["--d=" + fwd + ".data"]
wanted = [c for c in opt["cases"].split(",") if c in cases]


# Recorded sweeps per data set and T (the burn-in is 300): enough for both builds to converge
# on the published files within a few minutes of CPU per chain.
def length(case, T):
    rec = {"salicaria": {1: 6000, 3: 6000, 5: 6000, 8: 6000},
           "sim70": {1: 3000, 3: 2400, 5: 2400, 8: 2000},
           "forward": {1: 3000, 3: 2400, 5: 2000, 8: 1600}}[case].get(T, 2000)
    return 300, max(400, int(rec * scale))


def run(cmd, stem):
    p = subprocess.Popen(cmd + ["--stem=" + stem], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0:
        raise RuntimeError("failed: " + " ".join(cmd))
    return ru.ru_utime + ru.ru_stime


tasks = []
for case in wanted:
    for T in Ts:
        burnin, reps = length(case, T)
        for build, binary in (("ref", ref_bin), ("cur", cur_bin)):
            cmd = [binary] + cases[case] + common + ["--T=%d" % T, "--burnin=%d" % burnin,
                                                    "--reps=%d" % reps]
            if build == "cur":
                cmd += shlex.split(opt["options"])
            tasks.append((case, T, build, cmd, os.path.join(work, "%s_T%d_%s" % (case, T, build))))
# The longest first, so that the batch ends together.
tasks.sort(key=lambda t: -t[1] * length(t[0], t[1])[1])
started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
load0 = open("/proc/loadavg").read().split()[:3]
cpu = {}
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    futs = {pool.submit(run, t[3], t[4]): t for t in tasks}
    for f in concurrent.futures.as_completed(futs):
        t = futs[f]
        cpu[t[4]] = f.result()
        print("deep-T: %s done (%.0f CPU s)" % (os.path.basename(t[4]), cpu[t[4]]), file=sys.stderr)
load1 = open("/proc/loadavg").read().split()[:3]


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
    r = subprocess.run([tool["summary"], "--tsv", "--no-tables", "--burnin-fraction=0.5"] + use,
                       capture_output=True, text=True, check=True)
    out = {}
    for line in r.stdout.splitlines()[1:]:
        w = line.split("\t")
        val = lambda x: float(x) if x != "NA" else float("nan")
        out[w[0]] = {"mean": val(w[1]), "ess": val(w[8]), "rhat": val(w[10])}
    return out


def converged(s):
    return all(s[k]["rhat"] <= 1.01 for k in ("s", "N", "trees")) and s["s"]["ess"] >= 400


res = {}
for case in wanted:
    for T in Ts:
        burnin, reps = length(case, T)
        for build in ("ref", "cur"):
            stem = os.path.join(work, "%s_T%d_%s" % (case, T, build))
            stems = [stem + "_c%d" % c for c in range(1, 5)]
            total = cpu[stem]
            per_chain = total / 4
            half = total * (reps / 2) / (burnin + reps)
            s = summary(stems)
            conv = None
            for m in sorted(set(max(8, int(reps * j / 40)) for j in range(1, 41))):
                if converged(summary(stems, m)):
                    conv = per_chain * (burnin + m) / (burnin + reps)
                    break
            res[case, T, build] = {"ess_s": s["s"]["ess"] / half, "ess_N": s["N"]["ess"] / half,
                                   "conv": conv, "cpu": per_chain, "mean_s": s["s"]["mean"],
                                   "mean_N": s["N"]["mean"],
                                   "ms": 1000 * per_chain / (burnin + reps)}


def ctime(r):
    return "%.1f" % r["conv"] if r["conv"] is not None else "> %.0f" % r["cpu"]


lines = ["| data | T | ESS(s) / CPU s ref → cur | ESS(N) / CPU s ref → cur | CPU s per chain to "
         "converged ref → cur | ms per sweep ref → cur | mean s ref / cur | mean N ref / cur |",
         "|---|---|---|---|---|---|---|---|"]
for case in wanted:
    for T in Ts:
        a, b = res[case, T, "ref"], res[case, T, "cur"]
        lines.append("| %s | %d | %.1f → %.1f | %.1f → %.1f | %s → %s | %.2f → %.2f | %.3f / %.3f | "
                     "%.0f / %.0f |" % (case, T, a["ess_s"], b["ess_s"], a["ess_N"], b["ess_N"],
                                        ctime(a), ctime(b), a["ms"], b["ms"], a["mean_s"],
                                        b["mean_s"], a["mean_N"], b["mean_N"]))
lines += ["", "Within each build, relative to T = 1 (ESS(s) per CPU s, ESS(N) per CPU s, ms per sweep):",
          "", "| data | T | ESS(s)/CPU s ref, cur | ESS(N)/CPU s ref, cur | ms per sweep ref, cur |",
          "|---|---|---|---|---|"]
if 1 in Ts:
    for case in wanted:
        for T in Ts:
            if T == 1:
                continue
            r = lambda b, k: res[case, T, b][k] / res[case, 1, b][k]
            lines.append("| %s | %d | %.2f, %.2f | %.2f, %.2f | %.1f×, %.1f× |" % (
                case, T, r("ref", "ess_s"), r("cur", "ess_s"), r("ref", "ess_N"), r("cur", "ess_N"),
                r("ref", "ms"), r("cur", "ms")))
text = "\n".join(lines) + "\n"
note = ("\nReference: %s; current: %s%s. Both: `%s`, burn-in 300. Started %s on %d processors, "
        "%d runs at once; load average %s at the start, %s at the end.\n" % (
            ref_bin, cur_bin, (" with `%s`" % opt["options"]) if opt["options"] else "",
            " ".join(common), started, os.cpu_count() or 1, jobs, " ".join(load0),
            " ".join(load1)))
sys.stdout.write(text + note)
if opt["out"]:
    with open(opt["out"], "w") as f:
        f.write(text + note)
PYTHON

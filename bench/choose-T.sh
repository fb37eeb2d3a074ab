#!/usr/bin/env bash
# How the posterior of s and N depends on T: every data set analysed at T = 1 ... 6 with the
# recommended run (the mixing sweep, 4 chains, recording until ESS 400 and R-hat 1.01), unknown
# frequencies and the prior gamma(2,100) of N.
#
# Data sets: populations simulated forward in time (varnow-sim --forward: a Wright-Fisher
# population of partially selfing hermaphrodites over 100 generations, so that the sample's true
# ancestry is not cut off at any T), the published files schiedea_salicaria and simulated_70x32
# (converted with varnow-convert) and the shipped example. For each data set and T the table gives
# the posterior mean and 95% interval (2.5% and 97.5% quantiles) of s and N, the mean number of
# trees, the recorded sweeps per chain, whether the stop rule was met and the CPU time per chain.
#
# Usage: bench/choose-T.sh [--build=DIR] [--data=DIR] [--T=LIST] [--jobs=J] [--out=FILE]
#   --build=DIR  the build with varnow, varnow-sim, varnow-convert, varnow-summary (default build)
#   --data=DIR   folder of the published files (default ../shared/data; missing ones skipped)
#   --T=LIST     values of T (default 1,2,3,4,5,6)
#   --jobs=J     runs at once, each on one thread (default 6)
#   --out=FILE   also write the table to FILE
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$(pwd)" "$@" <<'PYTHON'
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

root = sys.argv[1]
opt = {"build": "build", "data": os.path.join(root, "..", "shared", "data"), "T": "1,2,3,4,5,6",
       "jobs": "6", "out": ""}
for a in sys.argv[2:]:
    if a in ("-h", "--help"):
        head = open(os.path.join(root, "bench", "choose-T.sh")).read().split("set -euo")[0]
        print("\n".join(l[2:] if l.startswith("# ") else l.lstrip("#") for l in head.splitlines()[1:]))
        sys.exit(0)
    name, eq, value = a[2:].partition("=")
    if not a.startswith("--") or name not in opt or not eq:
        sys.exit("choose-T: unknown or incomplete option %r" % a)
    opt[name] = value
build = opt["build"] if os.path.isabs(opt["build"]) else os.path.join(root, opt["build"])
prog = {p: os.path.join(build, p) for p in ("varnow", "varnow-sim", "varnow-convert", "varnow-summary")}
Ts = [int(t) for t in opt["T"].split(",")]
work = tempfile.mkdtemp(prefix="varnow-choose-T-")

# Forward simulations: (name, s, N, n, loci, seed).
sims = [("fw-s0.3-N100", 0.3, 100, 30, 10, 11), ("fw-s0.7-N100", 0.7, 100, 30, 10, 12),
        ("fw-s0.5-N50", 0.5, 50, 40, 15, 13), ("fw-s0.5-N500", 0.5, 500, 30, 10, 14),
        ("fw-s0.9-N200", 0.9, 200, 40, 8, 15)]
cases = []
for name, s, N, n, loci, seed in sims:
    stem = os.path.join(work, name)
    subprocess.run([prog["varnow-sim"], "--forward", "--s=%g" % s, "--N=%d" % N, "--n=%d" % n,
                    "--loci=%d" % loci, "--alleles=8", "--G=100", "--seed=%d" % seed, "--out=" + stem],
                   check=True, stdout=subprocess.DEVNULL)
    cases.append((name, "%g" % s, "%d" % N, ["--d=" + stem + ".data", "--varf"]))
for name, phase in (("salicaria", "schiedea_salicaria"), ("sim70", "simulated_70x32")):
    src = os.path.join(opt["data"], phase + ".phase")
    if os.path.exists(src):
        subprocess.run([prog["varnow-convert"], "--out=" + work, src], check=True, stdout=subprocess.DEVNULL)
        cases.append((name, "?", "?", ["--d=" + os.path.join(work, phase + ".txt"), "--varf"]))
cases.append(("example", "0.6", "80", ["--d=" + os.path.join(root, "examples", "example.data"), "--varf"]))


def run(case, T):
    name, _, _, args = case
    stem = os.path.join(work, "%s_T%d" % (name, T))
    cmd = [prog["varnow"]] + args + ["--N=gamma(2,100)", "--T=%d" % T, "--mix", "--adapt", "--chains=4",
                                    "--threads=1", "--ess=400", "--maxsweeps=20000", "--burnin=300",
                                    "--seed=1", "--stem=" + stem]
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = p.stdout.read()
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0:
        raise RuntimeError("failed: " + " ".join(cmd))
    m = re.search(r"over 4 chains, (\d+) recorded sweeps", out)
    r = subprocess.run([prog["varnow-summary"], "--tsv", "--no-tables"] + ["%s_c%d" % (stem, c) for c in range(1, 5)],
                       capture_output=True, text=True, check=True)
    rows = {w[0]: w for w in (l.split("\t") for l in r.stdout.splitlines()[1:])}
    return {"sweeps": int(m.group(1)), "met": "stop rule was met" in out, "cpu": (ru.ru_utime + ru.ru_stime) / 4,
            "s": rows["s"], "N": rows["N"], "trees": rows["trees"]}


results = {}
with concurrent.futures.ThreadPoolExecutor(max_workers=int(opt["jobs"])) as pool:
    futs = {pool.submit(run, c, T): (c[0], T) for c in cases for T in Ts}
    for f in concurrent.futures.as_completed(futs):
        results[futs[f]] = f.result()
        print("choose-T: %s T=%d done" % futs[f], file=sys.stderr)

lines = ["| data | true s | true N | T | s: mean [95%] | N: mean [95%] | trees | sweeps per chain | "
         "converged | CPU s per chain |", "|---|---|---|---|---|---|---|---|---|---|"]
for name, s, N, _ in cases:
    for T in Ts:
        r = results[(name, T)]
        f = lambda w, i: float(w[i])
        lines.append("| %s | %s | %s | %d | %.3f [%.3f, %.3f] | %.0f [%.0f, %.0f] | %.1f | %d | %s | %.1f |" % (
            name, s, N, T, f(r["s"], 1), f(r["s"], 4), f(r["s"], 5), f(r["N"], 1), f(r["N"], 4), f(r["N"], 5),
            f(r["trees"], 1), r["sweeps"], "yes" if r["met"] else "no", r["cpu"]))
text = "\n".join(lines) + "\n"
sys.stdout.write(text)
if opt["out"]:
    open(opt["out"], "w").write(text)
subprocess.run(["rm", "-rf", work])
PYTHON

#!/usr/bin/env bash
# Cost benchmark of many loci: CPU seconds per sweep of varnow as a curve in the number of
# biallelic loci L and in the number of individuals n, at T = 1 and 5, with fixed frequencies
# and the default sweep and with unknown frequencies and the mixing sweep, for the current build
# and (where it runs within a time cap) a reference build side by side; then the CPU time to a
# converged answer with varnow's own stop rule.
#
# Data: bench/snpdata.py (a partially selfing population, s = 0.5, of 200 individuals followed for
# 20 generations; the sample of n, the loci polymorphic in it; frequencies the sample's), made
# once at the largest number of loci; the data set of L loci is its first L loci, so that a
# longer data set extends a shorter one.
#
# Each case runs once without sweeps (--burnin=0 --reps=0: reading the data and building the
# starting forest, "start-up") and once with B burn-in and R recorded sweeps (both times
# 1000 / L for fewer than 1000 loci, so that the timer's hundredths of a second do not count);
# CPU s per sweep is (CPU of the second run - CPU of the first) / (B + R), CPU being user + system time of the
# process (GNU time). A reference run that would pass --cap seconds is stopped and reported as
# "> cap". The exponent of the cost in L between two lengths L1 < L2 is
# log(c2 / c1) / log(L2 / L1).
#
# Convergence: --chains=4 --threads=4 --ess=400 --maxsweeps=M, burn-in 200, for cases L:T:MODE,
# MODE one of mix (unknown frequencies, --varf --mix --adapt, the recommended command), fixmix
# (fixed frequencies, --mix --adapt) and fixed (fixed frequencies, the default sweep); CPU s per
# chain (burn-in included) until the stop rule is met ("not met in M" else).
#
# Usage: bench/loci-cost.sh [options]
#   --cur-bin=PATH   the current varnow (default build/varnow)
#   --ref-bin=PATH   a reference varnow to run beside it (default none)
#   --loci=LIST      the lengths of the curve in L (default 100,200,400,1000,4000,10000)
#   --n=LIST         the sample sizes of the curve in n, at 1000 loci (default 25,50,100,200)
#   --T=LIST         the values of T (default 1,5)
#   --sweeps=B,R     burn-in and recorded sweeps of the timed runs (default 10,10)
#   --seeds=LIST     run each case with each of these seeds and report the medians (default 1)
#   --cap=S          CPU seconds after which a reference run is stopped (default 120)
#   --converge=LIST  the convergence runs, L:T:MODE separated by commas ("" for none; default
#                    100:1:mix,1000:1:mix,10000:1:mix,100:5:mix,1000:5:mix,100:1:fixed,
#                    1000:1:fixed,1000:1:fixmix,10000:1:fixmix)
#   --maxsweeps=M    the convergence runs' --maxsweeps (default 2000)
#   --jobs=J         runs at once, each under nice (default 3)
#   --out=FILE       also write the tables to FILE
#   --keep=DIR       keep the data and the runs' files in DIR
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
case "${1:-}" in
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac
[ -x /usr/bin/time ] || { echo "error: /usr/bin/time (Debian's package time) is needed" >&2; exit 1; }
exec python3 - "$root" "$@" <<'PYTHON'
import concurrent.futures as cf
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

root = sys.argv[1]
opts = {"cur-bin": os.path.join(root, "build", "varnow"), "ref-bin": "",
        "loci": "100,200,400,1000,4000,10000", "n": "25,50,100,200", "T": "1,5",
        "sweeps": "10,10", "cap": "120", "converge": "100:1:mix,1000:1:mix,10000:1:mix,100:5:mix,1000:5:mix,100:1:fixed,1000:1:fixed,1000:1:fixmix,10000:1:fixmix", "maxsweeps": "2000",
        "jobs": "3", "out": "", "keep": "", "seeds": "1"}
for a in sys.argv[2:]:
    if not a.startswith("--") or "=" not in a or a[2:a.index("=")] not in opts:
        sys.exit("error: unknown argument %s (see --help)" % a)
    opts[a[2:a.index("=")]] = a[a.index("=") + 1:]
ints = lambda s: [int(x) for x in s.split(",") if x]
Ls, ns, Ts = ints(opts["loci"]), ints(opts["n"]), ints(opts["T"])
B, R = ints(opts["sweeps"])
seeds = ints(opts["seeds"])
cap = float(opts["cap"])
cur, ref = os.path.abspath(opts["cur-bin"]), opts["ref-bin"]
if ref:
    ref = os.path.abspath(ref)
work = opts["keep"] or tempfile.mkdtemp(prefix="varnow-loci.")
os.makedirs(work, exist_ok=True)

def data(n, L):
    """The first L loci of the data set of n individuals at the largest number of loci asked for,
    so that the curve's data sets are nested."""
    full = os.path.join(work, "snp_n%d" % n)
    top = max(Ls + [1000] + [int(c.split(":")[0]) for c in opts["converge"].split(",") if c])
    if not os.path.exists(full + ".data"):
        subprocess.run([sys.executable, os.path.join(root, "bench", "snpdata.py"), "--n=%d" % n,
                        "--loci=%d" % top, "--s=0.5", "--popsize=200", "--seed=1",
                        "--out=" + full], check=True)
    stem = os.path.join(work, "snp_n%d_L%d" % (n, L))
    if not os.path.exists(stem + ".data"):
        with open(full + ".data") as f, open(stem + ".tmp", "w") as o:
            for line in f:
                o.write(" ".join(line.split()[:L]) + "\n")
        with open(full + ".freq") as f, open(stem + ".freq", "w") as o:
            for i, line in enumerate(f):
                if i < L:
                    o.write(line)
        os.rename(stem + ".tmp", stem + ".data")
    return stem

MODES = {"fixed": lambda stem: ["--freq=" + stem + ".freq"],
         "mix": lambda stem: ["--varf", "--mix", "--adapt"]}

def run(binary, args, tag, limit=None):
    """CPU seconds (user + system) and peak MiB of one run; None when stopped at the limit."""
    d = os.path.join(work, tag)
    os.makedirs(d, exist_ok=True)
    timing = os.path.join(d, "time")
    cmd = ["nice", "/usr/bin/time", "-f", "%U %S %M", "-o", timing, binary] + args + ["--stem=out"]
    # A session of its own, so that a run stopped at the limit is stopped whole (varnow too, not
    # only the timer around it).
    p = subprocess.Popen(cmd, cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         start_new_session=True)
    try:
        _, err = p.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        return None
    if p.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), err.decode()[-500:]))
    u, s, m = open(timing).read().split()[-3:]
    return float(u) + float(s), float(m) / 1024

def case(binary, who, n, L, T, mode):
    """Start-up CPU s, CPU s per sweep and peak MiB, each the median over the seeds."""
    stem = data(n, L)
    limit = cap if who == "ref" else None
    f = max(1, 1000 // L)
    starts, sweeps, peaks = [], [], []
    for seed in seeds:
        base = ["--d=" + stem + ".data"] + MODES[mode](stem) + ["--T=%d" % T, "--N=gamma(2,100)",
                                                                "--seed=%d" % seed]
        tag = "%s_n%d_L%d_T%d_%s_seed%d" % (who, n, L, T, mode, seed)
        start = run(binary, base + ["--burnin=0", "--reps=0"], tag + "_start", limit)
        if start is None:
            return None
        full = run(binary, base + ["--burnin=%d" % (B * f), "--reps=%d" % (R * f)], tag, limit)
        if full is None:
            return (start[0], None, None)
        starts.append(start[0])
        sweeps.append((full[0] - start[0]) / ((B + R) * f))
        peaks.append(full[1])
    med = lambda v: sorted(v)[len(v) // 2]
    return (med(starts), med(sweeps), max(peaks))

jobs = []
for T in Ts if Ls else []:
    for mode in MODES:
        for L in Ls:
            jobs.append(("L", 100, L, T, mode))
        for n in ns:
            if n != 100 or 1000 not in Ls:
                jobs.append(("n", n, 1000, T, mode))
# The data sets first, one at a time.
for kind, n, L, T, mode in jobs:
    data(n, L)
for c in opts["converge"].split(","):
    if c:
        data(100, int(c.split(":")[0]))
results = {}
started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
load0 = os.getloadavg()
with cf.ThreadPoolExecutor(max_workers=int(opts["jobs"])) as ex:
    futures = {}
    for kind, n, L, T, mode in jobs:
        futures[ex.submit(case, cur, "cur", n, L, T, mode)] = ("cur", n, L, T, mode)
        if ref:
            futures[ex.submit(case, ref, "ref", n, L, T, mode)] = ("ref", n, L, T, mode)
    for f in cf.as_completed(futures):
        results[futures[f]] = f.result()

def fmt(x, digits=3):
    if x is None:
        return "> %g s" % cap
    return ("%." + str(digits) + "g") % x

lines = []
lines.append("Loci benchmark, started %s, finished %s" %
             (started, time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))
lines.append("")
lines.append("- machine: %s processors; load average %.2f %.2f %.2f at the start, %.2f %.2f %.2f "
             "at the end" % ((os.cpu_count(),) + load0 + os.getloadavg()))
lines.append("- current: %s%s; %d + %d sweeps per timed run (times 1000 / L below 1000 loci), "
             "medians over the seeds %s" % (cur, (", reference: " + ref) if ref else "", B, R,
                                            opts["seeds"]))
lines.append("")
for T in Ts if Ls else []:
    for mode in MODES:
        what = ("fixed frequencies, default sweep" if mode == "fixed"
                else "unknown frequencies, --mix --adapt")
        lines.append("T = %d, %s, n = 100:" % (T, what))
        lines.append("")
        head = "| L | CPU s / sweep | start-up CPU s | peak MiB | exponent from the L before |"
        rule = "|---:|---:|---:|---:|---:|"
        if ref:
            head += " reference CPU s / sweep | reference start-up |"
            rule += "---:|---:|"
        lines.append(head)
        lines.append(rule)
        prev = None
        for L in Ls:
            c = results.get(("cur", 100, L, T, mode))
            expo = ""
            if prev and c and c[1] and prev[1]:
                expo = "%.2f" % (math.log(c[1] / prev[1][1]) / math.log(L / prev[0]))
            row = "| %d | %s | %s | %s | %s |" % (L, fmt(c[1]), fmt(c[0]), fmt(c[2]), expo)
            if ref:
                r = results.get(("ref", 100, L, T, mode))
                row += " %s | %s |" % ((fmt(r[1]), fmt(r[0])) if r else ("> %g s" % cap,) * 2)
            lines.append(row)
            prev = (L, c)
        if 1000 in Ls and 10000 in Ls:
            a, b = results[("cur", 100, 1000, T, mode)], results[("cur", 100, 10000, T, mode)]
            lines.append("")
            lines.append("exponent from 1000 to 10000 loci: %.2f" %
                         (math.log(b[1] / a[1]) / math.log(10)))
        if 500 in Ls and 4000 in Ls:
            a, b = results[("cur", 100, 500, T, mode)], results[("cur", 100, 4000, T, mode)]
            lines.append("")
            lines.append("4000 loci against 500: %.2f times the CPU per sweep" % (b[1] / a[1]))
        lines.append("")
        lines.append("T = %d, %s, 1000 loci:" % (T, what))
        lines.append("")
        lines.append("| n | CPU s / sweep | start-up CPU s | peak MiB |")
        lines.append("|---:|---:|---:|---:|")
        for n in ns:
            c = results.get(("cur", n, 1000, T, mode)) or results.get(("cur", 100, 1000, T, mode))
            lines.append("| %d | %s | %s | %s |" % (n, fmt(c[1]), fmt(c[0]), fmt(c[2])))
        lines.append("")

CONVERGE = {"mix": (lambda stem: ["--varf", "--mix", "--adapt"], "unknown, --mix --adapt"),
            "fixmix": (lambda stem: ["--freq=" + stem + ".freq", "--mix", "--adapt"],
                       "fixed, --mix --adapt"),
            "fixed": (lambda stem: ["--freq=" + stem + ".freq"], "fixed, default sweep")}
conv = [c.split(":") for c in opts["converge"].split(",") if c]
if conv:
    M = int(opts["maxsweeps"])
    lines.append("To a converged answer: --chains=4 --threads=4 --ess=400 --maxsweeps=%d, burn-in "
                 "200, n = 100; CPU s per chain, burn-in included, and the ESS and R-hat of the "
                 "stop rule when the run stopped:" % M)
    lines.append("")
    lines.append("| L | T | frequencies, sweep | CPU s per chain | stop rule | recorded sweeps "
                 "per chain | when it stopped |")
    lines.append("|---:|---:|---|---:|---|---:|---|")

    def converge(L, T, mode):
        stem = data(100, L)
        tag = "conv_L%d_T%d_%s" % (L, T, mode)
        args = ["--d=" + stem + ".data"] + CONVERGE[mode][0](stem) + [
            "--chains=4", "--threads=4", "--ess=400", "--maxsweeps=%d" % M, "--burnin=200",
            "--T=%d" % T, "--N=gamma(2,100)", "--seed=1"]
        cpu, _ = run(cur, args, tag)
        log = open(os.path.join(work, tag, "out.log")).read()
        met = "met" if "The stop rule was met" in log else "not met in %d" % M
        recorded = sum(1 for _ in open(os.path.join(work, tag, "out_c1")))
        # The stop rule's own line: "... ESS s X, N Y; R-hat s A, N B, trees C ..."
        where = [l for l in log.splitlines() if l.startswith("The stop rule")]
        stats = ""
        if where and "ESS s" in where[-1]:
            stats = where[-1][where[-1].index("ESS s"):].split(" (")[0]
        return cpu / 4, met, recorded, stats

    # One run at a time: each uses four processors.
    for L, T, mode in conv:
        cpu, met, rec, stats = converge(int(L), int(T), mode)
        lines.append("| %s | %s | %s | %.1f | %s | %d | %s |" % (L, T, CONVERGE[mode][1], cpu,
                                                                met, rec, stats))
    lines.append("")

text = "\n".join(lines)
print(text)
if opts["out"]:
    open(opts["out"], "w").write(text + "\n")
if not opts["keep"]:
    shutil.rmtree(work)
PYTHON

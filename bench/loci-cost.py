#!/usr/bin/env python3
"""Cost benchmark of many loci: CPU seconds per sweep of varnow as a curve in the number of
biallelic loci L and in the number of individuals n, at T = 1 and 5, with fixed frequencies
and the default sweep and with unknown frequencies and the mixing sweep, for the current build
and (where it runs within a time cap) a reference build side by side; then the CPU time to a
converged answer with varnow's own stop rule.

Data: bench/snpdata.py (a partially selfing population, s = 0.5, of 200 individuals followed for
20 generations; the sample of n, the loci polymorphic in it; frequencies the sample's), made
once at the largest number of loci; the data set of L loci is its first L loci, so that a
longer data set extends a shorter one.

Each case runs once without sweeps (--burnin=0 --reps=0: reading the data and building the
starting forest, "start-up") and once with B burn-in and R recorded sweeps (both times
1000 / L for fewer than 1000 loci, so that the timer's hundredths of a second do not count);
CPU s per sweep is (CPU of the second run - CPU of the first) / (B + R), CPU being user + system time of the
process (GNU time). A reference run still running after --cap seconds of wall-clock time is
stopped and reported as "> cap". The exponent of the cost in L between two lengths L1 < L2 is
log(c2 / c1) / log(L2 / L1).

Convergence: --chains=4 --threads=4 --ess=400 --maxsweeps=M, burn-in 200, for cases L:T:MODE,
MODE one of mix (unknown frequencies, --varf --mix --adapt, the recommended command), fixmix
(fixed frequencies, --mix --adapt) and fixed (fixed frequencies, the default sweep); CPU s per
chain (burn-in included) until the stop rule is met ("not met in M" else).

Usage: bench/loci-cost.sh [--name=value ...]   (or bench/loci-cost.py; see --help)
"""
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
import studytools  # noqa: E402

tools = studytools.Tools("bench/loci-cost.sh")
root = studytools.ROOT
CONVERGE_DEFAULT = ("100:1:mix,1000:1:mix,10000:1:mix,100:5:mix,1000:5:mix,100:1:fixed,1000:1:fixed,"
                    "1000:1:fixmix,10000:1:fixmix")


def parse_arguments(argv):
    p = tools.parser(__doc__.split("\n\nUsage:")[0])
    add = p.add_argument
    add("--cur-bin", default=os.path.join(root, "build", "varnow"), metavar="PATH",
        help="the current varnow (default build/varnow)")
    add("--ref-bin", default="", metavar="PATH", help="a reference varnow to run beside it (default none)")
    add("--loci", default="100,200,400,1000,4000,10000", metavar="LIST",
        help="the lengths of the curve in L (default 100,200,400,1000,4000,10000)")
    add("--n", default="25,50,100,200", metavar="LIST",
        help="the sample sizes of the curve in n, at 1000 loci (default 25,50,100,200)")
    add("--T", default="1,5", metavar="LIST", help="the values of T (default 1,5)")
    add("--sweeps", default="10,10", metavar="B,R",
        help="burn-in and recorded sweeps of the timed runs (default 10,10)")
    add("--seeds", default="1", metavar="LIST",
        help="run each case with each of these seeds and report the medians (default 1)")
    add("--cap", default="120", metavar="S", help="seconds of wall-clock time after which a reference run is stopped (default 120)")
    add("--converge", default=CONVERGE_DEFAULT, metavar="LIST",
        help="the convergence runs, L:T:MODE separated by commas (\"\" for none; default %s)" % CONVERGE_DEFAULT)
    add("--maxsweeps", default="2000", metavar="M", help="the convergence runs' --maxsweeps (default 2000)")
    add("--jobs", default="3", metavar="J", help="runs at once, each under nice (default 3)")
    add("--out", default="", metavar="FILE", help="also write the tables to FILE")
    add("--keep", default="", metavar="DIR", help="keep the data and the runs' files in DIR")
    return p.parse_args(argv)


args = parse_arguments(sys.argv[1:])
os.chdir(root)  # relative paths are the project's
command_line = tools.command_line(sys.argv[1:], drop=("--out=", "--keep=", "--jobs="))
if not os.access("/usr/bin/time", os.X_OK):
    tools.fail("/usr/bin/time (Debian's package time) is needed")
opts = {k.replace("_", "-"): v for k, v in vars(args).items()}
for c in opts["converge"].split(","):
    if c and (len(c.split(":")) != 3 or c.split(":")[2] not in ("mix", "fixmix", "fixed")):
        tools.fail("--converge lists L:T:MODE, MODE one of mix, fixmix, fixed (%r given)" % c)
Ls, ns, Ts = (tools.numbers(opts[k], k, int) for k in ("loci", "n", "T"))
sweeps = tools.numbers(opts["sweeps"], "sweeps", int)
if len(sweeps) != 2 or min(sweeps) < 0 or sum(sweeps) == 0:
    tools.fail("--sweeps must be B,R, two whole numbers not both 0")
B, R = sweeps
seeds = tools.numbers(opts["seeds"], "seeds", int)
if not seeds:
    tools.fail("--seeds lists at least one seed")
try:
    cap = float(opts["cap"])
    if not cap > 0:
        raise ValueError
except ValueError:
    tools.fail("--cap must be a positive number of seconds")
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
    p = tools.start(cmd, cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                    start_new_session=True)
    try:
        _, err = p.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        return None
    finally:
        tools.forget(p)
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
keys = [(who, n, L, T, mode) for kind, n, L, T, mode in jobs for who in (("cur", "ref") if ref else ("cur",))]
try:
    done = tools.parallel(lambda k: case(cur if k[0] == "cur" else ref, *k), keys,
                          tools.whole(opts["jobs"], "jobs", 1), what="cases")
except KeyboardInterrupt:
    tools.fail("stopped; no tables written")
results = dict(zip(keys, done))

def fmt(x, digits=3):
    if x is None:
        return "> %g s" % cap
    return ("%." + str(digits) + "g") % x

lines = [studytools.made_by(command_line), ""]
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
    studytools.write_report(opts["out"], text + "\n")
if not opts["keep"]:
    shutil.rmtree(work)

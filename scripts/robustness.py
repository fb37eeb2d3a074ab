#!/usr/bin/env python3
"""How well varnow estimates s, N and the number of trees on data it did not generate: populations
simulated forward in time (varnow-sim --forward), whose individuals are related beyond any T
and whose frequencies drift, analysed with varnow over a grid of s, N, sample size n and T, with
fixed true frequencies and with --varf. For every data set × T × frequency mode it runs several
chains, summarises them with varnow-summary (ESS and R-hat), and compares the posterior with the
truth file: the true s, N and the true number of trees at depth T. A run set whose chains miss
the ESS or R-hat target runs again, once, with longer chains, when they would be long enough.
Writes OUT/results.tsv (one line per run set; lines of other calls into the same OUT, with other
tags or cells, are kept) and OUT/robustness.md (bias, RMSE and 95% coverage per grid cell of
this call), and with --doc puts the same tables into a document between its table markers.

Resumable: every chain that finished leaves STEM.done, and a second call with the same settings
runs only what is missing (change --tag to analyse the same data with other varnow options).

Usage: scripts/robustness.sh [--name=value ...]   (or scripts/robustness.py; see --help)
Needs: a build of varnow, varnow-sim and varnow-summary (default build/), python3 (standard
library only).
"""
import math
import os
import shlex
import subprocess
import sys

import studytools

PROG = "robustness.sh"
tools = studytools.Tools("scripts/" + PROG)
fail = tools.fail
switch = studytools.switch
crc_seed = studytools.crc_seed


def parse_arguments(argv):
    p = tools.parser(
        description="Forward-simulates populations over a grid, analyses each data set with varnow at\n"
                    "each T and frequency mode (several chains each), and tabulates bias, RMSE and 95%\n"
                    "coverage of s, N and the number of trees against the simulated truth. Lists are\n"
                    "comma-separated.")
    add = p.add_argument
    add("--s", default="0,0.3,0.6,0.9", metavar="LIST", help="selfing rates of the populations (default 0,0.3,0.6,0.9)")
    add("--N", default="50,200,1000", metavar="LIST", help="population sizes (default 50,200,1000)")
    add("--n", default="30,100", metavar="LIST", help="sample sizes; cells with n > N are left out (default 30,100)")
    add("--T", default="1,3,5", metavar="LIST", help="depths of the analysis (default 1,3,5)")
    add("--modes", default="fixed,varf", metavar="LIST",
        help="fixed (the simulator's true frequencies, --freq) and/or varf (--varf, no frequency file) "
             "(default fixed,varf)")
    add("--replicates", default="4", metavar="K", help="data sets per cell (default 4)")
    add("--replicates-at", default="", metavar="LIST",
        help="fewer data sets at some T, as T:K (the first K replicates of each cell), e.g. 8:5 "
             "(default: --replicates at every T)")
    add("--chains", default="3", metavar="K", help="chains per data set and analysis, different seeds (default 3)")
    add("--loci", default="10", metavar="LIST", help="numbers of loci, passed to varnow-sim --forward (default 10)")
    add("--alleles", default="6", metavar="K", help="passed to varnow-sim --forward (default 6)")
    add("--G", default="50", metavar="K", help="passed to varnow-sim --forward (default 50)")
    add("--u", default="0.001", metavar="X", help="passed to varnow-sim --forward (default 0.001)")
    add("--prior", default="uniform(1,5000)", metavar="PRIOR",
        help="prior of N given to varnow (default uniform(1,5000)); s has uniform(0,1)")
    add("--sweeps", default="1:1000:4000,3:1000:8000,5:2000:16000", metavar="LIST",
        help="burn-in and recorded sweeps per chain for each T, as T:burnin:reps "
             "(default 1:1000:4000,3:1000:8000,5:2000:16000)")
    add("--extend", default="3", metavar="K",
        help="a run set that misses the targets runs again with K times longer chains when K times "
             "its ESS would reach the target (default 3; 1 or 0: never); with --together, K times the "
             "--ess and --maxsweeps of --varnow-options")
    add("--ess", default="200", metavar="X", help="target bulk and tail ESS of s, N and trees over all chains (default 200)")
    add("--rhat", default="1.01", metavar="X", help="target R-hat of s, N and trees (default 1.01)")
    add("--varnow-options", default="--logN --tuneN=0.3", metavar="TEXT",
        help="further options for every varnow run, e.g. the mixing options (default: --logN --tuneN=0.3)")
    add("--tag", default="default", metavar="NAME",
        help="name of this analysis (default default); runs live in OUT/runs/NAME, so another tag "
             "analyses the same data sets with other options")
    add("--seed", default="1", metavar="K", help="master seed of the data sets and chains (default 1)")
    add("--jobs", default="5", metavar="K", help="varnow processes at once (default 5)")
    add("--build", default="build", metavar="DIR", help="folder holding the programs (default build)")
    add("--out", default="robustness-run", metavar="DIR", help="folder of data, runs and results (default robustness-run)")
    add("--doc", default="", metavar="FILE",
        help="also write the tables into FILE, between the lines <!-- robustness tables TAG begin --> "
             "and <!-- robustness tables TAG end --> (appended when FILE lacks them)")
    add("--together", nargs="?", const="on", default="off", metavar="on|off",
        help="run each run set's chains in one varnow run (--chains=K --threads=1), as its stop rule "
             "needs (--varnow-options='--mix --adapt --ess=300 --maxsweeps=20000'); the sweeps per "
             "chain are then those recorded")
    add("--reference-T", default="", metavar="K",
        help="the T against which the tables by T measure each data set's shift of the posterior "
             "mean of s (default: the largest of --T)")
    add("--bins", default="0.5,0.6,0.7,0.8,0.85,0.9", metavar="LIST",
        help="edges of the classes of the posterior mean of s in the tables by T "
             "(default 0.5,0.6,0.7,0.8,0.85,0.9)")
    add("--report-only", nargs="?", const="on", default="off", metavar="on|off",
        help="run nothing; tabulate what has finished")
    args, rest = p.parse_known_args(argv)
    if rest:
        p.error("unexpected argument %r" % rest[0])
    return vars(args)


opt = {k.replace("_", "-"): v for k, v in parse_arguments(sys.argv[1:]).items()}
# The command as the tables name it: without the settings that change where things are and how
# fast, not what comes out (and would name folders of the machine it ran on).
command_line = " ".join(["scripts/robustness.sh"] + [
    shlex.quote(a) for a in sys.argv[1:]
    if not a.startswith(("--build=", "--out=", "--doc=", "--jobs=", "--report-only"))])


def number_list(name, kind):
    try:
        return [kind(x) for x in opt[name].split(",") if x != ""]
    except ValueError:
        fail("--%s must be a comma-separated list of numbers" % name)


def integer(name, low):
    try:
        v = int(opt[name])
    except ValueError:
        fail("--%s must be a whole number" % name)
    if v < low:
        fail("--%s must be at least %d" % (name, low))
    return v


S, NS, ns, Ts = number_list("s", float), number_list("N", int), number_list("n", int), number_list("T", int)
Ls = number_list("loci", int)
if not Ls or any(x < 1 for x in Ls):
    fail("--loci lists numbers of loci of at least 1")
modes = [m for m in opt["modes"].split(",") if m]
if not modes or any(m not in ("fixed", "varf") for m in modes):
    fail("--modes lists fixed and/or varf")
R, C = integer("replicates", 1), integer("chains", 2)
extend, seed, jobs = integer("extend", 0), integer("seed", 1), integer("jobs", 1)
ess_target, rhat_target = float(opt["ess"]), float(opt["rhat"])
replicates_at = {}
for item in opt["replicates-at"].split(","):
    if not item:
        continue
    try:
        t, k = (int(x) for x in item.split(":"))
    except ValueError:
        fail("--replicates-at lists T:K, e.g. 8:5")
    if k < 1 or k > R:
        fail("--replicates-at: K must be from 1 to --replicates (%s)" % item)
    replicates_at[t] = k
sweeps = {}
for item in opt["sweeps"].split(","):
    try:
        t, b, r = (int(x) for x in item.split(":"))
    except ValueError:
        fail("--sweeps lists T:burnin:reps, e.g. 3:1000:8000")
    sweeps[t] = (b, r)
for t in Ts:
    if t not in sweeps:
        fail("--sweeps gives no chain length for T = %d" % t)
tag = opt["tag"]
if not tag or "/" in tag:
    fail("--tag must be a name without /")
extra = shlex.split(opt["varnow-options"])
reference_T = integer("reference-T", 1) if opt["reference-T"] else max(Ts)
if reference_T not in Ts:
    fail("--reference-T must be one of --T")
bins = number_list("bins", float)
if bins != sorted(bins) or any(not 0 < b < 1 for b in bins):
    fail("--bins lists increasing numbers between 0 and 1")
report_only = switch(opt["report-only"])
together = switch(opt["together"])
out = os.path.abspath(opt["out"])
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


varnow, varnow_sim, varnow_summary = tools.programs(opt["build"], ("varnow", "varnow-sim", "varnow-summary"))


def fmt(x):
    return ("%g" % x) if isinstance(x, float) else str(x)


# The data sets: one per cell and replicate; cells with more sampled than living individuals are
# left out. A data set of 10 loci keeps the name (and so the seed) it had when every data set had
# 10 loci, so that the runs of earlier tables are found again and reproduced.
datasets = []
for s in S:
    for N in NS:
        for n in ns:
            if n > N:
                continue
            for L in Ls:
                for r in range(1, R + 1):
                    datasets.append({"s": s, "N": N, "n": n, "loci": L, "rep": r,
                                     "key": "s%s-N%d-n%d-r%d%s" % (fmt(s), N, n, r, "" if L == 10 else "-L%d" % L)})
os.makedirs(os.path.join(out, "data"), exist_ok=True)


def simulate(d):
    stem = os.path.join(out, "data", d["key"])
    if not os.path.exists(stem + ".truth"):
        tmp = stem + ".tmp"
        tools.run([varnow_sim, "--forward", "--s=%s" % fmt(d["s"]), "--N=%d" % d["N"],
                   "--n=%d" % d["n"], "--G=" + opt["G"], "--u=" + opt["u"],
                   "--loci=%d" % d["loci"], "--alleles=" + opt["alleles"],
                   "--seed=%d" % crc_seed("%d/data/%s" % (seed, d["key"])), "--out=" + tmp])
        for ext in (".data", ".freq", ".truth"):  # the truth last: it marks a complete data set
            os.replace(tmp + ext, stem + ext)
    truth = {}
    with open(stem + ".truth") as f:
        for line in f:
            w = line.split()
            if w and w[0] in ("T", "trees"):
                truth[w[0]] = [int(x) for x in w[1:]]
    d["trees"] = dict(zip(truth["T"], truth["trees"]))
    d["stem"] = stem


for d in datasets:
    simulate(d)


# A run set: one data set, one T, one frequency mode; level 0 the first chains, level 1 the longer
# rerun of a run set that missed the targets.
def chain_stems(d, T, mode, level):
    folder = os.path.join(out, "runs", tag, d["key"], "T%d-%s" % (T, mode), "L%d" % level)
    if together:  # one varnow run of C chains, stem c: its chains write c_c1 ... c_cC
        return [os.path.join(folder, "c_c%d" % c) for c in range(1, C + 1)]
    return [os.path.join(folder, "c%d" % c) for c in range(1, C + 1)]


def run_stems(d, T, mode, level):
    """The stems of the varnow runs of a run set: one per chain, or one for all of them."""
    if together:
        folder = os.path.join(out, "runs", tag, d["key"], "T%d-%s" % (T, mode), "L%d" % level)
        return [os.path.join(folder, "c")]
    return chain_stems(d, T, mode, level)


def chain_command(d, T, mode, level, c, stem):
    burnin, reps = sweeps[T]
    factor = extend ** level if extend > 1 else 1
    cmd = [varnow, "--d=" + d["stem"] + ".data", "--T=%d" % T, "--N=" + opt["prior"],
           "--burnin=%d" % (burnin * factor), "--reps=%d" % (reps * factor),
           "--seed=%d" % crc_seed("%d/chain/%s/T%d/%s/L%d/c%d" % (seed, d["key"], T, mode, level, c)),
           "--stem=" + stem]
    cmd += ["--freq=" + d["stem"] + ".freq"] if mode == "fixed" else ["--varf"]
    if together:
        cmd += ["--chains=%d" % C, "--threads=1"]
        # The stop rule, not --reps, ends these chains: K times longer chains need K times its
        # targets and cap, or the rerun would stop where the first run did.
        return cmd + [longer(a, factor) for a in extra]
    return cmd + extra


def longer(arg, factor):
    name, eq, value = arg.partition("=")
    if factor <= 1 or not eq or name not in ("--ess", "--maxsweeps"):
        return arg
    try:
        return "%s=%d" % (name, int(value) * factor)
    except ValueError:
        pass
    try:
        return "%s=%.10g" % (name, float(value) * factor)
    except ValueError:
        return arg  # varnow says what is wrong with it


# The chains running now, so that a stop (Ctrl-C, SIGTERM) ends them too; a chain ended that way
# leaves no STEM.done and runs again next time.
def run_chain(job):
    """One chain; a failure is returned as a message (the other chains go on), a finished chain
    leaves STEM.done with its own CPU seconds."""
    cmd, stem, cost = job
    os.makedirs(os.path.dirname(stem), exist_ok=True)
    with open(stem + ".stderr", "w") as err:
        p = tools.start(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        cpu = tools.finish(p)
    if p.returncode != 0:
        return "%s: exit status %d (see %s.stderr)" % (stem, p.returncode, stem)
    with open(stem + ".done.tmp", "w") as f:
        f.write("%.3f\n" % cpu)
    os.replace(stem + ".done.tmp", stem + ".done")
    return None


def run_all(jobs_list):
    # Longest first, so that the last minutes are not spent on one long chain alone.
    jobs_list.sort(key=lambda j: -j[2])
    if not jobs_list:
        return
    print("robustness.sh: %d chains to run, %d at a time" % (len(jobs_list), jobs), flush=True)
    for m in tools.parallel(run_chain, jobs_list, jobs, what="chains"):
        if m:
            print("robustness.sh: " + m, file=sys.stderr)


def summarise(stems):
    r = subprocess.run([varnow_summary, "--tsv", "--no-tables"] + stems, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True)
    if r.returncode != 0:
        return None
    lines = [l.split("\t") for l in r.stdout.splitlines() if l]
    head = lines[0]
    rows = {}
    for l in lines[1:]:
        rows[l[0]] = {k: (float(v) if v != "NA" else float("nan")) for k, v in zip(head[1:], l[1:])}
    return rows


def pit(stems, truth):
    """The probability-integral transform of the truth: the fraction of the chains' draws of s
    below the true s (a draw equal to it counts half). Over data sets it is uniform when the
    posterior is calibrated."""
    below = total = 0.0
    for stem in stems:
        with open(stem) as f:
            for line in f:
                w = line.split()
                if len(w) >= 2:
                    x = float(w[1])
                    below += 1.0 if x < truth else 0.5 if x == truth else 0.0
                    total += 1
    return below / total if total else float("nan")


def cpu_seconds(stems):
    total = 0.0
    for s in stems:
        with open(s + ".done") as f:
            total += float(f.read())
    return total


def min_ess(rows, parameters=("s", "N", "trees")):
    # A constant quantity (e.g. every individual its own tree) mixes trivially.
    return min([min(rows[p]["ess_bulk"], rows[p]["ess_tail"]) for p in parameters
                if rows[p]["sd"] != 0] or [float("inf")])


def converged(rows, parameters=("s", "N", "trees")):
    return min_ess(rows, parameters) >= ess_target and all(
        rows[p]["rhat"] <= rhat_target for p in parameters if rows[p]["sd"] != 0)


def worth_extending(rows):
    # The ESS grows about in proportion to the chains' length: chains that would stay below the
    # target even K times longer are reported as they are rather than run again.
    return not converged(rows) and min_ess(rows) * extend >= ess_target


def cost_guess(d, T, level):
    b, r = sweeps[T]
    return (b + r) * (extend ** level if extend > 1 else 1) * T * d["n"] * d["loci"]


levels = [0, 1] if extend > 1 else [0]
runsets = [(d, T, m) for d in datasets for T in Ts for m in modes if d["rep"] <= replicates_at.get(T, R)]
state = {}  # run set -> (level, rows) of the highest finished level
for level in levels:
    todo = []
    for d, T, m in runsets:
        key = (d["key"], T, m)
        if level > 0 and (key not in state or not worth_extending(state[key][1])):
            continue
        stems = run_stems(d, T, m, level)
        missing = [(chain_command(d, T, m, level, c, st), st, cost_guess(d, T, level))
                   for c, st in enumerate(stems, 1) if not os.path.exists(st + ".done")]
        todo += missing
    if todo and not report_only:
        run_all(todo)
    for d, T, m in runsets:
        stems = run_stems(d, T, m, level)
        if all(os.path.exists(st + ".done") for st in stems):
            rows = summarise(chain_stems(d, T, m, level))
            if rows is not None:
                rows["s"]["pit"] = pit(chain_stems(d, T, m, level), d["s"])
                state[(d["key"], T, m)] = (level, rows, cpu_seconds(stems), stems)

# One line per run set.
columns = ["tag", "s", "N", "n", "loci", "rep", "T", "mode", "trees_true", "level", "sweeps_per_chain"]
for p in ("s", "N", "trees"):
    columns += [p + "_" + c for c in ("mean", "median", "q2.5", "q97.5", "ess_bulk", "ess_tail", "rhat")]
columns += ["converged", "cpu_seconds", "s_pit", "s_converged"]
results = []
for d, T, m in runsets:
    key = (d["key"], T, m)
    if key not in state:
        continue
    level, rows, cpu, stems = state[key]
    b, r = sweeps[T]
    factor = extend ** level if extend > 1 else 1
    # With a stop rule the recorded sweeps are those the chains ran.
    recorded = round(rows["s"]["draws"] / rows["s"]["chains"]) if together else r * factor
    rec = {"tag": tag, "s": d["s"], "N": d["N"], "n": d["n"], "loci": d["loci"], "rep": d["rep"],
           "T": T, "mode": m, "trees_true": d["trees"][T], "level": level,
           "sweeps_per_chain": b * factor + recorded, "converged": int(converged(rows)),
           "cpu_seconds": cpu, "s_pit": rows["s"]["pit"], "s_converged": int(converged(rows, ("s",)))}
    for p in ("s", "N", "trees"):
        for c in ("mean", "median", "q2.5", "q97.5", "ess_bulk", "ess_tail", "rhat"):
            rec[p + "_" + c] = rows[p][c]
    results.append(rec)
# The file keeps the lines of other calls (other tags, cells or T) and replaces this call's. A file
# written before some columns existed keeps its lines too, read by the names of its columns: its
# data sets had 10 loci, and it has no PIT.
identity = ("tag", "s", "N", "n", "loci", "rep", "T", "mode")
mine = set(tuple(fmt(d[k]) for k in ("s", "N", "n", "loci", "rep")) + (str(T), m)
           for d, T, m in runsets)
kept = []
if os.path.exists(os.path.join(out, "results.tsv")):
    with open(os.path.join(out, "results.tsv")) as f:
        old = [l.rstrip("\n").split("\t") for l in f if l.strip()]
    if old and "tag" in old[0]:
        for line in old[1:]:
            row = dict(zip(old[0], line))
            row.setdefault("loci", "10")
            line = [row.get(c, "NA") for c in columns]
            if not (row["tag"] == tag and tuple(row[k] for k in identity[1:]) in mine):
                kept.append(line)
with open(os.path.join(out, "results.tsv.tmp"), "w") as f:
    f.write("\t".join(columns) + "\n")
    for line in kept:
        f.write("\t".join(line) + "\n")
    for rec in results:
        f.write("\t".join(fmt(rec[c]) if not isinstance(rec[c], float) or rec[c] == rec[c] else "NA"
                          for c in columns) + "\n")
os.replace(os.path.join(out, "results.tsv.tmp"), os.path.join(out, "results.tsv"))


# The tables. Point estimates: the posterior mean of s and of the number of trees, the posterior
# median of N (its posterior is skewed, and where the data say little its mean follows the prior's
# long upper tail). Coverage: the truth inside the central 95% interval (2.5% to 97.5% quantiles);
# for s = 0 (s = 1), which no central interval of a posterior on [0, 1] holds, inside [0, 97.5%]
# ([2.5%, 1]).
def stats(recs, p, truth):
    est = [r[p + ("_median" if p == "N" else "_mean")] for r in recs]
    tru = [truth(r) for r in recs]
    k = len(recs)
    bias = sum(e - t for e, t in zip(est, tru)) / k
    rmse = math.sqrt(sum((e - t) ** 2 for e, t in zip(est, tru)) / k)
    def inside(r, t):
        low, high = r[p + "_q2.5"], r[p + "_q97.5"]
        if p == "s" and t <= 0:
            low = 0
        if p == "s" and t >= 1:
            high = 1
        return low <= t <= high
    cover = sum(1 for r, t in zip(recs, tru) if inside(r, t)) / k
    return sum(est) / k, bias, rmse, cover


def g3(x):
    return "%.3g" % x if abs(x) < 1000 else "%.0f" % x


cells = [(s, N, n, L) for s in S for N in NS for n in ns if n <= N for L in Ls]


def ks_uniform(values):
    """Kolmogorov-Smirnov test of values against the uniform law on [0, 1]: the statistic D and
    its p-value by the limiting law with Stephens' correction for finite n (within about 1% of the
    exact p-value from n = 5 on)."""
    x = sorted(values)
    n = len(x)
    if n == 0:
        return float("nan"), float("nan")
    d = max(max((i + 1) / n - v, v - i / n) for i, v in enumerate(x))
    lam = (math.sqrt(n) + 0.12 + 0.11 / math.sqrt(n)) * d
    if lam < 0.3:
        return d, 1.0
    p = 2 * sum((-1) ** (j - 1) * math.exp(-2 * j * j * lam * lam) for j in range(1, 101))
    return d, min(1.0, max(0.0, p))


def by_T_tables(recs_m):
    """Tables of s across T: per cell, per true s over the cells, and over everything; then by the
    class of the posterior mean of s that a run at that T reports, which is what a run can see."""
    out = []
    by_key = {(r["s"], r["N"], r["n"], r["loci"], r["rep"], r["T"]): r for r in recs_m}

    def shift(recs):
        # The posterior mean at this T minus that at the reference T, on the same data sets.
        pairs = [(r["s_mean"], by_key[(r["s"], r["N"], r["n"], r["loci"], r["rep"], reference_T)]["s_mean"])
                 for r in recs if (r["s"], r["N"], r["n"], r["loci"], r["rep"], reference_T) in by_key]
        if not pairs:
            return "", 0
        return "%+.3f" % (sum(a - b for a, b in pairs) / len(pairs)), len(pairs)

    def pits(recs):
        return [r["s_pit"] for r in recs if r["s_pit"] == r["s_pit"]]

    def row(label, recs):
        cols = [label]
        for T in Ts:
            rt = [r for r in recs if r["T"] == T]
            if not rt:
                cols.append("")
                continue
            _, bias, rmse, cover = stats(rt, "s", lambda r: r["s"])
            d, pks = ks_uniform(pits(rt))
            sh, _ = shift(rt) if T != reference_T else ("", 0)
            cols.append("%d (%d, %d): %+.3f, %.3f, %.2f, %s%s" % (
                len(rt), sum(r["s_converged"] for r in rt), sum(r["converged"] for r in rt), bias, rmse, cover,
                ("%.2g" % pks) if pks == pks else "NA", (", " + sh) if sh else ""))
        return "| " + " | ".join(cols) + " |"

    out.append("Each entry: run sets (those whose s met the ESS and R-hat targets, those whose s, N "
               "and trees met them): bias, RMSE and 95%% coverage of s, the KS p-value of the "
               "PIT of the true s against the uniform law, and the mean shift of the posterior mean of "
               "s from that at T = %d on the same data sets." % reference_T)
    out.append("")
    out.append("| cell (s, N, n, loci) | " + " | ".join("T = %d" % T for T in Ts) + " |")
    out.append("|---|" + "---|" * len(Ts))
    for s, N, n, L in cells:
        recs = [r for r in recs_m if (r["s"], r["N"], r["n"], r["loci"]) == (s, N, n, L)]
        if recs:
            out.append(row("%s, %d, %d, %d" % (fmt(s), N, n, L), recs))
    for s in S:
        recs = [r for r in recs_m if r["s"] == s]
        if recs:
            out.append(row("**s = %s, all**" % fmt(s), recs))
    out.append(row("**all cells**", recs_m))
    out.append("")
    edges = [0.0] + bins + [1.0]
    out.append("By the posterior mean of s at each T (what a run at that T reports): run sets, their "
               "true s (mean), the mean shift from T = %d on the same data sets (the number of them), "
               "and the 95%% coverage of s." % reference_T)
    out.append("")
    out.append("| T | posterior mean of s | run sets | true s | shift from T = %d | coverage |" % reference_T)
    out.append("|---|---|---|---|---|---|")
    for T in Ts:
        for lo, hi in zip(edges, edges[1:]):
            rt = [r for r in recs_m if r["T"] == T and lo <= r["s_mean"] < hi + (1e-12 if hi == 1 else 0)]
            if not rt:
                continue
            sh, k = shift(rt) if T != reference_T else ("", 0)
            out.append("| %d | [%g, %g%s | %d | %.3f | %s | %.2f |" % (
                T, lo, hi, "]" if hi == 1 else ")", len(rt), sum(r["s"] for r in rt) / len(rt),
                "%s (%d)" % (sh, k) if sh else "", stats(rt, "s", lambda r: r["s"])[3]))
    out.append("")
    return out


table = []
# The commit at tabulation: a resumed study's chains may have run at earlier ones (their logs say).
table.append("Made by `%s` with %s, tabulated at commit `%s`; %d chains per run set, point estimates the "
             "posterior mean (s, trees) and median (N), coverage of the central 95%% interval ([0, 97.5%%] for "
             "s = 0)." % (command_line, "varnow options `%s`" % opt["varnow-options"] if extra
                          else "no further varnow options", studytools.source_tree(), C))
table.append("")
table.append("Overall, per T and frequency mode (all cells pooled; N bias relative, as a fraction of the true N):")
table.append("")
table.append("| T | frequencies | run sets | converged | s coverage | N median / true | N coverage | trees coverage | CPU s per run set |")
table.append("|---|---|---|---|---|---|---|---|---|")
for T in Ts:
    for m in modes:
        recs = [r for r in results if r["T"] == T and r["mode"] == m]
        if not recs:
            continue
        k = len(recs)
        conv = sum(r["converged"] for r in recs)
        scov = stats(recs, "s", lambda r: r["s"])[3]
        ncov = stats(recs, "N", lambda r: r["N"])[3]
        tcov = stats(recs, "trees", lambda r: r["trees_true"])[3]
        ratio = sum(r["N_median"] / r["N"] for r in recs) / k
        cpu = sum(r["cpu_seconds"] for r in recs) / k
        table.append("| %d | %s | %d | %d | %.2f | %.2f | %.2f | %.2f | %.0f |" % (T, m, k, conv, scov, ratio, ncov, tcov, cpu))
table.append("")
for T in Ts:
    for m in modes:
        recs_tm = [r for r in results if r["T"] == T and r["mode"] == m]
        if not recs_tm:
            continue
        table.append("T = %d, %s frequencies:" % (T, "fixed true" if m == "fixed" else "unknown (--varf)"))
        table.append("")
        table.append("| s | N | n |%s runs (conv.) | s est | s bias | s RMSE | s cov | N est | N bias | N RMSE | N cov | trees true | trees est | trees bias | trees RMSE | trees cov | CPU s |" % (
            " loci |" if len(Ls) > 1 else ""))
        table.append("|---|---|---|%s---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|" % ("---|" if len(Ls) > 1 else ""))
        for s, N, n, L in cells:
            recs = [r for r in recs_tm if (r["s"], r["N"], r["n"], r["loci"]) == (s, N, n, L)]
            if not recs:
                continue
            k = len(recs)
            conv = sum(r["converged"] for r in recs)
            se = stats(recs, "s", lambda r: r["s"])
            Ne = stats(recs, "N", lambda r: r["N"])
            te = stats(recs, "trees", lambda r: r["trees_true"])
            ttrue = sum(r["trees_true"] for r in recs) / k
            cpu = sum(r["cpu_seconds"] for r in recs) / k
            table.append("| %s | %d | %d |%s %d (%d) | %.3f | %+.3f | %.3f | %.2f | %s | %+.0f%% | %.0f%% | %.2f | %.1f | %.1f | %+.1f | %.1f | %.2f | %.0f |" % (
                fmt(s), N, n, " %d |" % L if len(Ls) > 1 else "", k, conv, se[0], se[1], se[2], se[3], g3(Ne[0]), 100 * Ne[1] / N,
                100 * Ne[2] / N, Ne[3], ttrue, te[0], te[1], te[2], te[3], cpu))
        table.append("")
if len(Ts) > 1:
    for m in modes:
        recs_m = [r for r in results if r["mode"] == m]
        if recs_m:
            table.append("s across T, %s frequencies:" % ("fixed true" if m == "fixed" else "unknown (--varf)"))
            table.append("")
            table += by_T_tables(recs_m)
missing = len(runsets) - len(results)
if missing:
    table.append("(%d of %d run sets not finished yet.)" % (missing, len(runsets)))
    table.append("")
text = "\n".join(table)
with open(os.path.join(out, "robustness.md"), "w") as f:
    f.write(text)

if opt["doc"]:
    begin, end = "<!-- robustness tables %s begin -->" % tag, "<!-- robustness tables %s end -->" % tag
    doc = opt["doc"]
    old = open(doc).read() if os.path.exists(doc) else ""
    block = begin + "\n" + text + end + "\n"
    if begin in old and end in old:
        new = old[:old.index(begin)] + block + old[old.index(end) + len(end) + 1:]
    else:
        new = old + ("\n" if old and not old.endswith("\n") else "") + block
    with open(doc + ".tmp", "w") as f:
        f.write(new)
    os.replace(doc + ".tmp", doc)
print("robustness.sh: %d run sets tabulated in %s" % (len(results), os.path.join(out, "robustness.md")))

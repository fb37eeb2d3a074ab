#!/usr/bin/env python3
"""The evidence for the point mass at 0 (zero(w, PRIOR)): how often varnow says "no selfing" for
outcrossing populations and "selfing" for selfing ones, how the null allele calls by Bayes factor
behave, against the classical estimators: s from F_IS (s = 2F / (1 + F)) and the permutation test
of F_IS = 0.

Simulation (default): for each replicate varnow-sim simulates a data set at a known s, with null
alleles at the first loci (their frequencies drawn uniformly from a range) or without; varnow
analyses it with --self=zero(...) (model plain) and with --nulls --nullprior=zero(...) as well
(model nulls), several chains in one process each, summarised by varnow-summary --tsv. Writes
OUT/zero-simulation.md and OUT/zero-simulation.tsv (one line per data set and model).

Real data (--real=DIR): every DIR/<population>.txt (as varnow-convert writes them) with unknown
frequencies, both models, each with two master seeds (--seeds); writes OUT/zero-real.md and
OUT/zero-real.tsv, with P(s = 0) and the null calls of both seeds side by side.

Usage: scripts/zero-study.sh [--name=value ...]   (or scripts/zero-study.py; see --help)
Needs: a build of varnow, varnow-sim and varnow-summary (default build/), python3 (standard
library only).
"""
import argparse
import math
import os
import random
import shlex
import shutil
import sys
import tempfile
import time

import studytools

PROG = "zero-study.sh"
ROOT = studytools.ROOT
tools = studytools.Tools("scripts/" + PROG)
fail = tools.fail


def parse_arguments(argv):
    p = argparse.ArgumentParser(
        prog="scripts/" + PROG, allow_abbrev=False,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Simulation study (default) or real populations (--real) of varnow with a point\n"
                    "mass at 0 in the priors of s and of the null allele frequencies, against the\n"
                    "F_IS estimator of s and its permutation test. Lists are comma-separated.")
    add = p.add_argument
    add("--replicates", type=int, default=20, help="data sets per cell (default 20)")
    add("--s", default="0,0.05,0.1,0.3,0.6", help="true selfing rates (default 0,0.05,0.1,0.3,0.6)")
    add("--n", default="30,100", help="sample sizes (default 30,100)")
    add("--data", default="none,nulls", help="kinds of data: none, nulls (default both)")
    add("--loci", type=int, default=10, help="loci (default 10)")
    add("--alleles", type=int, default=8, help="alleles per locus, flat Dirichlet (default 8)")
    add("--null-loci", type=int, default=5, help="loci with a null allele, the first K (default 5)")
    add("--beta", default="0.1,0.2", help="null allele frequencies, uniform on [A, B] (default 0.1,0.2)")
    add("--missing", type=float, default=0.02, help="rate of other missing genotypes (default 0.02)")
    add("--T", type=int, default=1, help="generations, simulation and analysis (default 1)")
    add("--N", type=int, default=100, help="population size of the simulation (default 100)")
    add("--self", default="zero(0.5, uniform(0,1))", help="prior of s (default zero(0.5, uniform(0,1)))")
    add("--nullprior", default="zero(0.5, uniform(0,0.5))",
        help="prior of the null allele frequencies of model nulls (default zero(0.5, uniform(0,0.5)))")
    add("--Nprior", default="gamma(2,100)", help="prior of N (default gamma(2,100))")
    add("--burnin", type=int, default=300, help="burn-in sweeps per chain (default 300)")
    add("--reps", type=int, default=3000, help="recorded sweeps per chain (default 3000)")
    add("--chains", type=int, default=2, help="chains per analysis, in one process (default 2)")
    add("--models", default="plain,nulls", help="analyses: plain, nulls (default both)")
    add("--freq", action="store_true", help="give varnow the simulated frequencies (default --varf)")
    add("--varnow", default="--mix --adapt", help="further varnow options (default '--mix --adapt')")
    add("--permutations", type=int, default=999, help="permutations of the F_IS test (default 999)")
    add("--real", default="", metavar="DIR", help="run the populations DIR/<name>.txt instead")
    add("--calibrate", action="store_true",
        help="simulation-based calibration instead: s from zero(W, beta(2,3)), N from gamma(6,6), "
             "the data simulated and fitted with the same priors (--cal-* settings)")
    add("--cal-replicates", type=int, default=400, help="with --calibrate: replicates (default 400)")
    add("--cal-w", type=float, default=0.5, help="with --calibrate: prior P(s = 0) (default 0.5)")
    add("--cal-n", type=int, default=12, help="with --calibrate: individuals (default 12)")
    add("--cal-loci", type=int, default=5, help="with --calibrate: loci (default 5)")
    add("--cal-alleles", type=int, default=4, help="with --calibrate: alleles per locus (default 4)")
    add("--cal-T", type=int, default=2, help="with --calibrate: T (default 2)")
    add("--cal-nulls", action="store_true",
        help="with --calibrate: null alleles too, each locus's frequency from "
             "zero(0.5, uniform(0,0.5)) and missing rate from beta(1,9), fitted with those priors")
    add("--thin", type=int, default=10, help="with --calibrate: keep every K-th draw (default 10)")
    add("--kept", type=int, default=39, help="with --calibrate: draws kept, L (default 39)")
    add("--seeds", default="1,2", help="with --real: the master seeds compared (default 1,2)")
    add("--seed", type=int, default=1, help="master seed of the simulation (default 1)")
    add("--only-s", default="", metavar="LIST",
        help="analyse only the data sets of these s (the data sets are those of the whole --s "
             "list, so that runs with other priors pair up with them)")
    add("--jobs", type=int, default=3, help="programs run at once (default 3)")
    add("--build", default="build", help="folder of the programs (default build)")
    add("--out", default="docs/reports", help="folder of the report (default docs/reports)")
    add("--keep", default="", help="keep every run's files in this folder")
    a = p.parse_args(argv)
    a.s_values = [float(x) for x in a.s.split(",") if x]
    a.n_values = [int(x) for x in a.n.split(",") if x]
    a.kinds = [k for k in a.data.split(",") if k]
    a.model_list = [m for m in a.models.split(",") if m]
    a.beta_range = [float(x) for x in a.beta.split(",")]
    a.seed_list = [int(x) for x in a.seeds.split(",") if x]
    if any(k not in ("none", "nulls") for k in a.kinds) or any(
            m not in ("plain", "nulls") for m in a.model_list):
        fail("--data of none and nulls, --models of plain and nulls")
    if len(a.beta_range) != 2 or not 0 <= a.beta_range[0] <= a.beta_range[1] < 1:
        fail("--beta must be A,B with 0 <= A <= B < 1")
    return a


opt = parse_arguments(sys.argv[1:])
command_line = " ".join(["scripts/" + PROG] + [shlex.quote(x) for x in sys.argv[1:]])


VARNOW, SIM, SUMMARY = tools.programs(opt.build, ("varnow", "varnow-sim", "varnow-summary"))
TREE = studytools.source_tree(exclude_docs=False)
WORK = opt.keep or tempfile.mkdtemp(prefix="varnow-zero-")
os.makedirs(WORK, exist_ok=True)


def run(args):
    tools.run(args)


num = studytools.number


def summary(stems):
    return tools.summary_table(SUMMARY, stems)


def analyse(stem, data, freq, seed, model):
    """One analysis: the chains in one varnow process; varnow-summary's table of them."""
    st = "%s.%s" % (stem, model)
    args = [VARNOW, "--d=" + data, "--T=%d" % opt.T, "--N=" + opt.Nprior, "--self=" + opt.self,
            "--burnin=%d" % opt.burnin, "--reps=%d" % opt.reps, "--chains=%d" % opt.chains,
            "--threads=1", "--seed=%d" % seed, "--stem=" + st]
    args += ["--freq=" + freq] if freq else ["--varf"]
    args += opt.varnow.split()
    if model == "nulls":
        args += ["--nulls", "--nullprior=" + opt.nullprior]
    run(args)
    stems = ["%s_c%d" % (st, c + 1) for c in range(opt.chains)] if opt.chains > 1 else [st]
    table = summary(stems)
    if not opt.keep:
        for s in stems + [st]:
            for ext in ("", ".log", ".partition", ".MROA", ".nulls", ".missing"):
                if os.path.exists(s + ext):
                    os.remove(s + ext)
    return table


def genotypes(path):
    """Each individual's genotypes as pairs of allele words, None where missing."""
    rows = []
    with open(path) as f:
        loci = 0
        for line in f:
            w = line.split("#", 1)[0].split()
            if not w:
                break
            loci = loci or len(w)
            row = []
            for x in w[:loci]:
                for sep in "/-:|":
                    if sep in x:
                        a, b = x.split(sep, 1)
                        break
                else:
                    a, b = x[0], x[-1]
                missing = "?" in (a + b) or a.strip("0") == "" or b.strip("0") == ""
                row.append(None if missing else (a, b))
            rows.append(row)
    return rows


def fis(rows):
    """Multilocus F_IS = 1 - sum Ho / sum He, He Nei's unbiased gene diversity of each locus."""
    ho_sum = he_sum = 0.0
    for l in range(len(rows[0])):
        g = [r[l] for r in rows if r[l] is not None]
        n = len(g)
        if n < 2:
            continue
        counts = {}
        for a, b in g:
            counts[a] = counts.get(a, 0) + 1
            counts[b] = counts.get(b, 0) + 1
        ho = sum(1 for a, b in g if a != b) / n
        hs = n / (n - 1) * (1 - sum((c / (2 * n)) ** 2 for c in counts.values()) - ho / (2 * n))
        ho_sum += ho
        he_sum += hs
    return 1 - ho_sum / he_sum if he_sum > 0 else float("nan")


def classical(path, rnd):
    """s from F_IS and the one-sided permutation test of F_IS = 0 (alleles permuted among the
    genotyped individuals of each locus)."""
    rows = genotypes(path)
    f = fis(rows)
    above = 0
    for _ in range(opt.permutations):
        perm = [list(r) for r in rows]
        for l in range(len(rows[0])):
            who = [i for i, r in enumerate(rows) if r[l] is not None]
            alleles = [a for i in who for a in rows[i][l]]
            rnd.shuffle(alleles)
            for k, i in enumerate(who):
                perm[i][l] = (alleles[2 * k], alleles[2 * k + 1])
        above += 1 if fis(perm) >= f else 0
    s = 2 * f / (1 + f) if f > -1 else float("nan")
    return {"fis": f, "s_fis": max(0.0, s), "s_fis_raw": s,
            "fis_p": (1 + above) / (1 + opt.permutations)}


def record(table, model, loci):
    s = table["s"]
    rec = {"model": model}
    for k in ("mean", "hdi95_low", "hdi95_high", "rhat", "ess_bulk", "ess_tail", "p_zero",
              "p_zero_mcse", "bayes_factor", "mean_above_0"):
        rec["s_" + k] = num(s.get(k, "NA"))
    if model == "nulls":
        for l in range(1, loci + 1):
            t = table["null%d" % l]
            rec["null%d_p_zero" % l] = num(t.get("p_zero", "NA"))
            rec["null%d_call" % l] = num(t.get("null_call", "NA"))
            rec["null%d_mean" % l] = num(t["mean"])
            rec["null%d_rhat" % l] = num(t["rhat"])
    return rec


start = time.time()


def simulate_plan():
    master = studytools.master_random(opt.seed)
    plan = []
    only = [float(x) for x in opt.only_s.split(",") if x]
    for kind in opt.kinds:
        for n in opt.n_values:
            for s in opt.s_values:
                for i in range(opt.replicates):
                    betas = [master.uniform(*opt.beta_range) if kind == "nulls" and l < opt.null_loci
                             else 0.0 for l in range(opt.loci)]
                    p = {"kind": kind, "n": n, "s": s, "i": i, "betas": betas,
                         "sim_seed": master.randint(1, 2**31 - 2),
                         "run_seed": master.randint(1, 2**31 - 2)}
                    if not only or s in only:
                        plan.append(p)
    return plan


def replicate(p):
    stem = os.path.join(WORK, "%s-n%d-s%g-%03d" % (p["kind"], p["n"], p["s"], p["i"]))
    args = [SIM, "--s=%g" % p["s"], "--N=%d" % opt.N, "--T=%d" % opt.T, "--n=%d" % p["n"],
            "--loci=%d" % opt.loci, "--alleles=%d" % opt.alleles, "--seed=%d" % p["sim_seed"],
            "--out=" + stem]
    if any(b > 0 for b in p["betas"]):
        args.append("--nulls=" + ",".join("%.6g" % b for b in p["betas"]))
    if opt.missing > 0:
        args.append("--missing=%g" % opt.missing)
    run(args)
    base = {"kind": p["kind"], "n": p["n"], "s": p["s"], "i": p["i"], "sim_seed": p["sim_seed"]}
    base.update(classical(stem + ".data", random.Random(p["run_seed"])))
    out = []
    for model in opt.model_list:
        rec = dict(base)
        rec.update(record(analyse(stem, stem + ".data", stem + ".freq" if opt.freq else "",
                                  p["run_seed"], model), model, opt.loci))
        for l in range(opt.loci):
            rec["beta%d_true" % (l + 1)] = p["betas"][l]
        out.append(rec)
    if not opt.keep:
        for ext in (".data", ".freq", ".truth"):
            os.remove(stem + ext)
    return out


def real_plan():
    names = sorted(f[:-4] for f in os.listdir(opt.real) if f.endswith(".txt"))
    return [{"name": nm, "seed": sd, "run_seed": random.Random(sd * 1000003 + i).randint(1, 2**31 - 2)}
            for i, nm in enumerate(names) for sd in opt.seed_list]


def population(p):
    data = os.path.join(opt.real, p["name"] + ".txt")
    rows = genotypes(data)
    loci = len(rows[0])
    base = {"name": p["name"], "seed": p["seed"], "n": len(rows), "loci": loci}
    if p["seed"] == opt.seed_list[0]:
        base.update(classical(data, random.Random(p["run_seed"])))
    out = []
    for model in opt.model_list:
        rec = dict(base)
        rec.update(record(analyse(os.path.join(WORK, "%s.%d" % (p["name"], p["seed"])), data, "",
                                  p["run_seed"], model), model, loci))
        out.append(rec)
    return out


def cal_plan():
    master = studytools.master_random(opt.seed)
    plan = []
    for i in range(opt.cal_replicates):
        p = {"i": i, "s": 0.0 if master.random() < opt.cal_w else master.betavariate(2, 3),
             "N": master.gammavariate(6, 6), "sim_seed": master.randint(1, 2**31 - 2),
             "run_seed": master.randint(1, 2**31 - 2), "tie_seed": master.randint(1, 2**31 - 2)}
        if opt.cal_nulls:
            p["betas"] = [0.0 if master.random() < 0.5 else master.uniform(0, 0.5)
                          for _ in range(opt.cal_loci)]
            p["missing"] = [master.betavariate(1, 9) for _ in range(opt.cal_loci)]
        plan.append(p)
    return plan


def rank(kept, truth, rnd):
    below = sum(1 for x in kept if x < truth)
    return below + rnd.randint(0, sum(1 for x in kept if x == truth))


def calibration_replicate(p):
    stem = os.path.join(WORK, "cal-%04d" % p["i"])
    args = [SIM, "--s=%.17g" % p["s"], "--N=%d" % math.floor(p["N"] + 0.5), "--T=%d" % opt.cal_T,
            "--n=%d" % opt.cal_n, "--loci=%d" % opt.cal_loci, "--alleles=%d" % opt.cal_alleles,
            "--seed=%d" % p["sim_seed"], "--out=" + stem]
    if opt.cal_nulls:
        args += ["--nulls=" + ",".join("%.17g" % b for b in p["betas"]),
                 "--missing=" + ",".join("%.17g" % m for m in p["missing"])]
    run(args)
    sweeps = opt.thin * opt.kept
    fit = [VARNOW, "--d=" + stem + ".data", "--freq=" + stem + ".freq", "--T=%d" % opt.cal_T,
           "--self=zero(%.17g,beta(2,3))" % opt.cal_w, "--N=gamma(6,6)", "--burnin=%d" % opt.burnin,
           "--reps=%d" % sweeps, "--seed=%d" % p["run_seed"], "--stem=" + stem + ".run"]
    fit += opt.varnow.split()
    if opt.cal_nulls:
        fit += ["--nulls", "--nullprior=zero(0.5,uniform(0,0.5))", "--missprior=beta(1,9)"]
    run(fit)
    rows = [line.split() for line in open(stem + ".run")]
    s = [float(r[1]) for r in rows]
    N = [float(r[2]) for r in rows]
    if len(s) != sweeps:
        raise RuntimeError("%s: %d draws, not %d" % (stem, len(s), sweeps))
    pick = lambda v: [v[j] for j in range(opt.thin - 1, sweeps, opt.thin)]
    rnd = random.Random(p["tie_seed"])
    rec = {"i": p["i"], "s": p["s"], "N": p["N"], "rank_s": rank(pick(s), p["s"], rnd),
           "rank_N": rank(pick(N), p["N"], rnd), "p_zero": sum(1 for x in s if x == 0) / sweeps}
    if opt.cal_nulls:
        b = [float(line.split()[0]) for line in open(stem + ".run.nulls")]
        rec.update({"beta1": p["betas"][0], "rank_beta1": rank(pick(b), p["betas"][0], rnd),
                    "beta1_p_zero": sum(1 for x in b if x == 0) / sweeps})
    if not opt.keep:
        for ext in (".data", ".freq", ".truth", ".run", ".run.log", ".run.partition", ".run.MROA",
                    ".run.nulls", ".run.missing"):
            if os.path.exists(stem + ext):
                os.remove(stem + ext)
    return [rec]


records = []
try:
    if opt.calibrate:
        plan, work = cal_plan(), calibration_replicate
    elif opt.real:
        plan, work = real_plan(), population
    else:
        plan, work = simulate_plan(), replicate
    for rs in tools.parallel(work, plan, opt.jobs, what="jobs"):
        records.extend(rs)
except BaseException as e:
    if not opt.keep:
        shutil.rmtree(WORK, ignore_errors=True)
    if isinstance(e, KeyboardInterrupt):
        fail("stopped; no report written")
    raise
elapsed = time.time() - start
if not opt.keep:
    shutil.rmtree(WORK, ignore_errors=True)

OUT = opt.out if os.path.isabs(opt.out) else os.path.join(ROOT, opt.out)
os.makedirs(OUT, exist_ok=True)
LEAF = "zero-calibration" if opt.calibrate else "zero-real" if opt.real else "zero-simulation"
FIRST = [c for c in ("kind", "name", "seed", "n", "loci", "s", "i", "model")
         if any(c in r for r in records)]
cols = FIRST + sorted({k for r in records for k in r} - set(FIRST))
with open(os.path.join(OUT, LEAF + ".tsv"), "w") as f:
    f.write("\t".join(cols) + "\n")
    for r in sorted(records, key=lambda r: tuple(str(r.get(c, "")) for c in FIRST)):
        f.write("\t".join(("%.6g" % r[c]) if isinstance(r.get(c), float) else str(r.get(c, "NA"))
                          for c in cols) + "\n")


def mean(v):
    v = [x for x in v if not math.isnan(x)]
    return sum(v) / len(v) if v else float("nan")


def share(v):
    return mean([1.0 if x else 0.0 for x in v])


def fmt(x, form="%.2f"):
    return "-" if isinstance(x, float) and math.isnan(x) else form % x


settings = ("T %d, `--self=%s`, `--N=%s`, %s, %d chains of %d burn-in and %d recorded sweeps, "
            "further options `%s`; model nulls adds `--nulls --nullprior=%s`"
            % (opt.T, opt.self, opt.Nprior, "`--freq` the simulated frequencies" if opt.freq
               else "`--varf`", opt.chains, opt.burnin, opt.reps, opt.varnow, opt.nullprior))
def chisq_q(x, k):
    """P(X > x) for a chi-square of k degrees of freedom (the regularised upper gamma function)."""
    a, y = k / 2.0, x / 2.0
    if y <= 0:
        return 1.0
    if y < a + 1:  # series of the lower function
        term = total = 1.0 / a
        for n in range(1, 1000):
            term *= y / (a + n)
            total += term
        return max(0.0, 1 - total * math.exp(-y + a * math.log(y) - math.lgamma(a)))
    b, c, d = y + 1 - a, 1e300, 1 / (y + 1 - a)  # continued fraction of the upper function
    h = d
    for n in range(1, 1000):
        an = -n * (n - a)
        b += 2
        d = an * d + b
        d = 1e-300 if abs(d) < 1e-300 else d
        c = b + an / c
        c = 1e-300 if abs(c) < 1e-300 else c
        d = 1 / d
        h *= d * c
    return math.exp(-y + a * math.log(y) - math.lgamma(a)) * h


def rank_tests(ranks, L):
    bins, width = 8, (L + 1) // 8
    counts = [0] * bins
    for r in ranks:
        counts[min(bins - 1, r // width)] += 1
    e = len(ranks) / bins
    x = sum((c - e) ** 2 / e for c in counts)
    z = (sum(ranks) / len(ranks) - L / 2) / math.sqrt(((L + 1) ** 2 - 1) / 12 / len(ranks))
    return counts, chisq_q(x, bins - 1), z, math.erfc(abs(z) / math.sqrt(2))


def zero_tests(truths, probs, draws):
    edges = [0.1, 0.5, 0.9]
    O, E, V = [0.0] * 4, [0.0] * 4, [0.0] * 4
    for t, q in zip(truths, probs):
        b = sum(1 for x in edges if q >= x)
        p = min(max(q, 0.5 / draws), 1 - 0.5 / draws)
        O[b] += 1 if t == 0 else 0
        E[b] += q
        V[b] += p * (1 - p)
    z = (sum(O) - sum(E)) / math.sqrt(sum(V))
    x = sum((o - e) ** 2 / v for o, e, v in zip(O, E, V) if v > 0)
    return O, E, z, math.erfc(abs(z) / math.sqrt(2)), chisq_q(x, sum(1 for v in V if v > 0))


md = []
if opt.calibrate:
    L = opt.kept
    md.append("# A point mass at s = 0: simulation-based calibration\n")
    md.append("Made by `%s` (source tree `%s`, %d programs at once, %.0f minutes).\n"
              % (command_line, TREE, opt.jobs, elapsed / 60))
    md.append("Each of %d replicates draws s from zero(%g, beta(2,3)) and N from gamma(6,6), "
              "simulates %d individuals at %d loci of %d alleles over T = %d with varnow-sim and "
              "runs varnow with the same priors and the simulated frequencies (`--freq`), %d burn-in "
              "and %d recorded sweeps, further options `%s`%s; every %d-th draw is kept (L = %d). "
              "Ranks: the number of kept draws below the truth, ties (a truth of 0 among draws at 0) "
              "broken uniformly at random, uniform on 0 ... L under the right posterior. P(0 | data): "
              "the share of all recorded draws at 0; the truths at 0 must number sum P, with "
              "variance sum P (1 - P), in all and in bins of P.\n"
              % (opt.cal_replicates, opt.cal_w, opt.cal_n, opt.cal_loci, opt.cal_alleles, opt.cal_T,
                 opt.burnin, opt.thin * opt.kept, opt.varnow,
                 "; null alleles at every locus, frequency from zero(0.5, uniform(0,0.5)), missing "
                 "rate from beta(1,9), fitted with those priors" if opt.cal_nulls else "",
                 opt.thin, L))
    md.append("| quantity | ranks per bin (8 bins) | chi-square p | mean-rank z | p |")
    md.append("|---|---|---|---|---|")
    worst = 1.0
    for key, label in (("rank_s", "s"), ("rank_N", "N"), ("rank_beta1", "null allele frequency, locus 1")):
        if not all(key in r for r in records):
            continue
        counts, pc, z, pz = rank_tests([r[key] for r in records], L)
        worst = min(worst, pc, pz)
        md.append("| %s | %s | %.3g | %+.2f | %.3g |" % (label, " ".join(map(str, counts)), pc, z, pz))
    md.append("\n| point mass | truths at 0 | sum of P(0 \\| data) | z | p | by bins of P: at 0 / expected | bins p |")
    md.append("|---|---|---|---|---|---|---|")
    for truth, prob, label in (("s", "p_zero", "s = 0"), ("beta1", "beta1_p_zero", "null allele frequency 0, locus 1")):
        if not all(prob in r for r in records):
            continue
        O, E, z, pz, pb = zero_tests([r[truth] for r in records], [r[prob] for r in records],
                                     opt.thin * opt.kept)
        worst = min(worst, pz, pb)
        md.append("| %s | %d of %d | %.1f | %+.2f | %.3g | %s | %.3g |" % (
            label, sum(O), len(records), sum(E), z, pz,
            " ".join("%d/%.1f" % (o, e) for o, e in zip(O, E)), pb))
    md.append("\nSmallest p: %.3g (%s at 1e-4)." % (worst, "passed" if worst >= 1e-4 else "FAILED"))
elif not opt.real:
    md.append("# A point mass at s = 0: simulation study\n")
    md.append("Made by `%s` (source tree `%s`, %d programs at once, %.0f minutes).\n"
              % (command_line, TREE, opt.jobs, elapsed / 60))
    md.append("Data: `varnow-sim` at T %d, N %d, %d loci of %d alleles (frequencies from a flat "
              "Dirichlet for each data set), genotypes missing for other reasons at rate %g; data "
              "`nulls` have a null allele at the first %d loci, frequency uniform on [%g, %g]. "
              "Analyses: %s. %d data sets per cell.\n"
              % (opt.T, opt.N, opt.loci, opt.alleles, opt.missing, opt.null_loci, opt.beta_range[0],
                 opt.beta_range[1], settings, opt.replicates))
    md.append("Columns: P0 > 0.5 and P0 < 0.05, the share of data sets with P(s = 0 | data) above "
              "0.5 and below 0.05; mean P0; bias and coverage of s (posterior mean; 95%% HDI); "
              "F_IS: the bias of s = 2F/(1 + F) (negative F read as s = 0) and the share of data "
              "sets where the permutation test of F_IS = 0 (%d permutations, one-sided) rejects at "
              "5%%; conv: R-hat of s at most 1.01 and ESS at least 400.\n" % opt.permutations)
    md.append("| data | n | s | model | P0 > 0.5 | P0 < 0.05 | mean P0 | bias of s | coverage | "
              "F_IS bias | F_IS test rejects | conv |")
    md.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for kind in opt.kinds:
        for n in opt.n_values:
            for s in opt.s_values:
                for model in opt.model_list:
                    rs = [r for r in records if r["kind"] == kind and r["n"] == n and r["s"] == s
                          and r["model"] == model]
                    if not rs:
                        continue
                    # Without a point mass in the prior of s there is no P(s = 0 | data).
                    zero, nan = not all(math.isnan(r["s_p_zero"]) for r in rs), float("nan")
                    md.append("| %s | %d | %g | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                        kind, n, s, model,
                        fmt(share([r["s_p_zero"] > 0.5 for r in rs]) if zero else nan),
                        fmt(share([r["s_p_zero"] < 0.05 for r in rs]) if zero else nan),
                        fmt(mean([r["s_p_zero"] for r in rs]), "%.3f"),
                        fmt(mean([r["s_mean"] - s for r in rs]), "%+.3f"),
                        fmt(share([r["s_hdi95_low"] <= s <= r["s_hdi95_high"] for r in rs])),
                        fmt(mean([r["s_fis"] - s for r in rs]), "%+.3f"),
                        fmt(share([r["fis_p"] < 0.05 for r in rs])),
                        fmt(share([r["s_rhat"] <= 1.01 and r["s_ess_bulk"] >= 400 for r in rs]))))
    if "nulls" in opt.model_list:
        md.append("\n## Null allele calls (model nulls)\n")
        md.append("A locus is called a null when its Bayes factor for a null allele is at least 10 "
                  "(varnow-summary's call). Called: the share of loci called, among the loci with a "
                  "null and among those without; mean P(null): 1 - P(beta = 0 | data).\n")
        md.append("| data | n | s | loci | called | mean P(null) |")
        md.append("|---|---|---|---|---|---|")
        for kind in opt.kinds:
            for n in opt.n_values:
                for s in opt.s_values:
                    rs = [r for r in records if r["kind"] == kind and r["n"] == n and r["s"] == s
                          and r["model"] == "nulls"]
                    for label, test in (("with a null", lambda b: b > 0), ("without", lambda b: b == 0)):
                        v = [(r, l) for r in rs for l in range(1, opt.loci + 1)
                             if test(r["beta%d_true" % l])]
                        if v:
                            calls = [r["null%d_call" % l] for r, l in v]
                            md.append("| %s | %d | %g | %s | %s | %s |" % (
                                kind, n, s, label,
                                "-" if all(math.isnan(c) for c in calls) else fmt(share([c == 1 for c in calls])),
                                fmt(mean([1 - r["null%d_p_zero" % l] for r, l in v]), "%.3f")))
else:
    md.append("# A point mass at s = 0: real populations\n")
    md.append("Made by `%s` (source tree `%s`, %d programs at once, %.0f minutes). Each population "
              "with two master seeds (%s), %s. F_IS and its permutation test (%d permutations) "
              "as in the simulation study.\n"
              % (command_line, TREE, opt.jobs, elapsed / 60, opt.seeds, settings, opt.permutations))
    names = sorted({r["name"] for r in records})
    seeds = opt.seed_list
    get = {(r["name"], r["seed"], r["model"]): r for r in records}
    md.append("| population | n | F_IS | s from F_IS | F_IS test p | model | P(s = 0), seeds | "
              "Bayes factor against s = 0 | s given s > 0 | null calls, seeds |")
    md.append("|---|---|---|---|---|---|---|---|---|---|")
    agree = total = 0
    for nm in names:
        for model in opt.model_list:
            rs = [get.get((nm, sd, model)) for sd in seeds]
            if any(r is None for r in rs):
                continue
            first = get[(nm, seeds[0], opt.model_list[0])]
            calls = []
            for r in rs:
                c = [str(l) for l in range(1, r["loci"] + 1) if r.get("null%d_call" % l) == 1]
                calls.append(",".join(c) if c else "-")
            if model == "nulls":
                for l in range(1, rs[0]["loci"] + 1):
                    total += 1
                    agree += 1 if len({r.get("null%d_call" % l) for r in rs}) == 1 else 0
            md.append("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                nm, first["n"], fmt(first.get("fis", float("nan")), "%.3f"),
                fmt(first.get("s_fis", float("nan")), "%.3f"), fmt(first.get("fis_p", float("nan")), "%.3f"),
                model, " / ".join(fmt(r["s_p_zero"], "%.2f") for r in rs),
                " / ".join(fmt(r["s_bayes_factor"], "%.3g") for r in rs),
                fmt(mean([r["s_mean_above_0"] for r in rs]), "%.3f"),
                " / ".join(calls) if model == "nulls" else ""))
    md.append("")
    for model in opt.model_list:
        rs = [r for r in records if r["model"] == model and r["seed"] == seeds[0]]
        md.append("- model %s: P(s = 0) > 0.5 in %d of %d populations (seed %d), below 0.05 in %d."
                  % (model, sum(1 for r in rs if r["s_p_zero"] > 0.5), len(rs), seeds[0],
                     sum(1 for r in rs if r["s_p_zero"] < 0.05)))
    if total:
        md.append("- null calls the same for both seeds at %d of %d loci (%.1f%%)."
                  % (agree, total, 100.0 * agree / total))
    rs = [r for r in records if r["seed"] == seeds[0] and r["model"] == opt.model_list[0]]
    md.append("- the F_IS test rejects F_IS = 0 at 5%% in %d of %d populations."
              % (sum(1 for r in rs if r.get("fis_p", 1) < 0.05), len(rs)))
md.append("\nThe table per data set and model: `%s.tsv`.\n" % LEAF)
with open(os.path.join(OUT, LEAF + ".md"), "w") as f:
    f.write("\n".join(md))
print("%s: wrote %s.md and %s.tsv in %s (%.0f s)" % (PROG, LEAF, LEAF, OUT, elapsed), file=sys.stderr)

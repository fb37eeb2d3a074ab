#!/usr/bin/env python3
"""The evidence for varnow's null-allele model (--nulls): how well s is estimated with and without
the model on simulated data with and without null alleles, how well the null allele frequencies
are estimated, and, on real data, s with and without the model side by side.

Simulation (default): for each replicate, varnow-sim simulates a data set at a known s with null
alleles at some loci (their frequencies drawn uniformly from a range) or without them, with a
small rate of genotypes missing for other reasons; varnow runs on it with the simulated
frequencies of the alleles that amplify (--freq), several chains with and several without
--nulls; varnow-summary pools the chains. The report gives bias, RMSE and the coverage of the
95% highest-density interval of s (whose lower end is 0 when the posterior piles up there) and
of the null allele frequencies, with the chains' R-hat and ESS.

Real data (--real=DIR): every DIR/<population>.txt (as varnow-convert writes them) is run with
unknown frequencies (--varf), with and without --nulls, and the report lists s side by side.

Usage: scripts/nulls-study.sh [--name=value ...]   (or scripts/nulls-study.py; see --help)
Needs: a build of varnow, varnow-sim and varnow-summary (default build/), python3 (standard
library only).
"""
import math
import os
import random
import shutil
import sys
import tempfile
import time

import studytools

tools = studytools.Tools("scripts/nulls-study.sh")

DESCRIPTION = """\
Simulation study of varnow's null-allele model (default), or with --real=DIR a comparison on
real populations. Writes OUT/nulls-simulation.md and OUT/nulls-simulation.tsv (one line per
replicate and model), or OUT/nulls-real.md and OUT/nulls-real.tsv. Lists are comma-separated."""


def parse_arguments(argv):
    p = tools.parser(DESCRIPTION)
    add = p.add_argument
    g = p.add_argument_group("simulation")
    g.add_argument("--replicates", default="100", metavar="K", help="replicates per cell (default 100)")
    g.add_argument("--s", default="0,0.3,0.6", metavar="LIST", help="true selfing rates (default 0,0.3,0.6)")
    g.add_argument("--n", default="30,100", metavar="LIST", help="sample sizes (default 30,100)")
    g.add_argument("--data", default="nulls,none", metavar="LIST",
                   help="kinds of data: nulls (null alleles at --null-loci loci), none (default both)")
    g.add_argument("--loci", default="10", metavar="K", help="loci (default 10)")
    g.add_argument("--alleles", default="8", metavar="K",
                   help="alleles per locus, frequencies from a flat Dirichlet (default 8)")
    g.add_argument("--null-loci", default="5", metavar="K", help="loci with a null allele, the first K (default 5)")
    g.add_argument("--beta", default="0.1,0.2", metavar="A,B",
                   help="null allele frequencies drawn uniformly from [A, B] (default 0.1,0.2)")
    g.add_argument("--missing", default="0.02", metavar="M",
                   help="rate of genotypes missing for other reasons, every locus (default 0.02)")
    g.add_argument("--T", default="1", metavar="K",
                   help="generations of genealogy, simulation and analysis (default 1)")
    g.add_argument("--N", default="100", metavar="K", help="population size of the simulation (default 100)")
    add("--Nprior", default="gamma(2,100)", metavar="PRIOR", help="prior of N given to varnow (default gamma(2,100))")
    add("--burnin", default="300", metavar="K", help="varnow burn-in sweeps per chain (default 300)")
    add("--reps", default="3000", metavar="K", help="varnow recorded sweeps per chain (default 3000)")
    add("--chains", default="2", metavar="K", help="chains per analysis (default 2)")
    add("--varnow", default="", metavar="OPTIONS",
        help="further varnow options for both analyses, split at spaces (e.g. '--varnow=--mix --adapt')")
    add("--nulls", default="", metavar="OPTIONS",
        help="further varnow options of the analysis with --nulls (e.g. --nulls=--nullprior=beta(1,9))")
    add("--models", default="plain,nulls", metavar="LIST",
        help="the analyses: plain (without --nulls), nulls (default both); the same --seed and cells "
             "give the same data sets, so analyses of other runs pair up")
    add("--real", default="", metavar="DIR",
        help="run the populations DIR/<name>.txt instead of a simulation (--varf); with --T (default 1)")
    add("--seed", default="1", metavar="K", help="master seed (default 1)")
    add("--jobs", default="6", metavar="K", help="programs run at once (default 6)")
    add("--build", default="build", metavar="DIR", help="folder of the programs (default build)")
    add("--out", default="docs/reports", metavar="DIR", help="folder of the report (default docs/reports)")
    add("--keep", default="", metavar="DIR",
        help="keep every run's files in DIR (default: a temporary folder, removed)")
    return p.parse_args(argv)


opt = parse_arguments(sys.argv[1:])
root = studytools.ROOT
command_line = tools.command_line(sys.argv[1:])
R, loci, alleles = tools.whole(opt.replicates, "replicates", 1), tools.whole(opt.loci, "loci", 1), \
    tools.whole(opt.alleles, "alleles", 2)
null_loci, T, Npop = tools.whole(opt.null_loci, "null-loci"), tools.whole(opt.T, "T", 1), tools.whole(opt.N, "N", 1)
burnin, reps, chains = tools.whole(opt.burnin, "burnin"), tools.whole(opt.reps, "reps", 4), \
    tools.whole(opt.chains, "chains", 1)
seed, jobs = tools.whole(opt.seed, "seed", 1), tools.whole(opt.jobs, "jobs", 1)
s_values, n_values = tools.numbers(opt.s, "s"), tools.numbers(opt.n, "n", int)
beta_range = tools.numbers(opt.beta, "beta")
try:
    missing = float(opt.missing)
except ValueError:
    tools.fail("--missing must be a number (%r given)" % opt.missing)
if not 0 <= missing < 1:
    tools.fail("--missing must lie in [0, 1) (%g given)" % missing)
if any(not 0 <= s <= 1 for s in s_values) or any(n < 1 for n in n_values):
    tools.fail("--s lists rates in [0, 1] and --n sample sizes of at least 1")
kinds = tools.words(opt.data, "data", ("nulls", "none"))
if len(beta_range) != 2 or not 0 <= beta_range[0] <= beta_range[1] < 1:
    tools.fail("--beta must be A,B with 0 <= A <= B < 1")
if null_loci > loci:
    tools.fail("--null-loci must be at most --loci")
extra = opt.varnow.split()
extra_nulls = opt.nulls.split()
MODELS = tuple(tools.words(opt.models, "models", ("plain", "nulls")))
if opt.real and not os.path.isdir(opt.real):
    tools.fail("--real: %s is no folder" % opt.real)
varnow, varnow_sim, varnow_summary = tools.programs(opt.build, ("varnow", "varnow-sim", "varnow-summary"))
tree = studytools.source_tree(exclude_docs=False)
work = opt.keep or tempfile.mkdtemp(prefix="varnow-nulls-")
os.makedirs(work, exist_ok=True)


def run(args):
    tools.run(args)


def summary(stems):
    return tools.summary_table(varnow_summary, stems)


num = studytools.number


def analyse(stem, data, freq, rng_seed, model):
    """Runs the chains of one analysis at once and returns varnow-summary's table."""
    rnd = random.Random(rng_seed)
    stems, commands = [], []
    for c in range(chains):
        st = "%s.%s.c%d" % (stem, model, c + 1)
        args = [varnow, "--d=" + data, "--T=%d" % T, "--N=" + opt.Nprior, "--burnin=%d" % burnin,
                "--reps=%d" % reps, "--seed=%d" % rnd.randint(1, 2**31 - 1), "--stem=" + st]
        args += ["--freq=" + freq] if freq else ["--varf"]
        args += extra + (["--nulls"] + extra_nulls if model == "nulls" else [])
        stems.append(st)
        commands.append(args)
    tools.parallel(run, commands, chains, what=None)
    table = summary(stems)
    if not opt.keep:
        for st in stems:
            for ext in ("", ".log", ".partition", ".MROA", ".nulls", ".missing"):
                if os.path.exists(st + ext):
                    os.remove(st + ext)
    return table


def row_of(table, key):
    t = table[key]
    return {k: num(t[k]) for k in ("mean", "median", "hdi95_low", "hdi95_high", "rhat", "ess_bulk",
                                   "ess_tail", "p_below_0.01", "p_below_0.05")}


def simulation_plan():
    master = studytools.master_random(seed)
    plan = []
    for kind in kinds:
        for n in n_values:
            for s in s_values:
                for i in range(R):
                    betas = [master.uniform(*beta_range) if kind == "nulls" and l < null_loci else 0.0
                             for l in range(loci)]
                    plan.append({"kind": kind, "n": n, "s": s, "i": i, "betas": betas,
                                 "sim_seed": master.randint(1, 2**31 - 1),
                                 "run_seed": master.randint(1, 2**31 - 1)})
    return plan


def replicate(p):
    stem = os.path.join(work, "%s-n%d-s%g-%03d" % (p["kind"], p["n"], p["s"], p["i"]))
    args = [varnow_sim, "--s=%g" % p["s"], "--N=%d" % Npop, "--T=%d" % T, "--n=%d" % p["n"],
            "--loci=%d" % loci, "--alleles=%d" % alleles, "--seed=%d" % p["sim_seed"], "--out=" + stem]
    if any(b > 0 for b in p["betas"]):
        args.append("--nulls=" + ",".join("%.6g" % b for b in p["betas"]))
    if missing > 0:
        args.append("--missing=%g" % missing)
    run(args)
    out = []
    for model in MODELS:
        table = analyse(stem, stem + ".data", stem + ".freq", p["run_seed"], model)
        rec = {"kind": p["kind"], "n": p["n"], "s": p["s"], "i": p["i"], "model": model,
               "sim_seed": p["sim_seed"], "run_seed": p["run_seed"]}
        rec.update({"s_" + k: v for k, v in row_of(table, "s").items()})
        if model == "nulls":
            for l in range(loci):
                b = row_of(table, "null%d" % (l + 1))
                rec["beta%d_true" % (l + 1)] = p["betas"][l]
                for k in ("mean", "hdi95_low", "hdi95_high", "rhat", "ess_bulk"):
                    rec["beta%d_%s" % (l + 1, k)] = b[k]
        out.append(rec)
    if not opt.keep:
        for ext in (".data", ".freq", ".truth"):
            os.remove(stem + ext)
    return out


def real_plan():
    names = sorted(f[:-4] for f in os.listdir(opt.real) if f.endswith(".txt"))
    if not names:
        tools.fail("--real: no <population>.txt in %s" % opt.real)
    master = studytools.master_random(seed)
    return [{"name": nm, "run_seed": master.randint(1, 2**31 - 1)} for nm in names]


def population(p):
    data = os.path.join(opt.real, p["name"] + ".txt")
    stem = os.path.join(work, p["name"])
    n, nloci, miss = 0, 0, 0
    with open(data) as f:
        for line in f:
            w = line.split("#", 1)[0].split()
            if not w:
                break
            nloci = nloci or len(w)
            n += 1
            miss += sum(1 for x in w[:nloci] if "?" in x)
    out = []
    for model in MODELS:
        table = analyse(stem, data, "", p["run_seed"], model)
        rec = {"name": p["name"], "n": n, "loci": nloci, "missing": miss / max(1, n * nloci),
               "model": model}
        rec.update({"s_" + k: v for k, v in row_of(table, "s").items()})
        if model == "nulls":
            rec["null_loci"] = ",".join(k[4:] for k in table if k.startswith("null")
                                        and num(table[k]["hdi95_low"]) > 0) or "-"
            rec["null_rhat"] = max(num(table[k]["rhat"]) for k in table if k.startswith("null"))
        out.append(rec)
    return out


start = time.time()
records = []
try:
    plan, job = (real_plan(), population) if opt.real else (simulation_plan(), replicate)
    for rs in tools.parallel(job, plan, max(1, jobs // chains), what="replicates"):
        records.extend(rs)
except BaseException as e:
    if not opt.keep:
        shutil.rmtree(work, ignore_errors=True)
    if isinstance(e, KeyboardInterrupt):
        tools.fail("stopped; no report written")
    raise
elapsed = time.time() - start
if not opt.keep:
    shutil.rmtree(work, ignore_errors=True)

out_dir = opt.out if os.path.isabs(opt.out) else os.path.join(root, opt.out)
os.makedirs(out_dir, exist_ok=True)
leaf = "nulls-real" if opt.real else "nulls-simulation"
cols = sorted({k for r in records for k in r}, key=lambda k: (not k[0].isalpha() or k.startswith("beta"), k))
first = [c for c in ("kind", "name", "n", "loci", "missing", "s", "i", "model") if c in cols]
cols = first + [c for c in cols if c not in first]
with open(os.path.join(out_dir, leaf + ".tsv.tmp"), "w") as f:
    f.write("\t".join(cols) + "\n")
    for r in sorted(records, key=lambda r: tuple(str(r.get(c, "")) for c in first)):
        f.write("\t".join(("%.6g" % r[c]) if isinstance(r.get(c), float) else str(r.get(c, "NA"))
                          for c in cols) + "\n")


def mean(v):
    v = [x for x in v if not math.isnan(x)]
    return sum(v) / len(v) if v else float("nan")


def median(v):
    v = sorted(x for x in v if not math.isnan(x))
    if not v:
        return float("nan")
    return v[len(v) // 2] if len(v) % 2 else 0.5 * (v[len(v) // 2 - 1] + v[len(v) // 2])


def covered(r, truth, prefix):
    return 1.0 if r[prefix + "hdi95_low"] <= truth <= r[prefix + "hdi95_high"] else 0.0


md = []
settings_line = ("T %d, priors `self` uniform(0,1) and `N` %s, %d chains of %d burn-in and %d recorded sweeps "
                 "per analysis, pooled by varnow-summary" % (T, opt.Nprior, chains, burnin, reps))
if extra:
    settings_line += "; further options %s" % " ".join("`%s`" % x for x in extra)
if extra_nulls:
    settings_line += "; with --nulls also %s" % " ".join("`%s`" % x for x in extra_nulls)
if not opt.real:
    md.append("# Null alleles: simulation study\n")
    md.append("Made by `%s` (source tree `%s`, %d programs at once, %.0f minutes).\n"
              % (command_line, tree, jobs, elapsed / 60))
    md.append("Data: `varnow-sim` at T %d, N %d, %d loci of %d alleles (flat Dirichlet frequencies drawn "
              "for each data set); genotypes missing for other reasons at rate %g at every locus; data "
              "with null alleles have them at the first %d loci, each frequency drawn uniformly from "
              "[%g, %g]. Analyses: %s; `--freq` the simulated frequencies of the alleles that amplify; "
              "with and without `--nulls` on the same data. %d replicates per cell.\n"
              % (T, Npop, loci, alleles, missing, null_loci, beta_range[0], beta_range[1],
                 settings_line, R))
    md.append("Point estimate: the posterior mean; interval: the 95% highest-density interval of "
              "varnow-summary (it starts at 0 when the draws pile up there, so it can cover s = 0). "
              "Convergence: the share of analyses with R-hat of s at most 1.01 and bulk ESS of s at "
              "least 400.\n")
    md.append("## Selfing rate s\n")
    md.append("| data | n | s | bias without | bias with | RMSE without | RMSE with | RMSE ratio | "
              "coverage without | coverage with | P(s < 0.05) with, mean | converged without | converged with |")
    md.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for kind in kinds:
        for n in n_values:
            for s in s_values:
                cell = {m: [r for r in records if r["kind"] == kind and r["n"] == n and r["s"] == s
                            and r["model"] == m] for m in MODELS}
                nan = float("nan")
                st = {m: {"bias": nan, "rmse": nan, "cover": nan, "p05": nan, "conv": nan}
                      for m in ("plain", "nulls")}
                for m in MODELS:
                    rs = cell[m]
                    st[m] = {"bias": mean([r["s_mean"] - s for r in rs]),
                             "rmse": math.sqrt(mean([(r["s_mean"] - s) ** 2 for r in rs])),
                             "cover": mean([covered(r, s, "s_") for r in rs]),
                             "p05": mean([r["s_p_below_0.05"] for r in rs]),
                             "conv": mean([1.0 if r["s_rhat"] <= 1.01 and r["s_ess_bulk"] >= 400 else 0.0
                                           for r in rs])}
                md.append("| %s | %d | %g | %+.3f | %+.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |"
                          % (kind, n, s, st["plain"]["bias"], st["nulls"]["bias"], st["plain"]["rmse"],
                             st["nulls"]["rmse"], st["nulls"]["rmse"] / st["plain"]["rmse"],
                             st["plain"]["cover"], st["nulls"]["cover"], st["nulls"]["p05"],
                             st["plain"]["conv"], st["nulls"]["conv"]))
    md.append("")
    md.append("## Null allele frequencies (with `--nulls`)\n")
    md.append("Loci with a null allele and loci without, pooled over the loci of each kind. "
              "Detected: the 95% HDI of the null allele frequency excludes 0 (varnow-summary's list, "
              "the workflow's column `null_loci`).\n")
    md.append("| data | n | s | loci | bias | RMSE | coverage | detected | R-hat <= 1.01 |")
    md.append("|---|---|---|---|---|---|---|---|---|")
    for kind in kinds:
        for n in n_values:
            for s in s_values:
                rs = [r for r in records if r["kind"] == kind and r["n"] == n and r["s"] == s
                      and r["model"] == "nulls"]
                for label, test in (("with a null", lambda b: b > 0), ("without", lambda b: b == 0)):
                    vals = [(r["beta%d_true" % l], r, l) for r in rs for l in range(1, loci + 1)
                            if test(r["beta%d_true" % l])]
                    if not vals:
                        continue
                    md.append("| %s | %d | %g | %s | %+.3f | %.3f | %.2f | %.2f | %.2f |"
                              % (kind, n, s, label, mean([r["beta%d_mean" % l] - b for b, r, l in vals]),
                                 math.sqrt(mean([(r["beta%d_mean" % l] - b) ** 2 for b, r, l in vals])),
                                 mean([1.0 if r["beta%d_hdi95_low" % l] <= b <= r["beta%d_hdi95_high" % l]
                                       else 0.0 for b, r, l in vals]),
                                 mean([1.0 if r["beta%d_hdi95_low" % l] > 0 else 0.0 for b, r, l in vals]),
                                 mean([1.0 if r["beta%d_rhat" % l] <= 1.01 else 0.0 for b, r, l in vals])))
    md.append("")
    md.append("The table per replicate and model: `%s.tsv`.\n" % leaf)
else:
    md.append("# Null alleles: real populations\n")
    md.append("Made by `%s` (source tree `%s`, %.0f minutes). Each population with unknown "
              "frequencies (`--varf`), %s.\n" % (command_line, tree, elapsed / 60, settings_line))
    md.append("| population | n | loci | missing | s without: mean | 95% HDI | P(s < 0.01) | R-hat | "
              "s with: mean | 95% HDI | P(s < 0.01) | R-hat | loci with a null |")
    md.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name in sorted({r["name"] for r in records}):
        by = {r["model"]: r for r in records if r["name"] == name}
        first = by[MODELS[0]]

        def model_cells(r):
            # A model left out by --models shows as "-".
            if r is None:
                return "- | - | - | -"
            return "%.3f | [%.3f, %.3f] | %.2f | %.3f" % (r["s_mean"], r["s_hdi95_low"], r["s_hdi95_high"],
                                                        r["s_p_below_0.01"], r["s_rhat"])

        md.append("| %s | %d | %d | %.1f%% | %s | %s | %s |"
                  % (name, first["n"], first["loci"], 100 * first["missing"], model_cells(by.get("plain")),
                     model_cells(by.get("nulls")), by["nulls"]["null_loci"] if "nulls" in by else "-"))
    md.append("")
    md.append("The table per population and model: `%s.tsv`.\n" % leaf)
os.replace(os.path.join(out_dir, leaf + ".tsv.tmp"), os.path.join(out_dir, leaf + ".tsv"))
studytools.write_report(os.path.join(out_dir, leaf + ".md"), "\n".join(md))
tools.say("wrote %s" % os.path.join(out_dir, leaf + ".md"))

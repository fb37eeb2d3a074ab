#!/usr/bin/env bash
# The evidence for varnow's null-allele model (--nulls): how well s is estimated with and without
# the model on simulated data with and without null alleles, how well the null allele frequencies
# are estimated, and, on real data, s with and without the model side by side.
#
# Simulation (default): for each replicate, varnow-sim simulates a data set at a known s with null
# alleles at some loci (their frequencies drawn uniformly from a range) or without them, with a
# small rate of genotypes missing for other reasons; varnow runs on it with the simulated
# frequencies of the alleles that amplify (--freq), several chains with and several without
# --nulls; varnow-summary pools the chains. The report gives bias, RMSE and the coverage of the
# 95% highest-density interval of s (whose lower end is 0 when the posterior piles up there) and
# of the null allele frequencies, with the chains' R-hat and ESS.
#
# Real data (--real=DIR): every DIR/<population>.txt (as varnow-convert writes them) is run with
# unknown frequencies (--varf), with and without --nulls, and the report lists s side by side.
#
# Usage: scripts/nulls-study.sh [--name=value ...]      (see --help)
# Needs: a build of varnow, varnow-sim and varnow-summary (default build/) and python3.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
exec python3 - "$here" "$@" <<'PYTHON'
import concurrent.futures
import math
import os
import random
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

signal.signal(signal.SIGTERM, signal.default_int_handler)

HELP = """usage: scripts/nulls-study.sh [--name=value ...]

Simulation study of varnow's null-allele model (default), or with --real=DIR a comparison on
real populations. Writes OUT/nulls-simulation.md and OUT/nulls-simulation.tsv (one line per
replicate and model), or OUT/nulls-real.md and OUT/nulls-real.tsv.

Simulation:
  --replicates=K   replicates per cell (default 100)
  --s=LIST         true selfing rates (default 0,0.3,0.6)
  --n=LIST         sample sizes (default 30,100)
  --data=LIST      kinds of data: nulls (null alleles at --null-loci loci), none (default both)
  --loci=K         loci (default 10)
  --alleles=K      alleles per locus, frequencies from a flat Dirichlet (default 8)
  --null-loci=K    loci with a null allele, the first K (default 5)
  --beta=A,B       null allele frequencies drawn uniformly from [A, B] (default 0.1,0.2)
  --missing=M      rate of genotypes missing for other reasons, every locus (default 0.02)
  --T=K            generations of genealogy, simulation and analysis (default 1)
  --N=K            population size of the simulation (default 100)
Both:
  --Nprior=PRIOR   prior of N given to varnow (default gamma(2,100))
  --burnin=K --reps=K   varnow burn-in and recorded sweeps per chain (defaults 300, 3000)
  --chains=K       chains per analysis (default 2)
  --varnow=OPTIONS further varnow options for both analyses, one word (e.g. --varnow=--logN)
  --nulls=OPTIONS  further varnow options of the analysis with --nulls (e.g.
                   --nulls=--nullprior=beta(1,9))
  --models=LIST    the analyses: plain (without --nulls), nulls (default both); the same
                   --seed and cells give the same data sets, so analyses of other runs pair up
  --real=DIR       run the populations DIR/<name>.txt instead of a simulation (--varf); with
                   --T (default 1)
  --seed=K         master seed (default 1)
  --jobs=K         programs run at once (default 6)
  --build=DIR      folder of the programs (default build)
  --out=DIR        folder of the report (default docs)
  --keep=DIR       keep every run's files in DIR (default: a temporary folder, removed)
  --help           this text
"""

root = sys.argv[1]
command_line = " ".join(["scripts/nulls-study.sh"] + [shlex.quote(a) for a in sys.argv[2:]])
opt = {"replicates": "100", "s": "0,0.3,0.6", "n": "30,100", "data": "nulls,none", "loci": "10",
       "alleles": "8", "null-loci": "5", "beta": "0.1,0.2", "missing": "0.02", "T": "1",
       "N": "100", "Nprior": "gamma(2,100)", "burnin": "300", "reps": "3000", "chains": "2",
       "varnow": "", "nulls": "", "models": "plain,nulls", "real": "", "seed": "1", "jobs": "6", "build": "build",
       "out": "docs", "keep": ""}
for a in sys.argv[2:]:
    if a in ("--help", "-h"):
        print(HELP, end="")
        sys.exit(0)
    name, eq, value = a[2:].partition("=") if a.startswith("--") else ("", "", "")
    if name not in opt or not eq:
        sys.exit("nulls-study.sh: cannot use %r (see --help)" % a)
    opt[name] = value


def whole(name, low=0):
    try:
        v = int(opt[name])
    except ValueError:
        sys.exit("nulls-study.sh: --%s must be a whole number" % name)
    if v < low:
        sys.exit("nulls-study.sh: --%s must be at least %d" % (name, low))
    return v


def numbers(name):
    try:
        return [float(x) for x in opt[name].split(",") if x]
    except ValueError:
        sys.exit("nulls-study.sh: --%s must be numbers separated by commas" % name)


R, loci, alleles = whole("replicates", 1), whole("loci", 1), whole("alleles", 2)
null_loci, T, Npop = whole("null-loci", 0), whole("T", 1), whole("N", 1)
burnin, reps, chains = whole("burnin"), whole("reps", 4), whole("chains", 1)
seed, jobs = whole("seed", 1), whole("jobs", 1)
s_values, n_values = numbers("s"), [int(x) for x in numbers("n")]
beta_range, missing = numbers("beta"), float(opt["missing"])
kinds = [k for k in opt["data"].split(",") if k]
if len(beta_range) != 2 or not 0 <= beta_range[0] <= beta_range[1] < 1:
    sys.exit("nulls-study.sh: --beta must be A,B with 0 <= A <= B < 1")
if null_loci > loci or any(k not in ("nulls", "none") for k in kinds):
    sys.exit("nulls-study.sh: --null-loci at most --loci; --data of nulls and none")
extra = opt["varnow"].split() if opt["varnow"] else []
extra_nulls = opt["nulls"].split() if opt["nulls"] else []


def program(name):
    d = opt["build"] if os.path.isabs(opt["build"]) else os.path.join(root, opt["build"])
    p = os.path.join(d, name)
    if not os.access(p, os.X_OK):
        sys.exit("nulls-study.sh: %s not found; build first" % p)
    return p


varnow, varnow_sim, varnow_summary = program("varnow"), program("varnow-sim"), program("varnow-summary")
try:
    tree = subprocess.run(["git", "-C", root, "describe", "--always", "--dirty"], capture_output=True,
                          text=True, check=True).stdout.strip()
except (OSError, subprocess.CalledProcessError):
    tree = "unknown"
work = opt["keep"] or tempfile.mkdtemp(prefix="varnow-nulls-")
os.makedirs(work, exist_ok=True)
MODELS = tuple(m for m in opt["models"].split(",") if m)
if not MODELS or any(m not in ("plain", "nulls") for m in MODELS):
    sys.exit("nulls-study.sh: --models must list plain and/or nulls")
pool = concurrent.futures.ThreadPoolExecutor(max_workers=jobs)


def run(args):
    r = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True)
    if r.returncode != 0:
        raise RuntimeError("failed (%d): %s\n  %s" % (r.returncode, r.stderr.strip()[-400:], " ".join(args)))


def summary(stems):
    r = subprocess.run([varnow_summary, "--tsv", "--no-tables", "--"] + stems, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("varnow-summary failed: " + r.stderr.strip()[-400:])
    lines = [l.split("\t") for l in r.stdout.splitlines() if l.strip()]
    head = lines[0]
    return {row[0]: dict(zip(head, row)) for row in lines[1:]}


def num(x):
    return float("nan") if x == "NA" else float(x)


def analyse(stem, data, freq, rng_seed, model):
    """Runs the chains of one analysis at once and returns varnow-summary's table."""
    rnd = random.Random(rng_seed)
    stems, futures = [], []
    for c in range(chains):
        st = "%s.%s.c%d" % (stem, model, c + 1)
        args = [varnow, "--d=" + data, "--T=%d" % T, "--N=" + opt["Nprior"], "--burnin=%d" % burnin,
                "--reps=%d" % reps, "--seed=%d" % rnd.randint(1, 2**31 - 1), "--stem=" + st]
        args += ["--freq=" + freq] if freq else ["--varf"]
        args += extra + (["--nulls"] + extra_nulls if model == "nulls" else [])
        stems.append(st)
        futures.append(pool.submit(run, args))
    for f in futures:
        f.result()
    table = summary(stems)
    if not opt["keep"]:
        for st in stems:
            for ext in ("", ".log", ".partition", ".MROA", ".nulls", ".missing"):
                if os.path.exists(st + ext):
                    os.remove(st + ext)
    return table


def row_of(table, key):
    t = table[key]
    return {k: num(t[k]) for k in ("mean", "median", "hdi95_low", "hdi95_high", "rhat", "ess_bulk",
                                   "ess_tail", "p_below_0.01", "p_below_0.05")}


start = time.time()
records = []
outer = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs // chains))


def progress(done, total):
    if done % max(1, total // 20) == 0 or done == total:
        print("nulls-study.sh: %d of %d, %.0f s" % (done, total, time.time() - start), file=sys.stderr, flush=True)


try:
    if not opt["real"]:
        master = random.Random(seed)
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
            if not opt["keep"]:
                for ext in (".data", ".freq", ".truth"):
                    os.remove(stem + ext)
            return out

        futures = [outer.submit(replicate, p) for p in plan]
        for done, f in enumerate(concurrent.futures.as_completed(futures), 1):
            records.extend(f.result())
            progress(done, len(plan))
    else:
        folder = opt["real"]
        names = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".txt"))
        master = random.Random(seed)
        plan = [{"name": nm, "run_seed": master.randint(1, 2**31 - 1)} for nm in names]

        def population(p):
            data = os.path.join(folder, p["name"] + ".txt")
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

        futures = [outer.submit(population, p) for p in plan]
        for done, f in enumerate(concurrent.futures.as_completed(futures), 1):
            records.extend(f.result())
            progress(done, len(plan))
except BaseException as e:
    if not opt["keep"]:
        shutil.rmtree(work, ignore_errors=True)
    if isinstance(e, KeyboardInterrupt):
        sys.exit("nulls-study.sh: stopped; no report written")
    raise
elapsed = time.time() - start
if not opt["keep"]:
    shutil.rmtree(work, ignore_errors=True)

out_dir = opt["out"] if os.path.isabs(opt["out"]) else os.path.join(root, opt["out"])
os.makedirs(out_dir, exist_ok=True)
leaf = "nulls-real" if opt["real"] else "nulls-simulation"
cols = sorted({k for r in records for k in r}, key=lambda k: (not k[0].isalpha() or k.startswith("beta"), k))
first = [c for c in ("kind", "name", "n", "loci", "missing", "s", "i", "model") if c in cols]
cols = first + [c for c in cols if c not in first]
with open(os.path.join(out_dir, leaf + ".tsv"), "w") as f:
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
                 "per analysis, pooled by varnow-summary" % (T, opt["Nprior"], chains, burnin, reps))
if extra:
    settings_line += "; further options %s" % " ".join("`%s`" % x for x in extra)
if extra_nulls:
    settings_line += "; with --nulls also %s" % " ".join("`%s`" % x for x in extra_nulls)
if not opt["real"]:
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
        a = [r for r in records if r["name"] == name and r["model"] == "plain"][0]
        b = [r for r in records if r["name"] == name and r["model"] == "nulls"][0]
        md.append("| %s | %d | %d | %.1f%% | %.3f | [%.3f, %.3f] | %.2f | %.3f | %.3f | [%.3f, %.3f] | %.2f | %.3f | %s |"
                  % (name, a["n"], a["loci"], 100 * a["missing"], a["s_mean"], a["s_hdi95_low"],
                     a["s_hdi95_high"], a["s_p_below_0.01"], a["s_rhat"], b["s_mean"], b["s_hdi95_low"],
                     b["s_hdi95_high"], b["s_p_below_0.01"], b["s_rhat"], b["null_loci"]))
    md.append("")
    md.append("The table per population and model: `%s.tsv`.\n" % leaf)
with open(os.path.join(out_dir, leaf + ".md"), "w") as f:
    f.write("\n".join(md))
print("nulls-study.sh: wrote %s" % os.path.join(out_dir, leaf + ".md"), file=sys.stderr)
PYTHON

#!/usr/bin/env python3
"""Simulation-based calibration of varnow (Talts et al. 2018, "Validating Bayesian inference
algorithms with simulation-based calibration").

For each replicate: draw s and N from their priors, simulate a data set with varnow-sim at those
values, run varnow on it with the same priors, thin its recorded draws of s and N to nearly
independent ones, and rank the true value among them. When the sampler draws from the right
posterior, every rank 0 ... L (L thinned draws) is equally likely, and credible intervals cover
the truth as often as their level says. The script tests both (chi-square and mean-rank tests of
the ranks, exact binomial tests of the coverage), writes a report with rank histograms as
pictures, and exits with status 2 when a test fails.

Usage: scripts/calibrate.sh [--name=value ...]   (or scripts/calibrate.py; see --help)
Needs: a build of varnow and varnow-sim (default build/), python3 (standard library only) and
gnuplot for the pictures.
"""
import math
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import studytools

PROG = "calibrate.sh"
ROOT = studytools.ROOT
tools = studytools.Tools("scripts/" + PROG)

DESCRIPTION = """\
Simulation-based calibration of varnow: each replicate draws s and N from the priors,
simulates data with varnow-sim, runs varnow with the same priors on it, and ranks the true s
and N among thinned posterior draws. Writes OUT/calibration.md (the report),
OUT/calibration-s.png and OUT/calibration-N.png (rank histograms) and
OUT/calibration-ranks.tsv (one line per replicate); with --nulls the files are named
calibration-nulls*."""

EPILOG = """\
The thinning must leave nearly independent draws: with correlated kept draws the ranks pile up
at both ends even for a correct sampler. At the default size the autocorrelation time of s is
about 15 sweeps; at T = 5 it is about 100, so T = 5 needs a --thin of 200 or more (with the
default sweep; the mixing sweep, --varnow-options="--mix --adapt", needs far less)."""

LEVELS = (0.5, 0.8, 0.95)
LABELS = {"s": "selfing rate s", "N": "population size N", "beta1": "null allele frequency of locus 1",
          "missing1": "missing rate of locus 1"}


fail = tools.fail
switch = studytools.switch


def parse_arguments(argv):
    p = tools.parser(DESCRIPTION, EPILOG)
    add = p.add_argument
    add("--replicates", default="350", metavar="K", help="replicates (default 350)")
    add("--n", default="40", metavar="K", help="sampled individuals per data set (default 40)")
    add("--loci", default="8", metavar="K", help="loci (default 8)")
    add("--alleles", default="6", metavar="K",
        help="alleles per locus, frequencies from a flat Dirichlet (default 6)")
    add("--T", default="3", metavar="K",
        help="generations of genealogy, in the simulation and the analysis (default 3)")
    add("--self", default="uniform(0,1)", metavar="PRIOR",
        help="prior of s: uniform(a,b) or beta(a,b) (default uniform(0,1))")
    add("--N", default="gamma(5,20)", metavar="PRIOR",
        help="prior of N: uniform(a,b) with a >= 1, or gamma(shape,scale) (default gamma(5,20)); "
             "N is drawn as a real number and the simulation uses it rounded half upward, exactly "
             "as varnow's model uses N")
    add("--fit-self", default="", metavar="PRIOR",
        help="prior of s given to varnow (default: the same as --self); a different prior makes a "
             "deliberately wrong analysis, to see the check fail")
    add("--fit-N", default="", metavar="PRIOR", help="likewise for N (default: the same as --N)")
    add("--burnin", default="300", metavar="K", help="varnow burn-in sweeps (default 300)")
    add("--reps", default="1560", metavar="K", help="varnow recorded sweeps (default 1560)")
    add("--thin", default="40", metavar="K",
        help="keep every K-th recorded draw for the ranks (default 40): L = reps/thin draws, ranks "
             "0 ... L; with L = 39 the range of the thinned draws is an exact 95%% interval (it "
             "misses the truth with probability 2/(L+1))")
    add("--bet", default="20", metavar="K", help="passed to varnow (default 20)")
    add("--k", default="5", metavar="K", help="passed to varnow (default 5)")
    add("--tunes", default="0.12", metavar="X", help="passed to varnow (default 0.12)")
    add("--tuneN", default="30", metavar="X", help="passed to varnow (default 30)")
    add("--logN", nargs="?", const="on", default="off", metavar="on|off",
        help="passed to varnow (default off)")
    add("--varnow-options", default="", metavar="WORDS",
        help="further options for every varnow run, split as a shell would, for example "
             "--varnow-options=\"--mix --adapt\" (the mixing sweep with its steps tuned during "
             "burn-in); the report lists them")
    add("--varf", nargs="?", const="on", default="off", metavar="on|off",
        help="unknown allele frequencies: varnow runs with --varf and, as its --freq, a file of "
             "reference genotypes that names every allele of the simulation and nothing else, so "
             "that its flat prior over each locus's frequencies is the flat Dirichlet the "
             "simulation draws them from")
    add("--nulls", nargs="?", const="on", default="off", metavar="on|off",
        help="the null-allele model: every locus's null allele frequency and missing rate are "
             "drawn from the two priors below, varnow-sim simulates them (--nulls, --missing) and "
             "varnow runs with --nulls and the same priors; the ranks of the first locus's two "
             "values are tested as well")
    add("--nullprior", default="uniform(0,0.5)", metavar="PRIOR",
        help="uniform(a,b) or beta(a,b) within [0, 1) (default uniform(0,0.5))")
    add("--missprior", default="beta(1,9)", metavar="PRIOR", help="likewise (default beta(1,9))")
    add("--tunenull", default="0.1", metavar="X", help="varnow's proposal step of both (default 0.1)")
    add("--bins", default="10", metavar="K",
        help="bins of the rank histograms (default 10; must divide reps/thin + 1)")
    add("--seed", default="1", metavar="K",
        help="master seed (default 1): the same seed and settings repeat the run")
    add("--jobs", default="2", metavar="K", help="replicates run at once (default 2)")
    add("--build", default="build", metavar="DIR",
        help="folder holding varnow and varnow-sim (default build)")
    add("--out", default="", metavar="DIR",
        help="folder of the report (default docs/reports/calibration, with --nulls "
             "docs/reports/calibration-nulls)")
    add("--keep", default="", metavar="DIR",
        help="keep every replicate's files in DIR (default: a temporary folder, removed)")
    args = p.parse_args(argv)
    return args


def integer(args, name, low=1):
    return tools.whole(getattr(args, name), name, low)


def parse_prior(text, what):
    name, _, rest = text.replace(" ", "").partition("(")
    if not rest.endswith(")"):
        fail("cannot read the prior %r" % text)
    try:
        a, b = (float(x) for x in rest[:-1].split(","))
    except ValueError:
        fail("cannot read the prior %r" % text)
    allowed = {"s": ("uniform", "beta"), "N": ("uniform", "gamma"), "rate": ("uniform", "beta")}[what]
    if name not in allowed:
        fail("the prior of %s must be %s" % (what, " or ".join(allowed)))
    if name == "uniform" and not a < b:
        fail("uniform(a,b) needs a < b")
    if name != "uniform" and not (a > 0 and b > 0):
        fail("%s(a,b) needs a, b > 0" % name)
    if what in ("s", "rate") and name == "uniform" and not (0 <= a and b <= 1):
        fail("the prior of s or of a rate must lie in [0, 1]")
    if what == "N" and name == "uniform" and a < 1:
        fail("a uniform prior of N must start at 1 or more (varnow-sim needs N >= 1)")
    return name, a, b


def prior_draw(prior, rnd):
    name, a, b = prior
    if name == "uniform":
        return rnd.uniform(a, b)
    if name == "beta":
        return rnd.betavariate(a, b)
    return rnd.gammavariate(a, b)  # shape a, scale b


def prior_cdf(prior, x):
    """Cumulative prior probability, only for reporting the mass of N below 0.5."""
    name, a, b = prior
    if name == "gamma":
        return lower_gamma_p(a, x / b)
    return min(1.0, max(0.0, (x - a) / (b - a)))


def prior_sd(prior):
    name, a, b = prior
    if name == "uniform":
        return (b - a) / math.sqrt(12)
    if name == "beta":
        return math.sqrt(a * b / ((a + b) ** 2 * (a + b + 1)))
    return math.sqrt(a) * b


# Regularised incomplete gamma functions (series and continued fraction).
def lower_gamma_p(a, x):
    if x <= 0:
        return 0.0
    if x < a + 1:
        term = total = 1.0 / a
        ap = a
        for _ in range(100000):
            ap += 1
            term *= x / ap
            total += term
            if abs(term) < abs(total) * 1e-15:
                break
        return total * math.exp(-x + a * math.log(x) - math.lgamma(a))
    return 1.0 - upper_gamma_q(a, x)


def upper_gamma_q(a, x):
    if x < a + 1:
        return 1.0 - lower_gamma_p(a, x)
    tiny = 1e-300
    b = x + 1 - a
    c = 1 / tiny
    d = 1 / b
    h = d
    for i in range(1, 100000):
        an = -i * (i - a)
        b += 2
        d = an * d + b
        d = tiny if abs(d) < tiny else d
        c = b + an / c
        c = tiny if abs(c) < tiny else c
        d = 1 / d
        h *= d * c
        if abs(d * c - 1) < 1e-15:
            break
    return math.exp(-x + a * math.log(x) - math.lgamma(a)) * h


def chisq_p(x, df):
    return upper_gamma_q(df / 2.0, x / 2.0)


def binom_pmf(k, m, p):
    return math.exp(math.lgamma(m + 1) - math.lgamma(k + 1) - math.lgamma(m - k + 1)
                    + k * math.log(p) + (m - k) * math.log1p(-p))


def binom_two_sided_p(k, m, p):
    """Exact two-sided binomial test: total probability of outcomes no likelier than k."""
    pk = binom_pmf(k, m, p)
    return min(1.0, sum(binom_pmf(j, m, p) for j in range(m + 1) if binom_pmf(j, m, p) <= pk * (1 + 1e-7)))


def binom_quantile(q, m, p):
    c = 0.0
    for j in range(m + 1):
        c += binom_pmf(j, m, p)
        if c >= q:
            return j
    return m


def quantile(sorted_values, q):
    """Linear interpolation between order statistics (type 7)."""
    h = (len(sorted_values) - 1) * q
    lo = math.floor(h)
    hi = min(lo + 1, len(sorted_values) - 1)
    return sorted_values[lo] + (h - lo) * (sorted_values[hi] - sorted_values[lo])


def rank_of(truth, draws, u):
    """Rank of truth among draws, ties broken at random (u uniform in [0,1))."""
    below = sum(1 for d in draws if d < truth)
    equal = sum(1 for d in draws if d == truth)
    return below + min(equal, int(u * (equal + 1)))


def fmt_p(p):
    return "%.3g" % p if p >= 1e-4 else "< 1e-4"


def reference_genotypes(loci, alleles):
    """A file of reference genotypes that names the alleles A, B, ... of every locus once each and
    nothing else: with --varf, varnow's alleles of each locus are exactly the simulation's."""
    letters = [chr(ord("A") + a) for a in range(alleles)]
    lines = []
    for i in range(0, alleles, 2):
        pair = "%s/%s" % (letters[i], letters[min(i + 1, alleles - 1)])
        lines.append(" ".join([pair] * loci))
    return "\n".join(lines) + "\n"


class Calibration:
    """One calibration run: its settings, the replicates' plan, and the report."""

    def __init__(self, args, argv):
        self.args = args
        self.command_line = " ".join(["scripts/" + PROG] + [shlex.quote(a) for a in argv])
        self.fit_self = args.fit_self or args.self
        self.fit_N = args.fit_N or args.N
        self.R = integer(args, "replicates", 2)
        self.n, self.loci = integer(args, "n"), integer(args, "loci")
        self.alleles, self.T = integer(args, "alleles"), integer(args, "T")
        self.burnin, self.reps = integer(args, "burnin", 0), integer(args, "reps")
        self.thin = integer(args, "thin")
        self.bins, self.seed, self.jobs = integer(args, "bins"), integer(args, "seed"), integer(args, "jobs")
        self.L = self.reps // self.thin  # thinned draws per replicate: ranks 0 ... L
        if self.L < 2:
            fail("--reps must be at least twice --thin")
        if (self.L + 1) % self.bins != 0:
            fail("--bins=%d must divide the %d possible ranks (reps/thin + 1)" % (self.bins, self.L + 1))
        self.logN = switch(args.logN)
        try:
            self.extra_options = shlex.split(args.varnow_options)
        except ValueError as e:
            fail("cannot read --varnow-options: %s" % e)
        for w in self.extra_options:
            if not w.startswith("--"):
                fail("--varnow-options takes varnow options (--name or --name=value), not %r" % w)
        self.nulls = switch(args.nulls)
        self.varf = switch(args.varf)
        if self.varf and self.alleles > 26:
            fail("--varf names the alleles by letters: at most 26 alleles")
        # The parameters whose ranks are tested: s and N, and with nulls the first locus's null
        # allele frequency and missing rate.
        self.params = ("s", "N") + (("beta1", "missing1") if self.nulls else ())
        self.varnow, self.varnow_sim = tools.programs(args.build, ("varnow", "varnow-sim"))
        self.tree = studytools.source_tree()
        self.binaries_built = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(os.path.getmtime(self.varnow)))
        self.true_s, self.true_N = parse_prior(args.self, "s"), parse_prior(args.N, "N")
        self.true_beta = parse_prior(args.nullprior, "rate")
        self.true_missing = parse_prior(args.missprior, "rate")
        parse_prior(self.fit_self, "s")
        parse_prior(self.fit_N, "N")
        if self.true_N[0] == "gamma" and prior_cdf(self.true_N, 0.5) > 1e-9:
            fail("the gamma prior of N puts %.2g of its mass below 0.5, where the simulation cannot "
                 "round N to a population size; choose a larger shape" % prior_cdf(self.true_N, 0.5))
        # The null-allele model's calibration has its own files beside the plain one's.
        self.stem_out = "calibration-nulls" if self.nulls else "calibration"
        out = args.out or os.path.join("docs", "reports", self.stem_out)
        self.out_dir = out if os.path.isabs(out) else os.path.join(ROOT, out)
        self.work = None

    def plan(self):
        """Every replicate's draws, from the master seed alone."""
        master = studytools.master_random(self.seed)
        plan = []
        for i in range(self.R):
            s = prior_draw(self.true_s, master)
            N = prior_draw(self.true_N, master)
            p = {"i": i, "s": s, "N": N, "Nsim": math.floor(N + 0.5),
                 "sim_seed": master.randint(1, 2**31 - 1), "run_seed": master.randint(1, 2**31 - 1),
                 "tie": master.random()}
            if self.nulls:
                # Drawn after the others, so that the plan without nulls stays what it was.
                p["betas"] = [prior_draw(self.true_beta, master) for _ in range(self.loci)]
                p["missings"] = [prior_draw(self.true_missing, master) for _ in range(self.loci)]
                p["beta1"], p["missing1"] = p["betas"][0], p["missings"][0]
            plan.append(p)
        return plan

    def replicate(self, p):
        stem = os.path.join(self.work, "r%04d" % p["i"])
        sim = [self.varnow_sim, "--s=%.17g" % p["s"], "--N=%d" % p["Nsim"], "--T=%d" % self.T,
               "--n=%d" % self.n, "--loci=%d" % self.loci, "--alleles=%d" % self.alleles,
               "--seed=%d" % p["sim_seed"], "--out=" + stem]
        if self.nulls:
            # The simulator takes values below 1; the priors' draws are.
            sim += ["--nulls=" + ",".join("%.17g" % b for b in p["betas"]),
                    "--missing=" + ",".join("%.17g" % m for m in p["missings"])]
        tools.run(sim)
        freq = os.path.join(self.work, "reference.data") if self.varf else stem + ".freq"
        args = self.args
        run = [self.varnow, "--d=" + stem + ".data", "--freq=" + freq, "--T=%d" % self.T,
               "--self=" + self.fit_self, "--N=" + self.fit_N, "--burnin=%d" % self.burnin,
               "--reps=%d" % self.reps, "--bet=" + args.bet, "--k=" + args.k, "--tunes=" + args.tunes,
               "--tuneN=" + args.tuneN, "--seed=%d" % p["run_seed"], "--stem=" + stem + ".run"]
        if self.logN:
            run.append("--logN")
        if self.varf:
            run.append("--varf")
        if self.nulls:
            run += ["--nulls", "--nullprior=" + args.nullprior, "--missprior=" + args.missprior,
                    "--tunenull=" + args.tunenull]
        run += self.extra_options
        try:
            tools.run(run)
        except RuntimeError as e:
            raise RuntimeError("replicate %d: varnow %s" % (p["i"], e)) from None
        s_draws, N_draws = [], []
        with open(stem + ".run") as f:
            for line in f:
                w = line.split()
                s_draws.append(float(w[1]))
                N_draws.append(float(w[2]))
        if len(s_draws) != self.reps:
            raise RuntimeError("replicate %d: %d draws, expected %d" % (p["i"], len(s_draws), self.reps))
        out = dict(p)
        series = [("s", p["s"], s_draws), ("N", p["N"], N_draws)]
        if self.nulls:
            for name, leaf in (("beta1", ".nulls"), ("missing1", ".missing")):
                with open(stem + ".run" + leaf) as f:
                    series.append((name, p[name], [float(line.split()[0]) for line in f]))
        L, thin = self.L, self.thin
        # Keep draws thin-1, 2*thin-1, ...: L nearly independent draws.
        for name, truth, draws in series:
            kept = draws[thin - 1::thin][:L]
            out["rank_" + name] = rank_of(truth, kept, p["tie"])
            srt = sorted(draws)
            out["mean_" + name] = sum(draws) / len(draws)
            out["sd_" + name] = math.sqrt(sum((d - out["mean_" + name]) ** 2 for d in draws) / (len(draws) - 1))
            for lev in LEVELS:
                lo, hi = quantile(srt, (1 - lev) / 2), quantile(srt, (1 + lev) / 2)
                out["cover_%s_%g" % (name, lev)] = int(lo <= truth <= hi)
                if lev == 0.95:
                    out["lo_" + name], out["hi_" + name] = lo, hi
            # The truth lies between the smallest and the largest of L independent posterior draws
            # with probability (L - 1) / (L + 1) exactly: rank 1 ... L - 1.
            out["cover_%s_range" % name] = int(1 <= out["rank_" + name] <= L - 1)
        if not self.args.keep:
            for ext in ("", ".partition", ".MROA", ".log") + ((".nulls", ".missing") if self.nulls else ()):
                os.remove(stem + ".run" + ext)
        return out

    def run_replicates(self):
        plan = self.plan()
        keep = self.args.keep
        self.work = keep or tempfile.mkdtemp(prefix="varnow-calibrate-")
        os.makedirs(self.work, exist_ok=True)
        if self.varf:
            with open(os.path.join(self.work, "reference.data"), "w") as f:
                f.write(reference_genotypes(self.loci, self.alleles))
        start = time.time()
        try:
            results = tools.parallel(self.replicate, plan, self.jobs, what="replicates")
        except BaseException as e:
            if not keep:
                shutil.rmtree(self.work, ignore_errors=True)
            if isinstance(e, KeyboardInterrupt):
                fail("stopped; no report written")
            raise
        self.elapsed = time.time() - start
        results.sort(key=lambda r: r["i"])
        if not keep:
            shutil.rmtree(self.work, ignore_errors=True)
        return results

    def write_table(self, results):
        cols = (["i", "s", "N", "Nsim", "sim_seed", "run_seed", "rank_s", "rank_N", "mean_s", "sd_s", "lo_s",
                 "hi_s", "mean_N", "sd_N", "lo_N", "hi_N", "cover_s_range", "cover_N_range"]
                + ["cover_%s_%g" % (w, lev) for w in ("s", "N") for lev in LEVELS]
                + [c % w for w in self.params[2:] for c in ("%s", "rank_%s", "mean_%s", "sd_%s", "lo_%s",
                                                            "hi_%s", "cover_%s_range")])
        with open(os.path.join(self.out_dir, self.stem_out + "-ranks.tsv"), "w") as f:
            f.write("\t".join(cols) + "\n")
            for r in results:
                f.write("\t".join(("%.6g" % r[c]) if isinstance(r[c], float) else str(r[c]) for c in cols) + "\n")

    def judge(self, results):
        """Tests that decide the verdict, each failing at p < 0.001, for every parameter: the
        chi-square test of the binned ranks against equal counts (bins - 1 degrees of freedom), the
        z test of the mean rank against L/2, and the exact two-sided binomial test of how often the
        range of the thinned draws covers the truth, against its exact probability (L - 1) / (L + 1).
        The coverage of the quantile intervals of all recorded draws is reported with its binomial
        test for information only: with autocorrelated draws those intervals cover a little less
        than their level even for a correct sampler."""
        R, L = self.R, self.L
        width = (L + 1) // self.bins
        range_level = (L - 1) / (L + 1)
        tests = {}
        for name in self.params:
            counts = [0] * self.bins
            for r in results:
                counts[r["rank_" + name] // width] += 1
            e = R / self.bins
            x = sum((c - e) ** 2 / e for c in counts)
            tests[name] = {"counts": counts, "chisq": x, "p": chisq_p(x, self.bins - 1)}
            # Bias check: mean rank against L/2 (sd of a uniform rank on 0..L is sqrt(((L+1)^2-1)/12)).
            mr = sum(r["rank_" + name] for r in results) / R
            tests[name]["mean_rank"] = mr
            tests[name]["z_mean_rank"] = (mr - L / 2) / math.sqrt(((L + 1) ** 2 - 1) / 12 / R)
            tests[name]["z_p"] = math.erfc(abs(tests[name]["z_mean_rank"]) / math.sqrt(2))
            k = sum(r["cover_%s_range" % name] for r in results)
            tests[name]["range_covered"] = k
            tests[name]["range_p"] = binom_two_sided_p(k, R, range_level)
        coverage = {}
        for name in self.params:
            for lev in LEVELS:
                k = sum(r["cover_%s_%g" % (name, lev)] for r in results)
                coverage[(name, lev)] = (k, binom_two_sided_p(k, R, lev))
        return tests, coverage

    def pictures(self, tests):
        """Bar per bin, the expected count, and the band each bin stays inside with probability 0.99
        under uniform ranks (binomial 0.5% and 99.5% quantiles)."""
        R, L = self.R, self.L
        width = (L + 1) // self.bins
        band_lo = binom_quantile(0.005, R, 1 / self.bins)
        band_hi = binom_quantile(0.995, R, 1 / self.bins)
        pictures = {}
        gnuplot = shutil.which("gnuplot")
        for name, label in ((w, LABELS[w]) for w in self.params):
            png = os.path.join(self.out_dir, "%s-%s.png" % (self.stem_out, name))
            pictures[name] = os.path.basename(png)
            if not gnuplot:
                print("%s: gnuplot not found; no picture %s" % (PROG, png), file=sys.stderr)
                continue
            dat = os.path.join(tempfile.gettempdir(), "varnow-calibrate-%d-%s.dat" % (os.getpid(), name))
            with open(dat, "w") as f:
                for b, c in enumerate(tests[name]["counts"]):
                    f.write("%g %d\n" % ((b + 0.5) * width, c))
            ymax = math.ceil(1.35 * max(max(tests[name]["counts"]), band_hi))
            script = """
set terminal pngcairo size 800,500 font ",11"
set output '{png}'
set title "Ranks of the true {label} among {L} thinned posterior draws, {R} replicates\\n(chi-square p = {p:.3g}, mean-rank z = {z:.2f})"
set xlabel "rank of the true value (0 to {L})"
set ylabel "replicates"
set xrange [0:{L1}]
set yrange [0:{ymax}]
set xtics out nomirror
set object 1 rect from graph 0, first {band_lo} to graph 1, first {band_hi} behind fillcolor rgb "#e4e4e4" fillstyle solid noborder
set style fill transparent solid 0.75 border rgb "#223355"
set boxwidth {width} absolute
set key top right opaque box
plot '{dat}' using 1:2 with boxes lc rgb "#4477aa" title "replicates per bin of {width} ranks", \\
     {expect} with lines lc rgb "black" lw 2 dt 2 title "expected {expect:.1f}", \\
     {band_lo} with lines lc rgb "#888888" lw 1 dt 3 title "99% range of one bin ({band_lo} to {band_hi})", \\
     {band_hi} with lines lc rgb "#888888" lw 1 dt 3 notitle
""".format(png=png, label=label, L=L, L1=L + 1, R=R, p=tests[name]["p"], z=tests[name]["z_mean_rank"],
               width=width, band_lo=band_lo, band_hi=band_hi, dat=dat, expect=R / self.bins, ymax=ymax)
            subprocess.run([gnuplot], input=script, text=True, check=True)
            os.remove(dat)
        return pictures, band_lo, band_hi

    def shown(self, path):
        """A program's path as the report names it: relative to the project folder when it lies
        inside it, else its name alone, so that the report names no folder of the machine it was
        made on."""
        rel = os.path.relpath(path, ROOT)
        return rel if not rel.startswith("..") else os.path.basename(path)

    def report(self, results, tests, coverage, pictures, band_lo, band_hi):
        R, L, thin, reps, bins = self.R, self.L, self.thin, self.reps, self.bins
        args = self.args
        width = (L + 1) // bins
        range_level = (L - 1) / (L + 1)
        params = self.params
        worst = min(min(tests[w]["p"], tests[w]["z_p"], tests[w]["range_p"]) for w in params)
        ntests = {2: "six", 4: "twelve"}[len(params)]
        verdict = ("**passed**: none of the %s tests has p < 0.001" % ntests if worst >= 1e-3
                   else "**FAILED**: at least one of the %s tests has p < 0.001" % ntests)
        if self.varf:
            frequencies = ("the allele frequencies unknown (`--varf`, with a file of reference "
                           "genotypes as `--freq` that names the %d alleles of every locus and no "
                           "other, so that varnow's flat prior over each locus's frequencies is the "
                           "flat Dirichlet the simulation draws them from)" % self.alleles)
        else:
            frequencies = "the simulated allele frequencies as fixed frequencies"
        md = []
        md.append("# Calibration of varnow\n")
        md.append("Simulation-based calibration (SBC; Talts, Betancourt, Simpson, Vehtari and Gelman 2018, "
                  "\"Validating Bayesian inference algorithms with simulation-based calibration\"): each "
                  "replicate draws the selfing rate `s` and the population size `N` from their priors, "
                  "simulates a data set at those values with `varnow-sim` (under varnow's own model), runs "
                  "`varnow` on it with the same priors, the same `T` and %s, keeps every %d-th recorded "
                  "draw (%d nearly independent draws per "
                  "replicate) and ranks the true value among them (the number of kept draws below it). If "
                  "varnow samples the right posterior, the rank is uniform on 0 ... %d whatever the data, so "
                  "the histogram of ranks over the replicates is flat. A posterior that is too narrow gives "
                  "a U-shaped histogram, one too wide a hump, one biased up or down a tilt. It follows that "
                  "the range of the %d kept draws covers the true value with probability exactly %d/%d = "
                  "%.3f (rank 1 to %d).\n" % (frequencies, thin, L, L, L, L - 1, L + 1, range_level, L - 1))
        md.append("`N` is a real number in varnow, rounded half upward wherever the model needs a count, so "
                  "the likelihood depends on `N` only through round(`N`). The script draws `N` as a real "
                  "number from its prior, simulates with round(`N`) individuals, and ranks the real draw "
                  "among varnow's real draws: that is an exact draw from the joint model varnow samples, "
                  "so no correction for the rounding is needed and ties do not occur.\n")
        if self.nulls:
            md.append("With the null-allele model (`--nulls`): each replicate also draws every locus's null "
                      "allele frequency and rate of genotypes missing for other reasons from their priors; "
                      "`varnow-sim --nulls --missing` simulates what a genotyper would see of them; varnow "
                      "runs with `--nulls` and the same priors, with the frequencies of the alleles that "
                      "amplify as fixed frequencies. The ranks of the first locus's null allele frequency "
                      "(`beta1`, from the `.nulls` file) and missing rate (`missing1`, from `.missing`) are "
                      "tested as those of `s` and `N` are.\n")
        md.append("Result: %s.\n" % verdict)
        md.append("## Command\n")
        md.append("```sh\n%s\n```\n" % self.command_line)
        md.append("Run with %d replicates at a time on a machine with %d processors; it took %.1f minutes. "
                  "Programs: `%s` and `%s`, built %s; source tree at the start of the run: `%s`.\n"
                  % (self.jobs, os.cpu_count() or 1, self.elapsed / 60, self.shown(self.varnow),
                     self.shown(self.varnow_sim), self.binaries_built, self.tree))
        md.append("## Settings\n")
        md.append("The kept draws must be nearly independent: correlated kept draws pile the ranks up at "
                  "both ends even for a correct sampler. The autocorrelation time of `s`, measured on "
                  "single data sets, was about 10 sweeps at n = 10, 4 loci, T = 2 with `bet` 2, about 15 at "
                  "n = 40, 8 loci, T = 3 with `bet` 20, and about 100 at n = 40, 8 loci, T = 5 with `bet` "
                  "20; calibrating at T = 5 therefore needs a thinning of 200 or more, about 8000 sweeps "
                  "per replicate.\n")
        md.append("| setting | value |\n|---|---|")
        rows = [("replicates", R), ("sampled individuals n", self.n), ("loci", self.loci),
                ("alleles per locus (flat Dirichlet frequencies, drawn anew for each replicate)", self.alleles),
                ("T (simulation and analysis)", self.T),
                ("prior of s (drawn)", "`%s`" % args.self), ("prior of N (drawn)", "`%s`" % args.N),
                ("prior of s given to varnow", "`%s`" % self.fit_self),
                ("prior of N given to varnow", "`%s`" % self.fit_N),
                ("burnin, reps", "%d, %d" % (self.burnin, reps)),
                ("thinning", "every %d-th recorded draw: %d per replicate" % (thin, L)),
                ("bet, k, tunes, tuneN, logN", "%s, %s, %s, %s, %s" % (args.bet, args.k, args.tunes, args.tuneN,
                                                                        "on" if self.logN else "off")),
                ("further varnow options", "`%s`" % " ".join(self.extra_options) if self.extra_options else "none"),
                ("rank bins", "%d, of %d ranks each" % (bins, width)), ("master seed", self.seed)]
        if self.varf:
            rows[5:5] = [("allele frequencies", "unknown (`--varf`), flat prior over the %d alleles of "
                                                "each locus" % self.alleles)]
        if self.nulls:
            rows[5:5] = [("null allele frequency of every locus: prior (drawn and given to varnow)",
                          "`%s`" % args.nullprior),
                         ("missing rate of every locus: prior (drawn and given to varnow)", "`%s`" % args.missprior),
                         ("tunenull", args.tunenull)]
        for a, b in rows:
            md.append("| %s | %s |" % (a, b))
        md.append("")
        md.append("## Rank histograms\n")
        md.append("Bars: replicates per bin of %d ranks; dashed line: the expected %.1f per bin; grey band: "
                  "the range (%d to %d) a single bin stays inside with probability 0.99 under uniform ranks.\n"
                  % (width, R / bins, band_lo, band_hi))
        for name in params:
            md.append("![ranks of %s](%s)\n" % (name, pictures[name]))
        md.append("| parameter | replicates per bin | chi-square (df %d) | p | mean rank (expected %g) | z of the mean rank | p |"
                  % (bins - 1, L / 2))
        md.append("|---|---|---|---|---|---|---|")
        for name in params:
            tt = tests[name]
            md.append("| %s | %s | %.2f | %s | %.2f | %.2f | %s |" % (name, " ".join(map(str, tt["counts"])), tt["chisq"],
                                                                    fmt_p(tt["p"]), tt["mean_rank"], tt["z_mean_rank"],
                                                                    fmt_p(tt["z_p"])))
        md.append("")
        md.append("## Coverage\n")
        md.append("First row of each parameter: the range of the %d kept draws, whose coverage under a correct "
                  "sampler is exactly %.3f. Other rows: central intervals from the quantiles of all %d recorded "
                  "draws of a replicate (the 2.5%% and 97.5%% quantiles for 95%%), as a user would compute "
                  "them; because the draws are autocorrelated, these cover slightly less than their level "
                  "even for a correct sampler (the fewer effective draws, the more). p: exact two-sided "
                  "binomial test of the count against the level.\n" % (L, range_level, reps))
        md.append("| parameter | interval | level | covered | fraction | p |")
        md.append("|---|---|---|---|---|---|")
        for name in params:
            tt = tests[name]
            md.append("| %s | range of the %d kept draws | %.3f | %d of %d | %.3f | %s |"
                      % (name, L, range_level, tt["range_covered"], R, tt["range_covered"] / R, fmt_p(tt["range_p"])))
            for lev in LEVELS:
                k, p = coverage[(name, lev)]
                md.append("| %s | central, all draws | %g%% | %d of %d | %.3f | %s |" % (name, lev * 100, k, R, k / R, fmt_p(p)))
        md.append("")
        ratio_s = sum(r["sd_s"] for r in results) / R / prior_sd(self.true_s)
        ratio_N = sum(r["sd_N"] for r in results) / R / prior_sd(self.true_N)
        md.append("How much the data say: the posterior standard deviation is on average %.2f of the prior's "
                  "for `s` and %.2f for `N`. The smaller the ratio, the more the check tests the likelihood "
                  "and the genealogy moves rather than only the prior.\n" % (ratio_s, ratio_N))
        md.append("## Reading the tests\n")
        md.append("The verdict comes from %s tests, each failing at p < 0.001: for %s, the "
                  "chi-square test of the binned ranks (the shape of the histogram), the z test of the mean "
                  "rank (a shift up or down, which the chi-square test sees late) and the binomial test of the "
                  "coverage of the range of the kept draws (the tails). A correct sampler with independent "
                  "kept draws fails one of them by chance with probability below %s. The per-replicate table is in "
                  "`%s-ranks.tsv` (true values, simulation and run seeds, ranks, posterior means and "
                  "standard deviations, 95%% intervals, coverage). The same check runs at a small size in the "
                  "test suite (`tests/test_calibration.cpp`).\n"
                  % (ntests, " and ".join("`%s`" % w for w in params), "0.006" if len(params) == 2 else "0.012",
                     self.stem_out))
        # A report among the project's documents links the page on the check's power.
        power = os.path.join(ROOT, "docs", "calibration-power.md")
        inside = not os.path.relpath(self.out_dir, os.path.join(ROOT, "docs")).startswith("..")
        if inside and os.path.exists(power):
            md.append("What the check can and cannot see, from runs with deliberately wrong priors: "
                      "[calibration-power.md](%s).\n" % os.path.relpath(power, self.out_dir))
        with open(os.path.join(self.out_dir, self.stem_out + ".md"), "w") as f:
            f.write("\n".join(md))
        for name in params:
            tt = tests[name]
            print("%s: ranks of %s: %s (chi-square p %s), mean-rank z %.2f (p %s); range of the kept draws "
                  "covers %d of %d (p %s)" % (PROG, name, tt["counts"], fmt_p(tt["p"]), tt["z_mean_rank"],
                                               fmt_p(tt["z_p"]), tt["range_covered"], R, fmt_p(tt["range_p"])),
                  file=sys.stderr)
        for (name, lev), (k, p) in sorted(coverage.items()):
            print("%s: central %g%% interval of %s covers %d of %d (p %s)" % (PROG, lev * 100, name, k, R, fmt_p(p)),
                  file=sys.stderr)
        print("%s: mean posterior sd / prior sd: s %.2f, N %.2f" % (PROG, ratio_s, ratio_N), file=sys.stderr)
        print("%s: %s; wrote %s" % (PROG, verdict.replace("*", ""), os.path.join(self.out_dir, self.stem_out + ".md")),
              file=sys.stderr)
        return worst >= 1e-3


def main(argv):
    # studytools.Tools makes a stop by SIGTERM unwind like Ctrl-C, so that the temporary folder is
    # removed.
    cal = Calibration(parse_arguments(argv), argv)
    results = cal.run_replicates()
    os.makedirs(cal.out_dir, exist_ok=True)
    cal.write_table(results)
    tests, coverage = cal.judge(results)
    pictures, band_lo, band_hi = cal.pictures(tests)
    return 0 if cal.report(results, tests, coverage, pictures, band_lo, band_hi) else 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env bash
# Simulation-based calibration of varnow (Talts et al. 2018, "Validating Bayesian inference
# algorithms with simulation-based calibration").
#
# For each replicate: draw s and N from their priors, simulate a data set with varnow-sim at
# those values, run varnow on it with the same priors, thin its recorded draws of s and N to
# nearly independent ones, and rank the true value among them. When the sampler draws from the
# right posterior, every rank 0 ... L (L thinned draws) is equally likely, and credible
# intervals cover the truth as often as their level says. The script tests both (chi-square and
# mean-rank tests of the ranks, exact binomial tests of the coverage), writes a report with rank
# histograms as pictures, and exits with status 2 when a test fails.
#
# Usage: scripts/calibrate.sh [--name=value ...]     (from anywhere; see --help)
# Needs: a build of varnow and varnow-sim (default build/), python3 (standard library only) and
# gnuplot for the pictures.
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

# A stop by SIGTERM unwinds like Ctrl-C, so that the temporary folder is removed.
signal.signal(signal.SIGTERM, signal.default_int_handler)

HELP = """usage: scripts/calibrate.sh [--name=value ...]

Simulation-based calibration of varnow: each replicate draws s and N from the priors,
simulates data with varnow-sim, runs varnow with the same priors on it, and ranks the true s
and N among thinned posterior draws. Writes OUT/calibration.md (the report),
OUT/calibration-s.png and OUT/calibration-N.png (rank histograms) and
OUT/calibration-ranks.tsv (one line per replicate).

  --replicates=K   replicates (default 350)
  --n=K            sampled individuals per data set (default 40)
  --loci=K         loci (default 8)
  --alleles=K      alleles per locus, frequencies from a flat Dirichlet (default 6)
  --T=K            generations of genealogy, in the simulation and the analysis (default 3)
  --self=PRIOR     prior of s: uniform(a,b) or beta(a,b) (default uniform(0,1))
  --N=PRIOR        prior of N: uniform(a,b) with a >= 1, or gamma(shape,scale) (default
                   gamma(5,20)); N is drawn as a real number and the simulation uses it
                   rounded half upward, exactly as varnow's model uses N
  --fit-self=PRIOR prior of s given to varnow (default: the same as --self). A different
  --fit-N=PRIOR    prior makes a deliberately wrong analysis, to see the check fail
  --burnin=K       varnow burn-in sweeps (default 300)
  --reps=K         varnow recorded sweeps (default 1560)
  --thin=K         keep every K-th recorded draw for the ranks (default 40): L = reps/thin
                   draws, ranks 0 ... L; with L = 39 the range of the thinned draws is an
                   exact 95% interval (it misses the truth with probability 2/(L+1))
  --bet=K --k=K --tunes=X --tuneN=X --logN   passed to varnow (defaults 20, 5, 0.12, 30, off)
  --varnow-options="WORDS"  further options for every varnow run, split as a shell would, for
                   example --varnow-options="--mix --adapt" (the mixing sweep with its steps
                   tuned during burn-in); the report lists them

The thinning must leave nearly independent draws: with correlated kept draws the ranks pile up
at both ends even for a correct sampler. At the default size the autocorrelation time of s is
about 15 sweeps; at T = 5 it is about 100, so T = 5 needs a --thin of 200 or more.
  --bins=K         bins of the rank histograms (default 10; must divide reps/thin + 1)
  --seed=K         master seed (default 1): the same seed and settings repeat the run
  --jobs=K         replicates run at once (default 2)
  --build=DIR      folder holding varnow and varnow-sim (default build)
  --out=DIR        folder of the report (default docs)
  --keep=DIR       keep every replicate's files in DIR (default: a temporary folder, removed)
  --help           this text
"""

root = sys.argv[1]
command_line = " ".join(["scripts/calibrate.sh"] + [shlex.quote(a) for a in sys.argv[2:]])
defaults = {
    "replicates": "350", "n": "40", "loci": "8", "alleles": "6", "T": "3",
    "self": "uniform(0,1)", "N": "gamma(5,20)", "fit-self": "", "fit-N": "",
    "burnin": "300", "reps": "1560", "thin": "40", "bet": "20", "k": "5", "tunes": "0.12",
    "tuneN": "30", "logN": "off", "bins": "10", "seed": "1", "jobs": "2", "build": "build",
    "out": "docs", "keep": "", "varnow-options": "",
}
opt = dict(defaults)
for a in sys.argv[2:]:
    if a in ("--help", "-h"):
        print(HELP, end="")
        sys.exit(0)
    if not a.startswith("--"):
        sys.exit("calibrate.sh: unexpected argument %r (see --help)" % a)
    name, eq, value = a[2:].partition("=")
    if name not in opt:
        sys.exit("calibrate.sh: unknown setting --%s (see --help)" % name)
    if name == "logN" and not eq:
        value = "on"
    elif not eq:
        sys.exit("calibrate.sh: --%s needs a value" % name)
    opt[name] = value
opt["fit-self"] = opt["fit-self"] or opt["self"]
opt["fit-N"] = opt["fit-N"] or opt["N"]


def integer(name, low=1):
    try:
        v = int(opt[name])
    except ValueError:
        sys.exit("calibrate.sh: --%s must be a whole number" % name)
    if v < low:
        sys.exit("calibrate.sh: --%s must be at least %d" % (name, low))
    return v


R = integer("replicates", 2)
n, loci, alleles, T = integer("n"), integer("loci"), integer("alleles"), integer("T")
burnin, reps, thin = integer("burnin", 0), integer("reps"), integer("thin")
bins, seed, jobs = integer("bins"), integer("seed"), integer("jobs")
L = reps // thin  # thinned draws per replicate: ranks 0 ... L
if L < 2:
    sys.exit("calibrate.sh: --reps must be at least twice --thin")
if (L + 1) % bins != 0:
    sys.exit("calibrate.sh: --bins=%d must divide the %d possible ranks (reps/thin + 1)" % (bins, L + 1))
logN = opt["logN"] not in ("off", "false", "0")
try:
    extra_options = shlex.split(opt["varnow-options"])
except ValueError as e:
    sys.exit("calibrate.sh: cannot read --varnow-options: %s" % e)
for w in extra_options:
    if not w.startswith("--"):
        sys.exit("calibrate.sh: --varnow-options takes varnow options (--name or --name=value), not %r" % w)


def build_path(name):
    d = opt["build"] if os.path.isabs(opt["build"]) else os.path.join(root, opt["build"])
    p = os.path.join(d, name)
    if not os.access(p, os.X_OK):
        sys.exit("calibrate.sh: %s not found; build first (cmake -S . -B build && cmake --build build)" % p)
    return p


varnow, varnow_sim = build_path("varnow"), build_path("varnow-sim")


def shown(path):
    """A program's path as the report names it: relative to the project folder when it lies inside
    it, else its name alone, so that the report names no folder of the machine it was made on."""
    rel = os.path.relpath(path, root)
    return rel if not rel.startswith("..") else os.path.basename(path)
try:
    tree = subprocess.run(["git", "-C", root, "describe", "--always", "--dirty"], capture_output=True,
                          text=True, check=True).stdout.strip()
except (OSError, subprocess.CalledProcessError):
    tree = "unknown"
binaries_built = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(os.path.getmtime(varnow)))


def parse_prior(text, what):
    name, _, rest = text.replace(" ", "").partition("(")
    if not rest.endswith(")"):
        sys.exit("calibrate.sh: cannot read the prior %r" % text)
    try:
        a, b = (float(x) for x in rest[:-1].split(","))
    except ValueError:
        sys.exit("calibrate.sh: cannot read the prior %r" % text)
    allowed = {"s": ("uniform", "beta"), "N": ("uniform", "gamma")}[what]
    if name not in allowed:
        sys.exit("calibrate.sh: the prior of %s must be %s" % (what, " or ".join(allowed)))
    if name == "uniform" and not a < b:
        sys.exit("calibrate.sh: uniform(a,b) needs a < b")
    if name != "uniform" and not (a > 0 and b > 0):
        sys.exit("calibrate.sh: %s(a,b) needs a, b > 0" % name)
    if what == "s" and name == "uniform" and not (0 <= a and b <= 1):
        sys.exit("calibrate.sh: the prior of s must lie in [0, 1]")
    if what == "N" and name == "uniform" and a < 1:
        sys.exit("calibrate.sh: a uniform prior of N must start at 1 or more (varnow-sim needs N >= 1)")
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


true_s, true_N = parse_prior(opt["self"], "s"), parse_prior(opt["N"], "N")
parse_prior(opt["fit-self"], "s")
parse_prior(opt["fit-N"], "N")
if true_N[0] == "gamma" and prior_cdf(true_N, 0.5) > 1e-9:
    sys.exit("calibrate.sh: the gamma prior of N puts %.2g of its mass below 0.5, where the "
             "simulation cannot round N to a population size; choose a larger shape" % prior_cdf(true_N, 0.5))

# Every replicate's draws come from the master seed alone.
master = random.Random(seed)
plan = []
for i in range(R):
    s = prior_draw(true_s, master)
    N = prior_draw(true_N, master)
    plan.append({"i": i, "s": s, "N": N, "Nsim": math.floor(N + 0.5),
                 "sim_seed": master.randint(1, 2**31 - 1), "run_seed": master.randint(1, 2**31 - 1),
                 "tie": master.random()})

work = opt["keep"] or tempfile.mkdtemp(prefix="varnow-calibrate-")
os.makedirs(work, exist_ok=True)
LEVELS = (0.5, 0.8, 0.95)


def rank_of(truth, draws, u):
    """Rank of truth among draws, ties broken at random (u uniform in [0,1))."""
    below = sum(1 for d in draws if d < truth)
    equal = sum(1 for d in draws if d == truth)
    return below + min(equal, int(u * (equal + 1)))


def replicate(p):
    stem = os.path.join(work, "r%04d" % p["i"])
    sim = [varnow_sim, "--s=%.17g" % p["s"], "--N=%d" % p["Nsim"], "--T=%d" % T, "--n=%d" % n,
           "--loci=%d" % loci, "--alleles=%d" % alleles, "--seed=%d" % p["sim_seed"], "--out=" + stem]
    subprocess.run(sim, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    run = [varnow, "--d=" + stem + ".data", "--freq=" + stem + ".freq", "--T=%d" % T,
           "--self=" + opt["fit-self"], "--N=" + opt["fit-N"], "--burnin=%d" % burnin,
           "--reps=%d" % reps, "--bet=" + opt["bet"], "--k=" + opt["k"], "--tunes=" + opt["tunes"],
           "--tuneN=" + opt["tuneN"], "--seed=%d" % p["run_seed"], "--stem=" + stem + ".run"]
    if logN:
        run.append("--logN")
    run += extra_options
    r = subprocess.run(run, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True)
    if r.returncode != 0:
        raise RuntimeError("replicate %d: varnow failed (%d): %s\n  %s" % (p["i"], r.returncode,
                           r.stderr.strip()[-500:], " ".join(run)))
    s_draws, N_draws = [], []
    with open(stem + ".run") as f:
        for line in f:
            w = line.split()
            s_draws.append(float(w[1]))
            N_draws.append(float(w[2]))
    if len(s_draws) != reps:
        raise RuntimeError("replicate %d: %d draws, expected %d" % (p["i"], len(s_draws), reps))
    out = dict(p)
    # Keep draws thin-1, 2*thin-1, ...: L nearly independent draws.
    for name, truth, draws in (("s", p["s"], s_draws), ("N", p["N"], N_draws)):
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
    if not opt["keep"]:
        for ext in ("", ".partition", ".MROA", ".log"):
            os.remove(stem + ".run" + ext)
    return out


start = time.time()
results = []
try:
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(replicate, p) for p in plan]
        try:
            for done, fut in enumerate(concurrent.futures.as_completed(futures), 1):
                results.append(fut.result())
                if done % max(1, R // 20) == 0 or done == R:
                    print("calibrate.sh: %d of %d replicates, %.0f s" % (done, R, time.time() - start),
                          file=sys.stderr, flush=True)
        except BaseException:
            for f in futures:
                f.cancel()
            raise
except BaseException as e:
    if not opt["keep"]:
        shutil.rmtree(work, ignore_errors=True)
    if isinstance(e, KeyboardInterrupt):
        sys.exit("calibrate.sh: stopped; no report written")
    raise
elapsed = time.time() - start
results.sort(key=lambda r: r["i"])
if not opt["keep"]:
    shutil.rmtree(work, ignore_errors=True)

out_dir = opt["out"] if os.path.isabs(opt["out"]) else os.path.join(root, opt["out"])
os.makedirs(out_dir, exist_ok=True)
with open(os.path.join(out_dir, "calibration-ranks.tsv"), "w") as f:
    cols = (["i", "s", "N", "Nsim", "sim_seed", "run_seed", "rank_s", "rank_N", "mean_s", "sd_s", "lo_s",
             "hi_s", "mean_N", "sd_N", "lo_N", "hi_N", "cover_s_range", "cover_N_range"]
            + ["cover_%s_%g" % (w, lev) for w in ("s", "N") for lev in LEVELS])
    f.write("\t".join(cols) + "\n")
    for r in results:
        f.write("\t".join(("%.6g" % r[c]) if isinstance(r[c], float) else str(r[c]) for c in cols) + "\n")

# Tests that decide the verdict, each failing at p < 0.001, for s and for N: the chi-square test
# of the binned ranks against equal counts (bins - 1 degrees of freedom), the z test of the mean
# rank against L/2, and the exact two-sided binomial test of how often the range of the thinned
# draws covers the truth, against its exact probability (L - 1) / (L + 1). The coverage of the quantile intervals of all recorded draws is
# reported with its binomial test for information only: with autocorrelated draws those
# intervals cover a little less than their level even for a correct sampler.
width = (L + 1) // bins
range_level = (L - 1) / (L + 1)
tests = {}
for name in ("s", "N"):
    counts = [0] * bins
    for r in results:
        counts[r["rank_" + name] // width] += 1
    e = R / bins
    x = sum((c - e) ** 2 / e for c in counts)
    tests[name] = {"counts": counts, "chisq": x, "p": chisq_p(x, bins - 1)}
    # Bias check: mean rank against L/2 (sd of a uniform rank on 0..L is sqrt(((L+1)^2-1)/12)).
    mr = sum(r["rank_" + name] for r in results) / R
    tests[name]["mean_rank"] = mr
    tests[name]["z_mean_rank"] = (mr - L / 2) / math.sqrt(((L + 1) ** 2 - 1) / 12 / R)
    tests[name]["z_p"] = math.erfc(abs(tests[name]["z_mean_rank"]) / math.sqrt(2))
    k = sum(r["cover_%s_range" % name] for r in results)
    tests[name]["range_covered"] = k
    tests[name]["range_p"] = binom_two_sided_p(k, R, range_level)
coverage = {}
for name in ("s", "N"):
    for lev in LEVELS:
        k = sum(r["cover_%s_%g" % (name, lev)] for r in results)
        coverage[(name, lev)] = (k, binom_two_sided_p(k, R, lev))

# Pictures: bar per bin, the expected count, and the band each bin stays inside with
# probability 0.99 under uniform ranks (binomial 0.5% and 99.5% quantiles).
band_lo = binom_quantile(0.005, R, 1 / bins)
band_hi = binom_quantile(0.995, R, 1 / bins)
pictures = {}
gnuplot = shutil.which("gnuplot")
for name, label in (("s", "selfing rate s"), ("N", "population size N")):
    png = os.path.join(out_dir, "calibration-%s.png" % name)
    pictures[name] = os.path.basename(png)
    if not gnuplot:
        print("calibrate.sh: gnuplot not found; no picture %s" % png, file=sys.stderr)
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
           width=width, band_lo=band_lo, band_hi=band_hi, dat=dat, expect=R / bins, ymax=ymax)
    subprocess.run([gnuplot], input=script, text=True, check=True)
    os.remove(dat)

# Report.
def fmt_p(p):
    return "%.3g" % p if p >= 1e-4 else "< 1e-4"


worst = min(min(tests[w]["p"], tests[w]["z_p"], tests[w]["range_p"]) for w in ("s", "N"))
verdict = ("**passed**: none of the six tests has p < 0.001" if worst >= 1e-3
           else "**FAILED**: at least one of the six tests has p < 0.001")
def prior_sd(prior):
    name, a, b = prior
    if name == "uniform":
        return (b - a) / math.sqrt(12)
    if name == "beta":
        return math.sqrt(a * b / ((a + b) ** 2 * (a + b + 1)))
    return math.sqrt(a) * b


md = []
md.append("# Calibration of varnow\n")
md.append("Simulation-based calibration (SBC; Talts, Betancourt, Simpson, Vehtari and Gelman 2018, "
          "\"Validating Bayesian inference algorithms with simulation-based calibration\"): each "
          "replicate draws the selfing rate `s` and the population size `N` from their priors, "
          "simulates a data set at those values with `varnow-sim` (under varnow's own model), runs "
          "`varnow` on it with the same priors, the same `T` and the simulated allele frequencies as "
          "fixed frequencies, keeps every %d-th recorded draw (%d nearly independent draws per "
          "replicate) and ranks the true value among them (the number of kept draws below it). If "
          "varnow samples the right posterior, the rank is uniform on 0 ... %d whatever the data, so "
          "the histogram of ranks over the replicates is flat. A posterior that is too narrow gives "
          "a U-shaped histogram, one too wide a hump, one biased up or down a tilt. It follows that "
          "the range of the %d kept draws covers the true value with probability exactly %d/%d = "
          "%.3f (rank 1 to %d).\n" % (thin, L, L, L, L - 1, L + 1, range_level, L - 1))
md.append("`N` is a real number in varnow, rounded half upward wherever the model needs a count, so "
          "the likelihood depends on `N` only through round(`N`). The script draws `N` as a real "
          "number from its prior, simulates with round(`N`) individuals, and ranks the real draw "
          "among varnow's real draws: that is an exact draw from the joint model varnow samples, "
          "so no correction for the rounding is needed and ties do not occur.\n")
md.append("Result: %s.\n" % verdict)
md.append("## Command\n")
md.append("```sh\n%s\n```\n" % command_line)
md.append("Run with %d replicates at a time on a machine with %d processors; it took %.1f minutes. "
          "Programs: `%s` and `%s`, built %s; source tree at the start of the run: `%s`.\n"
          % (jobs, os.cpu_count() or 1, elapsed / 60, shown(varnow), shown(varnow_sim), binaries_built,
             tree))
md.append("## Settings\n")
md.append("The kept draws must be nearly independent: correlated kept draws pile the ranks up at "
          "both ends even for a correct sampler. The autocorrelation time of `s`, measured on "
          "single data sets, was about 10 sweeps at n = 10, 4 loci, T = 2 with `bet` 2, about 15 at "
          "n = 40, 8 loci, T = 3 with `bet` 20, and about 100 at n = 40, 8 loci, T = 5 with `bet` "
          "20; calibrating at T = 5 therefore needs a thinning of 200 or more, about 8000 sweeps "
          "per replicate.\n")
md.append("| setting | value |\n|---|---|")
rows = [("replicates", R), ("sampled individuals n", n), ("loci", loci),
        ("alleles per locus (flat Dirichlet frequencies, drawn anew for each replicate)", alleles),
        ("T (simulation and analysis)", T),
        ("prior of s (drawn)", "`%s`" % opt["self"]), ("prior of N (drawn)", "`%s`" % opt["N"]),
        ("prior of s given to varnow", "`%s`" % opt["fit-self"]),
        ("prior of N given to varnow", "`%s`" % opt["fit-N"]),
        ("burnin, reps", "%d, %d" % (burnin, reps)),
        ("thinning", "every %d-th recorded draw: %d per replicate" % (thin, L)),
        ("bet, k, tunes, tuneN, logN", "%s, %s, %s, %s, %s" % (opt["bet"], opt["k"], opt["tunes"], opt["tuneN"],
                                                                "on" if logN else "off")),
        ("further varnow options", "`%s`" % " ".join(extra_options) if extra_options else "none"),
        ("rank bins", "%d, of %d ranks each" % (bins, width)), ("master seed", seed)]
for a, b in rows:
    md.append("| %s | %s |" % (a, b))
md.append("")
md.append("## Rank histograms\n")
md.append("Bars: replicates per bin of %d ranks; dashed line: the expected %.1f per bin; grey band: "
          "the range (%d to %d) a single bin stays inside with probability 0.99 under uniform ranks.\n"
          % (width, R / bins, band_lo, band_hi))
md.append("![ranks of s](%s)\n" % pictures["s"])
md.append("![ranks of N](%s)\n" % pictures["N"])
md.append("| parameter | replicates per bin | chi-square (df %d) | p | mean rank (expected %g) | z of the mean rank | p |"
          % (bins - 1, L / 2))
md.append("|---|---|---|---|---|---|---|")
for name in ("s", "N"):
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
for name in ("s", "N"):
    tt = tests[name]
    md.append("| %s | range of the %d kept draws | %.3f | %d of %d | %.3f | %s |"
              % (name, L, range_level, tt["range_covered"], R, tt["range_covered"] / R, fmt_p(tt["range_p"])))
    for lev in LEVELS:
        k, p = coverage[(name, lev)]
        md.append("| %s | central, all draws | %g%% | %d of %d | %.3f | %s |" % (name, lev * 100, k, R, k / R, fmt_p(p)))
md.append("")
ratio_s = sum(r["sd_s"] for r in results) / R / prior_sd(true_s)
ratio_N = sum(r["sd_N"] for r in results) / R / prior_sd(true_N)
md.append("How much the data say: the posterior standard deviation is on average %.2f of the prior's "
          "for `s` and %.2f for `N`. The smaller the ratio, the more the check tests the likelihood "
          "and the genealogy moves rather than only the prior.\n" % (ratio_s, ratio_N))
md.append("## Reading the tests\n")
md.append("The verdict comes from six tests, each failing at p < 0.001: for `s` and for `N`, the "
          "chi-square test of the binned ranks (the shape of the histogram), the z test of the mean "
          "rank (a shift up or down, which the chi-square test sees late) and the binomial test of the "
          "coverage of the range of the kept draws (the tails). A correct sampler with independent "
          "kept draws fails one of them by chance with probability below 0.006. The per-replicate table is in "
          "`calibration-ranks.tsv` (true values, simulation and run seeds, ranks, posterior means and "
          "standard deviations, 95% intervals, coverage). The same check runs at a small size in the "
          "test suite (`tests/test_calibration.cpp`).\n")
if os.path.exists(os.path.join(out_dir, "calibration-power.md")):
    md.append("What the check can and cannot see, from runs with deliberately wrong priors: "
              "[calibration-power.md](calibration-power.md).\n")
with open(os.path.join(out_dir, "calibration.md"), "w") as f:
    f.write("\n".join(md))
for name in ("s", "N"):
    tt = tests[name]
    print("calibrate.sh: ranks of %s: %s (chi-square p %s), mean-rank z %.2f (p %s); range of the kept draws "
          "covers %d of %d (p %s)" % (name, tt["counts"], fmt_p(tt["p"]), tt["z_mean_rank"], fmt_p(tt["z_p"]),
                                       tt["range_covered"], R, fmt_p(tt["range_p"])), file=sys.stderr)
for (name, lev), (k, p) in sorted(coverage.items()):
    print("calibrate.sh: central %g%% interval of %s covers %d of %d (p %s)" % (lev * 100, name, k, R, fmt_p(p)),
          file=sys.stderr)
print("calibrate.sh: mean posterior sd / prior sd: s %.2f, N %.2f" % (ratio_s, ratio_N), file=sys.stderr)
print("calibrate.sh: %s; wrote %s" % (verdict.replace("*", ""), os.path.join(out_dir, "calibration.md")),
      file=sys.stderr)
sys.exit(0 if worst >= 1e-3 else 2)
PYTHON

#!/usr/bin/env python3
"""Simulation study of sequencing data at low depth: the selfing rate from called genotypes
against genotype likelihoods (varnow --gl).

For every selfing rate and mean depth, and every replicate: varnow-sim simulates a sample of
biallelic SNPs and its reads (--vcf, --depth, --error), varnow-convert --gl turns the VCF into
a genotype file of the calls (GT) and a genotype likelihood file (PL), and varnow runs the same
command twice, on the calls alone and with --gl. The posterior mean and the 95% interval (2.5%
and 97.5% quantiles of the recorded draws of all chains) of s are compared with the truth.

Writes OUT/runs.tsv (one line per run) and OUT/table.md (bias, root mean square error and
coverage of the 95% interval per cell); with --cost, also the cost of one large run with the
recommended command (OUT/cost.md). Runs --jobs varnow processes at once (each with its chains
on threads of its own).
"""

import argparse
import concurrent.futures
import math
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
import studytools  # noqa: E402

tools = studytools.Tools("bench/genomes-study.sh")


def run(cmd, cwd=None):
    """Runs cmd, raising with its standard error when it fails; returns its standard output."""
    out, _ = tools.run(cmd, cwd=cwd, output=True)
    return out


def draws(stem, chains):
    """The recorded values of s of every chain of a run."""
    s = []
    for c in range(1, chains + 1):
        name = "%s_c%d" % (stem, c) if chains > 1 else stem
        with open(name) as f:
            for line in f:
                w = line.split()
                if len(w) >= 2:
                    s.append(float(w[1]))
    return s


def quantile(xs, p):
    ys = sorted(xs)
    k = p * (len(ys) - 1)
    lo = int(math.floor(k))
    hi = min(lo + 1, len(ys) - 1)
    return ys[lo] + (ys[hi] - ys[lo]) * (k - lo)


def stopmet(log):
    with open(log) as f:
        text = f.read()
    return "The stop rule was met" in text


def simulate(args, s, depth, rep, folder):
    """Simulates one replicate and converts it; returns the genotype and likelihood files."""
    os.makedirs(folder, exist_ok=True)
    seed = 1000 * rep + int(round(100 * s)) * 7 + int(depth)
    run([os.path.join(args.build, "varnow-sim"), "--s=%g" % s, "--N=%d" % args.N,
         "--T=%d" % args.T, "--n=%d" % args.n, "--loci=%d" % args.loci, "--alleles=2",
         "--seed=%d" % seed, "--vcf=seq.vcf.gz", "--depth=%g" % depth,
         "--error=%g" % args.error, "--out=truth"], cwd=folder)
    run([os.path.join(args.build, "varnow-convert"), "--gl", "--out=conv", "seq.vcf.gz"],
        cwd=folder)
    return os.path.join(folder, "conv", "seq.txt"), os.path.join(folder, "conv", "seq.gl")


def command(args, data, gl, stem):
    cmd = [os.path.join(args.build, "varnow"), "--d=" + data, "--varf", "--freqstart=data",
           "--N=%s" % args.Nprior, "--T=%d" % args.Tfit, "--mix", "--adapt",
           "--chains=%d" % args.chains, "--ess=%g" % args.ess, "--burnin=%d" % args.burnin,
           "--maxsweeps=%d" % args.maxsweeps, "--seed=%d" % args.seed, "--stem=" + stem]
    if gl:
        cmd.append("--gl=" + gl)
    return cmd


def timed(cmd, log):
    """Runs cmd with its output into the file log; returns its CPU seconds (user and system, of
    all its threads), raising when it fails."""
    with open(log, "w") as out:
        p = tools.start(cmd, stdout=out, stderr=subprocess.STDOUT)
        cpu = tools.finish(p)
    if p.returncode != 0:
        with open(log) as f:
            raise RuntimeError("%s failed (%d):\n%s" % (" ".join(cmd), p.returncode,
                                                        f.read()[-2000:]))
    return cpu


def fit(args, data, gl, stem):
    """Runs varnow; returns the posterior mean and 95% interval of s, the CPU seconds of the
    run, its wall seconds, whether the stop rule was met and the recorded sweeps per chain."""
    start = time.time()
    cpu = timed(command(args, data, gl, stem), stem + ".out")
    s = draws(stem, args.chains)
    return (sum(s) / len(s), quantile(s, 0.025), quantile(s, 0.975), cpu, time.time() - start,
            stopmet(stem + ".log"), len(s) // args.chains)


def onecell(args, s, depth, rep):
    folder = os.path.join(args.out, "s%g-d%g-r%d" % (s, depth, rep))
    data, gl = simulate(args, s, depth, rep, folder)
    rows = []
    for method in ("calls", "gl"):
        stem = os.path.join(folder, method)
        mean, lo, hi, cpu, wall, met, sweeps = fit(args, data, gl if method == "gl" else None,
                                                   stem)
        rows.append((s, depth, rep, method, mean, lo, hi, cpu, wall, met, sweeps))
    if not args.keep:
        for name in ("seq.vcf.gz", "truth.data"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                os.remove(path)
    return rows


def table(rows, args):
    cells = {}
    for r in rows:
        cells.setdefault((r[0], r[1], r[3]), []).append(r)
    lines = ["| s | depth | method | replicates | bias | RMSE | coverage of 95% | "
             "mean width | stop rule met | CPU s per chain |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for (s, depth, method) in sorted(cells):
        rs = cells[(s, depth, method)]
        k = len(rs)
        bias = sum(r[4] - s for r in rs) / k
        rmse = math.sqrt(sum((r[4] - s) ** 2 for r in rs) / k)
        cover = sum(1 for r in rs if r[5] <= s <= r[6]) / k
        width = sum(r[6] - r[5] for r in rs) / k
        met = sum(1 for r in rs if r[9])
        cpu = sum(r[7] for r in rs) / k / args.chains
        lines.append("| %g | %g | %s | %d | %+.3f | %.3f | %.2f | %.3f | %d/%d | %.1f |" %
                     (s, depth, "--gl" if method == "gl" else "calls", k, bias, rmse, cover,
                      width, met, k, cpu))
    return "\n".join(lines) + "\n"


def cost(args):
    """The recommended command on 60 individuals x 2000 SNPs at depth 4 (or as set)."""
    folder = os.path.join(args.out, "cost")
    data, gl = simulate(args._replace_loci(args.costloci), 0.2, 4, 0, folder)
    stem = os.path.join(folder, "run")
    saved = (args.chains, args.ess, args.burnin)
    args.chains, args.ess, args.burnin = 4, 400, 300
    mean, lo, hi, cpu, wall, met, sweeps = fit(args, data, gl, stem)
    args.chains, args.ess, args.burnin = saved
    return ("| n | SNPs | depth | chains | recorded sweeps per chain | stop rule met | "
            "CPU s per chain | wall s | s: mean [95%%] |\n|---|---|---|---|---|---|---|---|---|\n"
            "| %d | %d | 4 | 4 | %d | %s | %.0f | %.0f | %.3f [%.3f, %.3f] |\n" %
            (args.n, args.costloci, sweeps, "yes" if met else "no", cpu / 4, wall, mean, lo, hi))


class Settings(argparse.Namespace):
    def _replace_loci(self, loci):
        copy = Settings(**vars(self))
        copy.loci = loci
        return copy


def main():
    p = tools.parser(__doc__.split("\n\n")[0])
    p.add_argument("--build", default="build", help="folder of the built programs (build)")
    p.add_argument("--out", default="genomes-study", help="output folder (genomes-study)")
    p.add_argument("--s", default="0.2,0.5", help="true selfing rates (0.2,0.5)")
    p.add_argument("--depths", default="2,4,8,20", help="mean depths (2,4,8,20)")
    p.add_argument("--reps", type=int, default=10, help="replicates per cell (10)")
    p.add_argument("--n", type=int, default=60, help="individuals (60)")
    p.add_argument("--loci", type=int, default=500, help="biallelic SNPs (500)")
    p.add_argument("--N", type=int, default=200, help="true population size (200)")
    p.add_argument("--T", type=int, default=1, help="generations of the simulated genealogy (1)")
    p.add_argument("--Tfit", type=int, default=1, help="T of the analysis (1)")
    p.add_argument("--error", type=float, default=0.01, help="read error rate (0.01)")
    p.add_argument("--Nprior", default="gamma(2,100)", help="prior of N (gamma(2,100))")
    p.add_argument("--chains", type=int, default=2, help="chains per run (2)")
    p.add_argument("--ess", type=float, default=200, help="ESS of the stop rule (200)")
    p.add_argument("--burnin", type=int, default=200, help="burn-in sweeps (200)")
    p.add_argument("--maxsweeps", type=int, default=5000, help="most recorded sweeps (5000)")
    p.add_argument("--seed", type=int, default=1, help="varnow's seed (1)")
    p.add_argument("--jobs", type=int, default=2, help="varnow runs at once (2)")
    p.add_argument("--cost", action="store_true",
                   help="also time the recommended command on --costloci SNPs at depth 4")
    p.add_argument("--costloci", type=int, default=2000, help="SNPs of the cost run (2000)")
    p.add_argument("--cost-only", dest="costonly", action="store_true",
                   help="the cost run alone, without the study")
    p.add_argument("--keep", action="store_true", help="keep the VCFs and true genotypes")
    args = p.parse_args(namespace=Settings())
    command_line = tools.command_line(sys.argv[1:], drop=("--build=", "--out=", "--jobs="))
    made_by = studytools.made_by(command_line) + "\n\n"
    tools.programs(os.path.abspath(args.build), ("varnow", "varnow-sim", "varnow-convert"))
    args.build = os.path.abspath(args.build)
    os.makedirs(args.out, exist_ok=True)
    svalues = [float(x) for x in args.s.split(",")]
    depths = [float(x) for x in args.depths.split(",")]

    if args.costonly:
        c = cost(args)
        studytools.write_report(os.path.join(args.out, "cost.md"), made_by + c)
        print(c)
        return
    work = [(s, d, r) for r in range(1, args.reps + 1) for s in svalues for d in depths]
    rows = []
    tsv = os.path.join(args.out, "runs.tsv")
    with open(tsv, "w") as out, \
            concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        out.write("s\tdepth\treplicate\tmethod\tmean\tlo95\thi95\tcpu_s\twall_s\tstop_met"
                  "\tsweeps_per_chain\n")
        try:
            for got in pool.map(lambda w: onecell(args, *w), work):
                for r in got:
                    rows.append(r)
                    out.write("\t".join(str(x) for x in r) + "\n")
                    out.flush()
                print("done s %g depth %g replicate %d: calls %.3f, --gl %.3f" %
                      (got[0][0], got[0][1], got[0][2], got[0][4], got[1][4]), flush=True)
        except BaseException:
            # Ctrl-C or a failed run: the running programs are stopped, no others start.
            tools.stop()
            raise
    text = table(rows, args)
    studytools.write_report(os.path.join(args.out, "table.md"), made_by + text)
    print(text)
    if args.cost:
        c = cost(args)
        studytools.write_report(os.path.join(args.out, "cost.md"), made_by + c)
        print(c)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        tools.fail("stopped")

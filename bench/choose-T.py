#!/usr/bin/env python3
"""How the posterior of s and N depends on T: every data set analysed at T = 1 ... 6 with the
recommended run (the mixing sweep, 4 chains, recording until ESS 400 and R-hat 1.01), unknown
frequencies and the prior gamma(2,100) of N.

Data sets: populations simulated forward in time (varnow-sim --forward: a Wright-Fisher
population of partially selfing hermaphrodites over 100 generations, so that the sample's true
ancestry is not cut off at any T), the published files schiedea_salicaria and simulated_70x32
(converted with varnow-convert) and the shipped example. For each data set and T the table gives
the posterior mean and 95% interval (2.5% and 97.5% quantiles) of s and N, the mean number of
trees, the recorded sweeps per chain, whether the stop rule was met and the CPU time per chain.

Usage: bench/choose-T.sh [--name=value ...]   (or bench/choose-T.py; see --help)
"""
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
import studytools  # noqa: E402

tools = studytools.Tools("bench/choose-T.sh")
root = studytools.ROOT


def parse_arguments(argv):
    p = tools.parser(__doc__.split("\n\nUsage:")[0])
    add = p.add_argument
    add("--build", default="build", metavar="DIR",
        help="the build with varnow, varnow-sim, varnow-convert, varnow-summary (default build)")
    add("--data", default=os.path.join(root, "..", "shared", "data"), metavar="DIR",
        help="folder of the published files (default ../shared/data; missing ones skipped)")
    add("--T", default="1,2,3,4,5,6", metavar="LIST", help="values of T (default 1,2,3,4,5,6)")
    add("--jobs", default="6", metavar="J", help="runs at once, each on one thread (default 6)")
    add("--out", default="", metavar="FILE", help="also write the table to FILE")
    return p.parse_args(argv)


opt = parse_arguments(sys.argv[1:])
os.chdir(root)  # relative paths are the project's
command_line = tools.command_line(sys.argv[1:], drop=("--build=", "--out=", "--data=", "--jobs="))
names = ("varnow", "varnow-sim", "varnow-convert", "varnow-summary")
prog = dict(zip(names, tools.programs(opt.build, names)))
Ts = tools.numbers(opt.T, "T", int)
if not Ts or min(Ts) < 1:
    tools.fail("--T lists depths of at least 1")
jobs = tools.whole(opt.jobs, "jobs", 1)


def run_case(case, T):
    name, _, _, args = case
    stem = os.path.join(work, "%s_T%d" % (name, T))
    cmd = [prog["varnow"]] + args + ["--N=gamma(2,100)", "--T=%d" % T, "--mix", "--adapt", "--chains=4",
                                    "--threads=1", "--ess=400", "--maxsweeps=20000", "--burnin=300",
                                    "--seed=1", "--stem=" + stem]
    out, cpu = tools.run(cmd, output=True)
    m = re.search(r"over 4 chains, (\d+) recorded sweeps", out)
    rows = tools.summary_table(prog["varnow-summary"], ["%s_c%d" % (stem, c) for c in range(1, 5)])
    return {"sweeps": int(m.group(1)), "met": "stop rule was met" in out, "cpu": cpu / 4,
            "s": rows["s"], "N": rows["N"], "trees": rows["trees"]}


work = tempfile.mkdtemp(prefix="varnow-choose-T-")
try:
    # Forward simulations: (name, s, N, n, loci, seed).
    sims = [("fw-s0.3-N100", 0.3, 100, 30, 10, 11), ("fw-s0.7-N100", 0.7, 100, 30, 10, 12),
            ("fw-s0.5-N50", 0.5, 50, 40, 15, 13), ("fw-s0.5-N500", 0.5, 500, 30, 10, 14),
            ("fw-s0.9-N200", 0.9, 200, 40, 8, 15)]
    cases = []
    for name, s, N, n, loci, seed in sims:
        stem = os.path.join(work, name)
        tools.run([prog["varnow-sim"], "--forward", "--s=%g" % s, "--N=%d" % N, "--n=%d" % n,
                   "--loci=%d" % loci, "--alleles=8", "--G=100", "--seed=%d" % seed, "--out=" + stem])
        cases.append((name, "%g" % s, "%d" % N, ["--d=" + stem + ".data", "--varf"]))
    for name, phase in (("salicaria", "schiedea_salicaria"), ("sim70", "simulated_70x32")):
        src = os.path.join(opt.data, phase + ".phase")
        if os.path.exists(src):
            tools.run([prog["varnow-convert"], "--out=" + work, src])
            cases.append((name, "?", "?", ["--d=" + os.path.join(work, phase + ".txt"), "--varf"]))
        else:
            tools.say("%s not found; %s skipped" % (src, name))
    cases.append(("example", "0.6", "80", ["--d=" + os.path.join(root, "examples", "example.data"), "--varf"]))
    keys = [(c, T) for c in cases for T in Ts]
    done = tools.parallel(lambda k: run_case(*k), keys, jobs, what="runs", every=len(keys))
    results = {(c[0], T): r for (c, T), r in zip(keys, done)}
except KeyboardInterrupt:
    tools.fail("stopped; no table written")
finally:
    shutil.rmtree(work, ignore_errors=True)

lines = [studytools.made_by(command_line), "",
         "| data | true s | true N | T | s: mean [95%] | N: mean [95%] | trees | sweeps per chain | "
         "converged | CPU s per chain |", "|---|---|---|---|---|---|---|---|---|---|"]
for name, s, N, _ in cases:
    for T in Ts:
        r = results[(name, T)]

        def f(row, column):
            return studytools.number(row[column])

        lines.append("| %s | %s | %s | %d | %.3f [%.3f, %.3f] | %.0f [%.0f, %.0f] | %.1f | %d | %s | %.1f |" % (
            name, s, N, T, f(r["s"], "mean"), f(r["s"], "q2.5"), f(r["s"], "q97.5"), f(r["N"], "mean"),
            f(r["N"], "q2.5"), f(r["N"], "q97.5"), f(r["trees"], "mean"), r["sweeps"], "yes" if r["met"] else "no",
            r["cpu"]))
text = "\n".join(lines) + "\n"
sys.stdout.write(text)
if opt.out:
    studytools.write_report(opt.out, text)

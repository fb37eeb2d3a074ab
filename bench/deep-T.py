#!/usr/bin/env python3
"""Cost of deep genealogies: how ESS per CPU second and the CPU time to a converged answer fall
with T, for two builds of varnow side by side in one run.

For every data set, every T, both builds and every seed of --seeds: the recommended run (4
chains, one thread each, the same burn-in and recording every sweep after it; `--varf
--N=gamma(2,100) --mix --adapt`, and whatever --options adds for the current build); each cell
of the table is the mean over the seeds. The CPU time (user + system) of each
process is taken from the kernel. From the files:

  ESS(s) / CPU s, ESS(N) / CPU s  bulk ESS over the 4 chains of the second half of the recorded
                                  sweeps, over the CPU time of those sweeps (all chains);
  CPU s to converged              CPU time per chain (burn-in included) of the shortest
                                  recording, on a grid of 40 lengths, whose second half has
                                  R-hat <= 1.01 for s, N and the number of trees and ESS(s)
                                  >= 400 over the 4 chains; "> X" when the whole run has not;
  ms per sweep                    CPU time per sweep and chain.

The statistics are varnow-summary's (--tsv). Data: the two published files (converted with
varnow-convert) and a population of 100 individuals at 20 loci simulated forward in time
(varnow-sim --forward, s = 0.5, N = 200, 100 generations). Prints a Markdown table, the ratios
of each T to T = 1 within each build, and writes both to --out.

Usage: bench/deep-T.sh [--name=value ...]   (or bench/deep-T.py; see --help)
"""
import atexit
import os
import shlex
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
import studytools  # noqa: E402
from convergence import ctime, measure  # noqa: E402

tools = studytools.Tools("bench/deep-T.sh")
root = studytools.ROOT


def parse_arguments(argv):
    p = tools.parser(__doc__.split("\n\nUsage:")[0])
    add = p.add_argument
    add("--ref-bin", required=True, metavar="PATH", help="the reference varnow, e.g. a build of the last release")
    add("--cur-bin", default=os.path.join(root, "build", "varnow"), metavar="PATH",
        help="the current varnow (default build/varnow); varnow-summary, varnow-convert and varnow-sim "
             "are taken from beside it")
    add("--data", default=os.path.join(root, "..", "shared", "data"), metavar="DIR",
        help="folder of schiedea_salicaria.phase and simulated_70x32.phase (default ../shared/data); a "
             "data set whose file is missing is skipped")
    add("--T", default="1,3,5,8", metavar="LIST", help="the values of T (default 1,3,5,8)")
    add("--cases", default="salicaria,sim70,forward", metavar="LIST",
        help="data sets: salicaria, sim70, forward (default all three)")
    add("--scale", default="1", metavar="F", help="multiplies every run length (default 1)")
    add("--jobs", default="4", metavar="J", help="processes at once (default 4)")
    add("--seeds", default="1", metavar="LIST",
        help="the seeds of the runs (default 1); each cell is the mean over them")
    add("--options", default="", metavar="WORDS", help="further options of the current build only (default none)")
    add("--out", default="", metavar="FILE", help="also write the table to FILE")
    add("--keep", default="", metavar="DIR", help="keep the runs' files in DIR")
    return p.parse_args(argv)


opt = parse_arguments(sys.argv[1:])
os.chdir(root)  # relative paths are the project's
command_line = tools.command_line(sys.argv[1:], drop=("--out=", "--keep=", "--data=", "--jobs="))
cur_bin = os.path.abspath(opt.cur_bin)
ref_bin = os.path.abspath(opt.ref_bin)
tool = dict(zip(("summary", "convert", "sim"),
                tools.beside(cur_bin, ("varnow-summary", "varnow-convert", "varnow-sim"))))
tools.programs(os.path.dirname(ref_bin), [os.path.basename(ref_bin)])
tools.programs(os.path.dirname(cur_bin), [os.path.basename(cur_bin)])
try:
    scale = float(opt.scale)
except ValueError:
    scale = 0
if not scale > 0:
    tools.fail("--scale must be a positive number (%r given)" % opt.scale)
jobs = tools.whole(opt.jobs, "jobs", 1)
Ts = tools.numbers(opt.T, "T", int)
seeds = tools.numbers(opt.seeds, "seeds", int)
if not seeds or min(seeds) < 1:
    tools.fail("--seeds lists seeds of at least 1")
if not Ts or min(Ts) < 1:
    tools.fail("--T lists depths of at least 1")
tmp = tempfile.mkdtemp(prefix="varnow-deep.")
atexit.register(shutil.rmtree, tmp, True)
work = opt.keep or os.path.join(tmp, "runs")
os.makedirs(os.path.join(work, "data"), exist_ok=True)

common = ["--varf", "--N=gamma(2,100)", "--mix", "--adapt", "--chains=4", "--threads=1"]
cases = {}
for name, phase in (("salicaria", "schiedea_salicaria"), ("sim70", "simulated_70x32")):
    src = os.path.join(opt.data, phase + ".phase")
    if not os.path.exists(src):
        tools.say("%s not found; %s skipped" % (src, name))
        continue
    tools.run([tool["convert"], "--out=" + os.path.join(work, "data"), src])
    cases[name] = ["--d=" + os.path.join(work, "data", phase + ".txt")]
fwd = os.path.join(work, "data", "forward")
tools.run([tool["sim"], "--forward", "--s=0.5", "--N=200", "--G=100", "--n=100", "--loci=20",
           "--alleles=8", "--seed=30", "--out=" + fwd])
cases["forward"] = ["--d=" + fwd + ".data"]
wanted = [c for c in opt.cases.split(",") if c in cases]


# Recorded sweeps per data set and T (the burn-in is 300): enough for both builds to converge
# on the published files within a few minutes of CPU per chain.
def length(case, T):
    rec = {"salicaria": {1: 6000, 3: 6000, 5: 6000, 8: 6000},
           "sim70": {1: 3000, 3: 2400, 5: 2400, 8: 2000},
           "forward": {1: 3000, 3: 2400, 5: 2000, 8: 1600}}[case].get(T, 2000)
    return 300, max(400, int(rec * scale))


def run(task):
    _, cpu = tools.run(task[3] + ["--stem=" + task[4]])
    tools.say("%s done (%.0f CPU s)" % (os.path.basename(task[4]), cpu))
    return cpu


tasks = []
for case in wanted:
    for T in Ts:
        burnin, reps = length(case, T)
        for build, binary in (("ref", ref_bin), ("cur", cur_bin)):
            for seed in seeds:
                cmd = [binary] + cases[case] + common + ["--seed=%d" % seed, "--T=%d" % T,
                                                        "--burnin=%d" % burnin, "--reps=%d" % reps]
                if build == "cur":
                    cmd += shlex.split(opt.options)
                tasks.append((case, T, build, cmd,
                              os.path.join(work, "%s_T%d_%s_s%d" % (case, T, build, seed))))
# The longest first, so that the batch ends together.
tasks.sort(key=lambda t: -t[1] * length(t[0], t[1])[1])
started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
load0 = open("/proc/loadavg").read().split()[:3]
try:
    cpu = {t[4]: c for t, c in zip(tasks, tools.parallel(run, tasks, jobs, what=None))}
except KeyboardInterrupt:
    tools.fail("stopped; no table written")
load1 = open("/proc/loadavg").read().split()[:3]


res = {}
for case in wanted:
    for T in Ts:
        burnin, reps = length(case, T)
        for build in ("ref", "cur"):
            rows = []
            for seed in seeds:
                stem = os.path.join(work, "%s_T%d_%s_s%d" % (case, T, build, seed))
                stems = [stem + "_c%d" % c for c in range(1, 5)]
                rows.append(measure(tools, tool["summary"], stems, tmp, cpu[stem], burnin, reps))
            # The mean over the seeds; the CPU to converged only when every seed's run converged.
            m = {k: sum(r[k] for r in rows) / len(rows) for k in rows[0] if k != "conv"}
            convs = [r["conv"] for r in rows]
            m["conv"] = sum(convs) / len(convs) if None not in convs else None
            res[case, T, build] = m


lines = ["| data | T | ESS(s) / CPU s ref → cur | ESS(N) / CPU s ref → cur | CPU s per chain to "
         "converged ref → cur | ms per sweep ref → cur | mean s ref / cur | mean N ref / cur |",
         "|---|---|---|---|---|---|---|---|"]
for case in wanted:
    for T in Ts:
        a, b = res[case, T, "ref"], res[case, T, "cur"]
        lines.append("| %s | %d | %.1f → %.1f | %.1f → %.1f | %s → %s | %.2f → %.2f | %.3f / %.3f | "
                     "%.0f / %.0f |" % (case, T, a["ess_s"], b["ess_s"], a["ess_N"], b["ess_N"],
                                        ctime(a), ctime(b), a["ms"], b["ms"], a["mean_s"],
                                        b["mean_s"], a["mean_N"], b["mean_N"]))
lines += ["", "Within each build, relative to T = 1 (ESS(s) per CPU s, ESS(N) per CPU s, ms per sweep):",
          "", "| data | T | ESS(s)/CPU s ref, cur | ESS(N)/CPU s ref, cur | ms per sweep ref, cur |",
          "|---|---|---|---|---|"]
if 1 in Ts:
    for case in wanted:
        for T in Ts:
            if T == 1:
                continue
            r = lambda b, k: res[case, T, b][k] / res[case, 1, b][k]
            lines.append("| %s | %d | %.2f, %.2f | %.2f, %.2f | %.1f×, %.1f× |" % (
                case, T, r("ref", "ess_s"), r("cur", "ess_s"), r("ref", "ess_N"), r("cur", "ess_N"),
                r("ref", "ms"), r("cur", "ms")))
text = studytools.made_by(command_line) + "\n\n" + "\n".join(lines) + "\n"
note = ("\nReference: %s; current: %s%s. Both: `%s`, burn-in 300, seeds %s (each cell the mean "
        "over them; the CPU to converged when every seed's run converged, else \"> \" the mean "
        "CPU). Started %s on %d processors, %d runs at once; load average %s at the start, %s at "
        "the end.\n" % (
            ref_bin, cur_bin, (" with `%s`" % opt.options) if opt.options else "",
            " ".join(common), ", ".join(str(x) for x in seeds), started, os.cpu_count() or 1, jobs,
            " ".join(load0), " ".join(load1)))
sys.stdout.write(text + note)
if opt.out:
    studytools.write_report(opt.out, text + note)

#!/usr/bin/env python3
"""Mixing benchmark: how fast two builds of varnow reach a converged posterior, side by side in one
run, on the published data files and the shipped example at several T.

For every data set and T, each build runs 4 chains (the reference as 4 processes with seeds 1 to
4 and its default sweep, the current build as one process with --chains=4 --threads=1 and the
recommended options), each chain with the same burn-in and recording every sweep after it. The
CPU time (user + system) of each process is taken from the kernel. From the files:

  ESS(s) / CPU s, ESS(N) / CPU s  bulk ESS over the 4 chains of the second half of the recorded
                                  sweeps, over the CPU time of those sweeps (all chains);
  time to convergence             the CPU time per chain (burn-in included) of the shortest
                                  recording, on a grid of 40 lengths, whose second half has
                                  R-hat <= 1.01 for s, N and the number of trees over the 4
                                  chains and ESS(s) >= 400; "> X" when the whole run has not.

The statistics are varnow-summary's (bulk ESS and rank-normalised split R-hat as Stan computes
them), read from its --tsv table. Prints a Markdown table and writes it to --out.

Usage: bench/run-mixing.sh [--name=value ...]   (or bench/run-mixing.py --ref-bin=PATH; see --help)
"""
import argparse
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

tools = studytools.Tools("bench/run-mixing.sh")
root = studytools.ROOT


def parse_arguments(argv):
    p = tools.parser(__doc__.split("\n\nUsage:")[0])
    add = p.add_argument
    add("--ref-bin", default="", metavar="PATH",
        help="the reference varnow (default: revision ff971f1 built in a temporary git worktree, by "
             "bench/run-mixing.sh)")
    add("--ref", default="ff971f1", metavar="REV",
        help="the reference revision to build (default ff971f1; bench/run-mixing.sh builds it)")
    add("--ref-desc", default="", metavar="TEXT", help=argparse.SUPPRESS)
    add("--cur-bin", default=os.path.join(root, "build", "varnow"), metavar="PATH",
        help="the current varnow (default build/varnow); varnow-summary and varnow-convert are taken "
             "from beside it")
    add("--data", default=os.path.join(root, "..", "shared", "data"), metavar="DIR",
        help="folder of schiedea_salicaria.phase and simulated_70x32.phase (default ../shared/data); a "
             "data set whose file is missing is skipped")
    add("--T", default="1,3,5", metavar="LIST", help="the values of T (default 1,3,5)")
    add("--cases", default="salicaria,sim70,example", metavar="LIST",
        help="data sets: salicaria, sim70, example (default all three)")
    add("--scale", default="1", metavar="F", help="multiplies every run length (default 1)")
    add("--jobs", default="6", metavar="J", help="processes at once (default 6)")
    add("--options", default="--mix --adapt", metavar="WORDS",
        help="the current build's options (default \"--mix --adapt\")")
    add("--out", default="", metavar="FILE", help="also write the table to FILE")
    add("--keep", default="", metavar="DIR", help="keep the runs' files in DIR")
    return p.parse_args(argv)


args = parse_arguments(sys.argv[1:])
os.chdir(root)  # relative paths are the project's
if not args.ref_bin:
    tools.fail("give the reference varnow with --ref-bin=PATH, or run bench/run-mixing.sh, which builds "
               "revision --ref")
# The command as the user gave it: bench/run-mixing.sh adds --ref-bin (its build of --ref) and
# --ref-desc.
command_line = tools.command_line(sys.argv[1:], drop=("--out=", "--keep=", "--data=", "--jobs=", "--ref-desc=")
                                  + (("--ref-bin=",) if args.ref_desc else ()))
opt = {k.replace("_", "-"): v for k, v in vars(args).items()}
ref_bin = os.path.abspath(args.ref_bin)
ref_desc = args.ref_desc or "binary %s/varnow" % os.path.basename(os.path.dirname(ref_bin))
cur_bin = os.path.abspath(opt["cur-bin"])
summary_bin, convert_bin = tools.beside(cur_bin, ("varnow-summary", "varnow-convert"))
for b in (cur_bin, ref_bin):
    tools.programs(os.path.dirname(b), [os.path.basename(b)])
tmp = tempfile.mkdtemp(prefix="varnow-mixing.")
atexit.register(shutil.rmtree, tmp, True)
work = opt["keep"] or os.path.join(tmp, "runs")
os.makedirs(work, exist_ok=True)
try:
    scale = float(opt["scale"])
except ValueError:
    scale = 0
if not scale > 0:
    tools.fail("--scale must be a positive number (%r given)" % opt["scale"])
jobs = tools.whole(opt["jobs"], "jobs", 1)
Ts = tools.numbers(opt["T"], "T", int)
if not Ts or min(Ts) < 1:
    tools.fail("--T lists depths of at least 1")

# Data sets: the options shared by both builds. The published files are converted first.
cases = {}
for name, phase in (("salicaria", "schiedea_salicaria"), ("sim70", "simulated_70x32")):
    src = os.path.join(opt["data"], phase + ".phase")
    if not os.path.exists(src):
        tools.say("%s not found; %s skipped" % (src, name))
        continue
    tools.run([convert_bin, "--out=" + os.path.join(work, "data"), src])
    cases[name] = ["--d=" + os.path.join(work, "data", phase + ".txt"), "--varf", "--N=gamma(2,100)"]
cases["example"] = [os.path.join(root, "examples", "example.options"),
                    "--d=" + os.path.join(root, "examples", "example.data"),
                    "--freq=" + os.path.join(root, "examples", "example.freq")]
wanted = [c for c in opt["cases"].split(",") if c in cases]

# Run lengths (burn-in, recorded sweeps) per data set and T, for the reference and the current
# build: about a minute of CPU per chain where that suffices to converge, more where it is cheap.
def lengths(case, T, build):
    if build == "ref":
        rec = {"salicaria": {1: 8000, 3: 8000, 5: 6000}, "sim70": {1: 4000, 3: 2000, 5: 800},
               "example": {1: 8000, 3: 6000, 5: 6000}}[case].get(T, 3000)
    else:
        rec = {"salicaria": {1: 8000, 3: 8000, 5: 8000}, "sim70": {1: 4000, 3: 3000, 5: 2400},
               "example": {1: 8000, 3: 6000, 5: 6000}}[case].get(T, 3000)
    return 200, max(400, int(rec * scale))


def run(task):
    _, cpu = tools.run(task[1] + ["--stem=" + task[2]])
    tools.say("%s done (%.0f CPU s)" % (os.path.basename(task[2]), cpu))
    return cpu


tasks = []
for case in wanted:
    for T in Ts:
        for build in ("ref", "cur"):
            burnin, reps = lengths(case, T, build)
            base = cases[case] + ["--T=%d" % T, "--burnin=%d" % burnin, "--reps=%d" % reps]
            tag = "%s_T%d_%s" % (case, T, build)
            if build == "ref":
                for c in range(1, 5):
                    tasks.append((tag, [ref_bin] + base + ["--seed=%d" % c], os.path.join(work, "%s_%d" % (tag, c))))
            else:
                cmd = [cur_bin] + base + shlex.split(opt["options"]) + ["--chains=4", "--threads=1", "--seed=1"]
                # The example's options file sets its own numbers of Gibbs steps and add/remove
                # size; the mixing sweep's are used instead.
                if case == "example" and "--mix" in opt["options"]:
                    cmd += ["--bet=10", "--k=0"]
                tasks.append((tag, cmd, os.path.join(work, tag)))
started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
load0 = open("/proc/loadavg").read().split()[:3] if os.path.exists("/proc/loadavg") else ["?"]
try:
    cpu = {t[2]: c for t, c in zip(tasks, tools.parallel(run, tasks, jobs, what=None))}
except KeyboardInterrupt:
    tools.fail("stopped; no table written")
load1 = open("/proc/loadavg").read().split()[:3] if os.path.exists("/proc/loadavg") else ["?"]


rows = []
for case in wanted:
    for T in Ts:
        res = {}
        for build in ("ref", "cur"):
            burnin, reps = lengths(case, T, build)
            tag = "%s_T%d_%s" % (case, T, build)
            if build == "ref":
                stems = [os.path.join(work, "%s_%d" % (tag, c)) for c in range(1, 5)]
                total = sum(cpu[s] for s in stems)
            else:
                stems = [os.path.join(work, "%s_c%d" % (tag, c)) for c in range(1, 5)]
                total = cpu[os.path.join(work, tag)]
            res[build] = measure(tools, summary_bin, stems, tmp, total, burnin, reps)
        rows.append((case, T, res))


def ratio(a, b):
    return "%.1f×" % (a / b) if b > 0 else "-"


head = ("| data | T | ESS(s) / CPU s ref → cur | × | ESS(N) / CPU s ref → cur | × | CPU s per chain to "
        "convergence ref → cur | ms per sweep ref → cur | mean s ref / cur | mean N ref / cur |")
lines = [head, "|---|---|---|---|---|---|---|---|---|---|"]
for case, T, res in rows:
    a, b = res["ref"], res["cur"]
    lines.append("| %s | %d | %.2f → %.1f | %s | %.2f → %.1f | %s | %s → %s | %.2f → %.2f | %.3f / %.3f | %.0f / %.0f |" % (
        case, T, a["ess_s"], b["ess_s"], ratio(b["ess_s"], a["ess_s"]), a["ess_N"], b["ess_N"],
        ratio(b["ess_N"], a["ess_N"]), ctime(a), ctime(b), a["ms"], b["ms"], a["mean_s"], b["mean_s"],
        a["mean_N"], b["mean_N"]))
text = studytools.made_by(command_line) + "\n\n" + "\n".join(lines) + "\n"
note = ("\nReference: %s, default sweep, 4 processes (seeds 1-4). Current: %s with `%s --chains=4 "
        "--threads=1`. Both: burn-in 200, the options of the data set (`--varf --N=gamma(2,100)` for "
        "the published files, examples/example.options for the example, with `--bet=10 --k=0` for the "
        "current build, the mixing sweep's own numbers). Started %s on %d processors, "
        "%d runs at once; load average %s at the start, %s at the end.\n" % (
            ref_desc, os.path.relpath(cur_bin, root) if cur_bin.startswith(root) else os.path.basename(cur_bin),
            opt["options"], started, os.cpu_count() or 1, jobs, " ".join(load0), " ".join(load1)))
sys.stdout.write(text + note)
if opt["out"]:
    studytools.write_report(opt["out"], text + note)

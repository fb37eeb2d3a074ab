"""What bench/run-mixing.py and bench/deep-T.py measure of one build's four chains: ESS per CPU
second over the second half of the recorded sweeps, and the CPU time to a converged answer, the
shortest recording (on a grid of 40 lengths) whose second half has R-hat <= 1.01 for s, N and the
number of trees and ESS(s) >= 400 over the chains. The statistics are varnow-summary's."""
import os

import studytools

GRID = 40  # recording lengths tried for the time to convergence


def summary(tools, summary_bin, stems, tmp, prefix=None):
    """mean, bulk ESS and R-hat of every parameter over the second half of the chains' files, or
    of their first prefix lines."""
    use = stems
    if prefix is not None:
        use = []
        for st in stems:
            with open(st) as f:
                lines = f.readlines()[:prefix]
            t = os.path.join(tmp, os.path.basename(st) + ".prefix")
            with open(t, "w") as f:
                f.writelines(lines)
            use.append(t)
    table = tools.summary_table(summary_bin, use, ["--burnin-fraction=0.5"])
    num = studytools.number
    return {k: {"mean": num(r["mean"]), "ess": num(r["ess_bulk"]), "rhat": num(r["rhat"])}
            for k, r in table.items()}


def converged(s):
    return all(s[k]["rhat"] <= 1.01 for k in ("s", "N", "trees")) and s["s"]["ess"] >= 400


def measure(tools, summary_bin, stems, tmp, total_cpu, burnin, reps):
    """The row of one build: ESS(s) and ESS(N) per CPU s, CPU s per chain to converged (None when
    the whole run has not), CPU s and ms per sweep per chain, posterior means of s and N."""
    chains = len(stems)
    per_chain = total_cpu / chains
    half = total_cpu * (reps / 2) / (burnin + reps)
    s = summary(tools, summary_bin, stems, tmp)
    conv = None
    for m in sorted(set(max(8, int(reps * j / GRID)) for j in range(1, GRID + 1))):
        if converged(summary(tools, summary_bin, stems, tmp, m)):
            conv = per_chain * (burnin + m) / (burnin + reps)
            break
    return {"ess_s": s["s"]["ess"] / half, "ess_N": s["N"]["ess"] / half, "conv": conv,
            "cpu": per_chain, "mean_s": s["s"]["mean"], "mean_N": s["N"]["mean"],
            "ms": 1000 * per_chain / (burnin + reps)}


def ctime(r):
    return "%.1f" % r["conv"] if r["conv"] is not None else "> %.0f" % r["cpu"]

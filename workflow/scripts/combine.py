# Gathers the varnow-summary tables of all populations into one table (run by the workflow's
# rule combine through Snakemake's script directive).
#
# OUT/populations.tsv: one row per population: its name, the number of individuals n and of loci
# in its genotype file, the chains and draws summarised, then for s and for N the mean, sd,
# median, the 95% interval (2.5% and 97.5% quantiles), the 95% highest-density interval,
# R-hat and the bulk and tail ESS, P(s < 0.01) and P(s < 0.05), and the loci whose null allele
# frequency's 95% HDI excludes 0 (null_loci: their names from the genotype file's "# loci:" line,
# else numbers from 1, separated by commas; "none", or NA without null alleles). The numbers are copied from varnow-summary --tsv unchanged (NA where
# varnow-summary has none, as R-hat of a single chain).
# Then the number of trees (mean and 95% interval), converged (yes or no, from the verdict of
# varnow-summary's convergence rule, the rule varnow's stop rule applies) and short_of (the
# parameters that fell short, separated by "; "), the recorded sweeps per chain and the CPU
# seconds (user and system) of the population's varnow jobs, and T, the generations its chains
# modelled (as their logs list it: with T auto, the T varnow chose).
# With a point mass at 0 in the prior of s (self: "zero(w, PRIOR)"), after P(s < 0.05):
# s_p_zero (P(s = 0 | data)), s_bayes_factor (against s = 0), s_mean_above_0 and the 95% HDI of s
# given s > 0 (s_hdi95_low_above_0, s_hdi95_high_above_0). With one in nullprior, null_loci lists
# the loci that varnow-summary calls nulls (a Bayes factor for a null of at least 10).
# OUT/chains.tsv: one row per chain: population, chain number, seed, stem.

STATS = ["mean", "sd", "median", "q2.5", "q97.5", "hdi95_low", "hdi95_high", "rhat", "ess_bulk",
         "ess_tail"]
PARAMETERS = ["s", "N"]


def genotype_counts(path):
    """Individuals, loci and locus names of a varnow genotype file, read as varnow reads it: '#'
    starts a comment, the number of words of the first line is the number of loci, and the data
    end at the first line without words. The names come from the comment line "# loci: NAME ..."
    after the data (as varnow-convert writes it), when it names every locus; else None."""
    n, loci, names, ended = 0, 0, None, False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            data, _, comment = line.partition("#")
            words = data.split()
            if not ended and words:
                if n == 0:
                    loci = len(words)
                n += 1
                continue
            ended = True
            listed = comment.split()
            if not words and names is None and listed and listed[0] == "loci:":
                names = listed[1:]
    if names is not None and len(names) != loci:
        names = None
    return n, loci, names


def read_summary(path):
    with open(path, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    if not rows:
        raise ValueError(f"{path}: empty summary table")
    header = rows[0]
    table = {}
    for row in rows[1:]:
        if len(row) != len(header):
            raise ValueError(f"{path}: a row has {len(row)} fields where the header has {len(header)}")
        table[row[0]] = dict(zip(header, row))
    for p in PARAMETERS:
        if p not in table:
            raise ValueError(f"{path}: no row for {p}")
        for column in STATS + ["chains", "draws"]:
            if column not in table[p]:
                raise ValueError(f"{path}: no column {column}")
    return table


ZERO = ["p_zero", "bayes_factor", "mean_above_0", "hdi95_low_above_0", "hdi95_high_above_0"]


def has_zero(table):
    """Whether varnow-summary summarised s with a point mass at 0 in its prior."""
    return table["s"].get("p_zero", "NA") not in ("NA", "")


def zero_fields(table):
    return [table["s"].get(column, "NA") for column in ZERO]


def called_nulls(table, loci, names):
    """The loci called nulls under a nullprior with a point mass at 0, or None without one."""
    calls = [table["null%d" % l].get("null_call", "NA") for l in loci]
    if all(c in ("NA", "") for c in calls):
        return None
    found = [names[l - 1] if names and l <= len(names) else str(l) for l, c in zip(loci, calls)
             if c == "1"]
    return ",".join(found) if found else "none"


def null_loci(table, names):
    loci = sorted(int(k[4:]) for k in table if k.startswith("null") and k[4:].isdigit())
    if not loci:
        return "NA"
    called = called_nulls(table, loci, names)
    if called is not None:
        return called
    found = [names[l - 1] if names and l <= len(names) else str(l) for l in loci
             if table["null%d" % l]["hdi95_low"] not in ("NA", "") and
             float(table["null%d" % l]["hdi95_low"]) > 0]
    return ",".join(found) if found else "none"


def read_verdict(path):
    """The one row of varnow-summary --convergence."""
    with open(path, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    if len(rows) != 2 or len(rows[0]) != len(rows[1]):
        raise ValueError(f"{path}: not the header and one row of a convergence verdict")
    return dict(zip(rows[0], rows[1]))


def seconds(text):
    """A time of bash's "times": 1m2.500s, or plain seconds."""
    text = text.strip()
    if text.endswith("s") and "m" in text:
        minutes, rest = text[:-1].split("m", 1)
        return 60 * float(minutes) + float(rest)
    return float(text.rstrip("s"))


def cpu_seconds(paths):
    """The CPU seconds of jobs from the output of bash's "times" each wrote after varnow: the
    second line, user and system time of the shell's children."""
    total = 0.0
    for path in paths:
        with open(path, encoding="utf-8") as f:
            lines = [line.split() for line in f if line.strip()]
        if len(lines) < 2 or len(lines[1]) != 2:
            raise ValueError(f"{path}: not the output of bash's times")
        total += seconds(lines[1][0]) + seconds(lines[1][1])
    return "%.1f" % total


def logged_seed(stem):
    """The seed a chain's log lists."""
    with open(stem + ".log", encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("seed = "):
                return line[len("seed = "):].split()[0]
    return "NA"


def logged_T(stem):
    """The T a chain's log lists (with T auto, the T the run chose); NA without a log."""
    try:
        with open(stem + ".log", encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("T = "):
                    return line[len("T = "):].split()[0]
    except OSError:
        pass
    return "NA"


def clean(field):
    # a population name with a tab or line end would break the table
    return field.replace("\t", " ").replace("\n", " ").replace("\r", " ")


def main(populations, data_files, summary_files, verdict_files, cpu_files, chains, table_path,
         chains_path):
    header = ["population", "n", "loci", "chains", "draws"]
    for p in PARAMETERS:
        header += [f"{p}_{stat}" for stat in STATS]
    tables = [read_summary(summary) for summary in summary_files]
    zero = any(has_zero(table) for table in tables)
    header += ["s_p_below_0.01", "s_p_below_0.05"]
    if zero:
        header += ["s_" + column for column in ZERO]
    header += ["null_loci", "trees_mean", "trees_q2.5", "trees_q97.5", "converged", "short_of",
               "sweeps", "cpu_seconds", "T"]
    lines = ["\t".join(header)]
    stems = {}  # each population's first chain
    for population, chain, _, stem in chains:
        stems.setdefault(population, stem)
    for name, data, table, verdict, cpu in zip(populations, data_files, tables, verdict_files,
                                               cpu_files):
        n, loci, names = genotype_counts(data)
        judged = read_verdict(verdict)
        row = [clean(name), str(n), str(loci), table["s"]["chains"], table["s"]["draws"]]
        for p in PARAMETERS:
            row += [table[p][stat] for stat in STATS]
        trees = table.get("trees", {})
        row += [table["s"].get("p_below_0.01", "NA"), table["s"].get("p_below_0.05", "NA")]
        if zero:
            row += zero_fields(table)
        row += [null_loci(table, names), trees.get("mean", "NA"), trees.get("q2.5", "NA"),
                trees.get("q97.5", "NA"), judged["converged"], clean(judged["short_of"]),
                judged["sweeps_per_chain"], cpu_seconds(cpu), logged_T(stems[name])]
        lines.append("\t".join(row))
    with open(table_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    with open(chains_path, "w", encoding="utf-8") as f:
        f.write("population\tchain\tseed\tstem\n")
        for population, chain, seed, stem in chains:
            if seed is None:
                seed = logged_seed(stem)
            f.write(f"{clean(population)}\t{chain}\t{seed}\t{clean(stem)}\n")


main(list(snakemake.params.populations), list(snakemake.input.data),
     list(snakemake.input.summaries), list(snakemake.input.verdicts),
     list(snakemake.params.cpu_files), list(snakemake.params.chains), snakemake.output.table,
     snakemake.output.chains)

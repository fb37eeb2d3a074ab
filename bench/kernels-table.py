#!/usr/bin/env python3
"""The kernel microbenchmarks (bench_kernels --benchmark_out_format=json) as a Markdown table of
the medians, with the speed-up of each placement-weight kernel over its straightforward twin.

Usage: bench/kernels-table.py KERNELS.json     (bench/run-bench.sh calls it)
"""
import argparse
import json
import sys

SKIP = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
        "threads", "aggregate_name", "aggregate_unit", "iterations", "real_time", "cpu_time",
        "time_unit", "repetition_index"}


def main(argv):
    p = argparse.ArgumentParser(prog="bench/kernels-table.py", description=__doc__.split("\n\nUsage:")[0],
                                allow_abbrev=False, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("json", metavar="KERNELS.json", help="the output of bench_kernels --benchmark_out=...")
    args = p.parse_args(argv)
    try:
        with open(args.json) as f:
            runs = [b for b in json.load(f)["benchmarks"] if b.get("aggregate_name") == "median"]
    except (OSError, ValueError, KeyError) as e:
        sys.exit("bench/kernels-table.py: cannot read %s: %s" % (args.json, e))
    print("| benchmark | time | counters |")
    print("|---|---:|---|")
    times = {}
    for b in runs:
        name = b["run_name"]
        times[name] = b["real_time"]
        counters = ", ".join("%s %.4g" % (k, v) for k, v in b.items() if k not in SKIP)
        print("| %s | %.4g %s | %s |" % (name, b["real_time"], b["time_unit"], counters))
    for name in sorted(times):
        if name.startswith("BM_calculateP_direct/"):
            fast = name.replace("_direct/", "/")
            if fast in times:
                print("\ncalculateP_direct / calculateP on %s: %.2f×" % (name.split("/", 1)[1],
                                                                         times[name] / times[fast]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Biallelic genotype data of many loci for the cost benchmarks.

A partially selfing population of --popsize diploid individuals is followed forward for
--generations generations from founders in Hardy-Weinberg proportions (each locus's frequency
drawn uniformly from [0.05, 0.95]); each offspring is selfed with probability --s, otherwise the
child of two distinct random parents; loci are unlinked. The last generation is sampled without
replacement (--n individuals), and only the loci polymorphic in the sample are kept, the first
--loci of them. Writes OUT.data (letters A/B, one line per individual) and OUT.freq (the sample's
allele frequencies, by position), the forms varnow reads.

A haplotype is one Python integer, bit l the allele at locus l, so a gamete is two masks.

Usage: bench/snpdata.py --n=100 --loci=1000 --s=0.5 --popsize=200 --seed=1 --out=PATH
"""
import argparse
import random
import sys


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--n", type=int, default=100)
    ap.add_argument("--loci", type=int, default=1000)
    ap.add_argument("--s", type=float, default=0.5)
    ap.add_argument("--popsize", type=int, default=200)
    ap.add_argument("--generations", type=int, default=20)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    if a.n < 2 or a.n > a.popsize or a.loci < 1 or not 0 <= a.s <= 1 or a.generations < 0:
        sys.exit("error: need 2 <= n <= popsize, loci >= 1, 0 <= s <= 1, generations >= 0")
    rnd = random.Random(a.seed)
    # Drawn loci: more than asked for, as some become monomorphic in the sample.
    drawn = a.loci + a.loci // 4 + 20
    freq = [rnd.uniform(0.05, 0.95) for _ in range(drawn)]

    def founderhaplotype():
        h = 0
        for l, q in enumerate(freq):
            if rnd.random() < q:
                h |= 1 << l
        return h

    full = (1 << drawn) - 1
    pop = [(founderhaplotype(), founderhaplotype()) for _ in range(a.popsize)]

    def gamete(parent):
        m = rnd.getrandbits(drawn)
        return (parent[0] & m) | (parent[1] & (full ^ m))

    for _ in range(a.generations):
        nxt = []
        for _ in range(a.popsize):
            if rnd.random() < a.s:
                p = pop[rnd.randrange(a.popsize)]
                nxt.append((gamete(p), gamete(p)))
            else:
                i, j = rnd.sample(range(a.popsize), 2)
                nxt.append((gamete(pop[i]), gamete(pop[j])))
        pop = nxt
    sample = rnd.sample(pop, a.n)

    kept = []
    for l in range(drawn):
        ones = sum(((h0 >> l) & 1) + ((h1 >> l) & 1) for h0, h1 in sample)
        if 0 < ones < 2 * a.n:
            kept.append((l, ones))
        if len(kept) == a.loci:
            break
    if len(kept) < a.loci:
        sys.exit("error: only %d polymorphic loci; ask for fewer or a larger population" % len(kept))
    letter = "AB"
    with open(a.out + ".data", "w") as f:
        for h0, h1 in sample:
            f.write(" ".join(letter[(h0 >> l) & 1] + "/" + letter[(h1 >> l) & 1] for l, _ in kept))
            f.write("\n")
    with open(a.out + ".freq", "w") as f:
        for _, ones in kept:
            qb = ones / (2 * a.n)
            f.write("%.17g %.17g\n" % (1 - qb, qb))


if __name__ == "__main__":
    main()

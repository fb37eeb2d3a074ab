/*
 * Runs a population forward one generation at a time and turns its end state into sample data and
 * ancestry. simulate_forward checks the model, draws the founders, then alternates reproduce and
 * mutate on two swapped buffers, keeping the parents of the latest generations, and finally draws
 * the sample. traced_genealogy, sample_data and write_forward_truth read the finished run and draw
 * nothing. The random steps share one generator, so adding, dropping or reordering a draw shifts
 * those that follow it.
 */
#include "sim/forward.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace varnow::sim {

namespace {

// Single random bits, sixteen from each uniform integer 0 ... 65535, lowest first.
class BitSource {
 public:
  explicit BitSource(rng& r) : r_(r) {}
  int next() {
    // A word is fetched only when a bit is asked for and none is left, so creating the source
    // draws nothing. The word 6 (binary 110) gives 0, 1, 1 and then thirteen zeros.
    if (left_ == 0) {
      word_ = r_.rint(65536);
      left_ = 16;
    }
    const int bit = static_cast<int>(word_ & 1u);
    word_ >>= 1;
    --left_;
    return bit;
  }

 private:
  rng& r_;
  unsigned long word_ = 0;
  int left_ = 0;
};

void check_model(const ForwardModel& m, int n, const Frequencies& start) {
  // The negated form also refuses a NaN rate, for which both comparisons are false.
  if (!(m.s >= 0 && m.s <= 1)) throw std::invalid_argument("the selfing rate must lie in 0 ... 1");
  if (!(m.u >= 0 && m.u <= 1)) throw std::invalid_argument("the mutation rate must lie in 0 ... 1");
  if (m.N < 1 || m.G < 1) throw std::invalid_argument("N and G must be at least 1");
  if (n < 1 || n > m.N) throw std::invalid_argument("the sample size must lie in 1 ... N");
  if (start.empty()) throw std::invalid_argument("no loci");
  for (const std::vector<double>& locus : start) {
    if (locus.empty() || static_cast<int>(locus.size()) > kMaxAlleles) {
      throw std::invalid_argument("every locus needs 1 ... 26 alleles");
    }
  }
  // Starting from 2LL keeps the product in 64 bits. 1,000,000 individuals at 100 loci give
  // 200,000,000 genes, which is just allowed; one more locus is refused before any generation is
  // allocated.
  const long long genes = 2LL * m.N * static_cast<long long>(start.size());
  if (genes > kMaxForwardGenes) {
    std::ostringstream msg;
    msg << "a population of " << m.N << " individuals at " << start.size()
        << " loci holds too many genes to simulate (2 N loci must be at most " << kMaxForwardGenes
        << ")";
    throw std::domain_error(msg.str());
  }
}

Generation founders(int N, const Frequencies& start, rng& r) {
  Generation g;
  g.loci = static_cast<int>(start.size());
  g.genes.resize(2 * static_cast<std::size_t>(N) * start.size());
  std::size_t k = 0;
  for (int i = 0; i < N; ++i) {
    for (const std::vector<double>& locus : start) {
      g.genes[k++] = static_cast<gtype>(draw_allele(locus, r));
      g.genes[k++] = static_cast<gtype>(draw_allele(locus, r));
    }
  }
  // The length of selfings is what individuals() reports, and the zeros are where reproduce starts
  // counting.
  g.selfings.assign(static_cast<std::size_t>(N), 0);
  return g;
}

// Step 2a: child from the generation above, reusing child's storage.
void reproduce(const Generation& above, double s, Generation& child, BitSource& bits, rng& r) {
  // above and child must be different objects, because child is overwritten while above is still
  // being read. Each field of child is set again here, since after a swap it still holds an older
  // generation.
  const int N = above.individuals();
  const std::size_t loci = static_cast<std::size_t>(above.loci);
  child.loci = above.loci;
  child.genes.resize(above.genes.size());
  child.selfings.resize(static_cast<std::size_t>(N));
  Parents& p = child.parents;
  p.first.resize(static_cast<std::size_t>(N));
  p.second.resize(static_cast<std::size_t>(N));
  p.outcrossed.resize(static_cast<std::size_t>(N));
  const unsigned long un = static_cast<unsigned long>(N);
  for (int i = 0; i < N; ++i) {
    const bool outcrossed = !(r() < s);
    const int first = static_cast<int>(r.rint(un));
    const int second = outcrossed ? static_cast<int>(r.rint(un)) : first;
    p.first[i] = first;
    p.second[i] = second;
    p.outcrossed[i] = outcrossed ? 1 : 0;
    // A parent with a count of 2 gives 3 to a selfed child, while an outcrossed child starts again
    // at 0.
    child.selfings[i] = outcrossed ? 0 : above.selfings[first] + 1;
    const gtype* a = &above.genes[2 * loci * static_cast<std::size_t>(first)];
    const gtype* b = &above.genes[2 * loci * static_cast<std::size_t>(second)];
    gtype* c = &child.genes[2 * loci * static_cast<std::size_t>(i)];
    for (std::size_t l = 0; l < loci; ++l) {
      // Two statements, so that the bit for copy 0 is taken before the bit for copy 1. In a selfed
      // child a and b point to the same parent, yet each copy takes its own bit, so both may
      // receive the same gene.
      c[2 * l] = a[2 * l + bits.next()];
      c[2 * l + 1] = b[2 * l + bits.next()];
    }
  }
}

}  // namespace

genotype Generation::individual(int i) const {
  genotype g(loci);
  const std::size_t from = 2 * static_cast<std::size_t>(loci) * static_cast<std::size_t>(i);
  std::copy(genes.begin() + static_cast<std::ptrdiff_t>(from),
            genes.begin() + static_cast<std::ptrdiff_t>(from + 2 * static_cast<std::size_t>(loci)),
            g.codes.begin());
  return g;
}

void mutate(std::vector<gtype>& genes, const std::vector<int>& alleles, double u, rng& r) {
  if (!(u > 0) || genes.empty()) return;
  const std::size_t loci = alleles.size();
  const double total = static_cast<double>(genes.size());
  // P(gap >= k) = (1 - u)^k: gap = floor(log v / log(1 - u)) with v uniform on (0, 1]; every gene
  // mutates when u = 1.
  const double logkeep = std::log1p(-u);
  double at = -1;  // the last gene that mutated
  for (;;) {
    const double v = 1.0 - r();
    const double gap = u >= 1 ? 0 : std::floor(std::log(v) / logkeep);
    at += gap + 1;
    // Compared as doubles before the cast, since a small u can give a gap too large for an index.
    if (!(at < total)) return;
    const std::size_t k = static_cast<std::size_t>(at);
    // Dividing by 2 drops the copy and the remainder drops the individual: with 8 loci, gene 35
    // gives 17 % 8, locus 1.
    const int K = alleles[(k / 2) % loci];
    if (K < 2) continue;
    const int other = static_cast<int>(r.rint(static_cast<unsigned long>(K - 1)));
    // Draws from the current allele upward move up by one, so a mutation always changes the gene:
    // with K = 4 and allele 1, the draws 0, 1, 2 become 0, 2, 3.
    genes[k] = static_cast<gtype>(other < genes[k] ? other : other + 1);
  }
}

std::vector<int> draw_without_replacement(int n, int N, rng& r) {
  std::vector<int> all(static_cast<std::size_t>(N));
  std::iota(all.begin(), all.end(), 0);
  for (int i = 0; i < n; ++i) {
    // Positions below i hold the individuals already taken, so j starts at i. This needs n <= N,
    // which check_model ensures for simulate_forward.
    const int j = i + static_cast<int>(r.rint(static_cast<unsigned long>(N - i)));
    std::swap(all[i], all[j]);
  }
  all.resize(static_cast<std::size_t>(n));
  return all;
}

ForwardRun simulate_forward(const ForwardModel& m, int n, const Frequencies& start, rng& r,
                            const GenerationObserver& watch) {
  check_model(m, n, start);
  ForwardRun run;
  for (const std::vector<double>& locus : start)
    run.alleles.push_back(static_cast<int>(locus.size()));
  const int depth = std::min(m.G, kMaxT);
  Generation above = founders(m.N, start, r);
  if (watch) watch(0, above);
  Generation child;
  BitSource bits(r);
  for (int g = 1; g <= m.G; ++g) {
    reproduce(above, m.s, child, bits, r);
    mutate(child.genes, run.alleles, m.u, r);
    if (watch) watch(g, child);
    // With G = 100 and a depth of 16, this keeps the parents of generations 85 to 100. They are
    // copied before the swap, after which child holds the older generation.
    if (g > m.G - depth) run.recent.push_back(child.parents);
    std::swap(above, child);
  }
  std::reverse(run.recent.begin(), run.recent.end());
  run.last = std::move(above);
  run.sample = draw_without_replacement(n, m.N, r);
  return run;
}

Genealogy traced_genealogy(const ForwardRun& run, int T) {
  if (T < 1 || T > static_cast<int>(run.recent.size())) {
    throw std::invalid_argument("the depth must lie in 1 ... min(G, 16)");
  }
  Genealogy g;
  g.parent.resize(static_cast<std::size_t>(T));
  g.outcrossed.resize(static_cast<std::size_t>(T));
  std::vector<int> here = run.sample;  // the individuals of the nodes at time t
  // index[i] is the node number of individual i in the layer above, or -1 until it is met. Only
  // the entries used are reset after each layer, which spares a pass over the whole population.
  std::vector<int> index(static_cast<std::size_t>(run.last.individuals()), -1);
  for (int t = 0; t < T; ++t) {
    const Parents& p = run.recent[t];
    std::vector<int> above;
    for (int who : here) {
      // If nodes 0, 1, 2 have first parents 7, 3, 7, their parent nodes are 0, 1, 0 and the next
      // layer is 7, 3: the lineages of siblings merge.
      const int parent = p.first[who];
      if (index[parent] < 0) {
        index[parent] = static_cast<int>(above.size());
        above.push_back(parent);
      }
      g.parent[t].push_back(index[parent]);
      g.outcrossed[t].push_back(p.outcrossed[who]);
    }
    for (int who : above)
      index[who] = -1;
    here = std::move(above);
  }
  g.roots = static_cast<int>(here.size());
  return g;
}

SampleData sample_data(const ForwardRun& run) {
  const Generation& pop = run.last;
  const std::size_t loci = run.alleles.size();
  SampleData d;
  d.frequencies.resize(loci);
  // newcode[l][a]: the new code of allele a at locus l, -1 when the sample does not hold it.
  std::vector<std::vector<int>> newcode(loci);
  for (std::size_t l = 0; l < loci; ++l) {
    const std::size_t K = static_cast<std::size_t>(run.alleles[l]);
    std::vector<long long> count(K, 0);
    std::vector<char> seen(K, 0);
    for (int i = 0; i < pop.individuals(); ++i) {
      for (int c = 0; c < 2; ++c)
        ++count[static_cast<std::size_t>(pop.genes[2 * (i * loci + l) + c])];
    }
    for (int i : run.sample) {
      for (int c = 0; c < 2; ++c)
        seen[static_cast<std::size_t>(pop.genes[2 * (i * loci + l) + c])] = 1;
    }
    const double genes = 2.0 * pop.individuals();
    long long unseen = 0;
    newcode[l].assign(K, -1);
    // Rising a keeps the population's allele order. Counts 10, 6, 4 among 20 genes, with allele 1
    // unseen, give the new codes 0, -1, 1 and the frequencies 0.5, 0.2 and then 0.3 for the unseen
    // allele.
    for (std::size_t a = 0; a < K; ++a) {
      if (seen[a]) {
        newcode[l][a] = static_cast<int>(d.frequencies[l].size());
        d.frequencies[l].push_back(static_cast<double>(count[a]) / genes);
      } else {
        unseen += count[a];
      }
    }
    if (unseen > 0) d.frequencies[l].push_back(static_cast<double>(unseen) / genes);
  }
  for (int i : run.sample) {
    genotype g = pop.individual(i);
    for (std::size_t l = 0; l < loci; ++l) {
      for (int c = 0; c < 2; ++c) {
        gtype& a = g.codes[2 * l + static_cast<std::size_t>(c)];
        // The -1 entries are not met here, because seen was filled from these same individuals.
        // Only the copy g is recoded; the population keeps its codes.
        a = static_cast<gtype>(newcode[l][static_cast<std::size_t>(a)]);
      }
    }
    d.genotypes.push_back(std::move(g));
  }
  return d;
}

void write_forward_truth(std::ostream& o, const ForwardHeader& h, const ForwardRun& run) {
  const int depth = static_cast<int>(run.recent.size());
  o << "model forward\n"
    << "s " << shortest(h.model.s) << '\n'
    << "N " << h.model.N << '\n'
    << "G " << h.model.G << '\n'
    << "n " << run.sample.size() << '\n'
    << "loci " << run.alleles.size() << '\n'
    << "u " << shortest(h.model.u) << '\n'
    << "seed " << h.seed << '\n'
    << "start " << h.start << '\n'
    << "selfings";
  for (int i : run.sample)
    o << ' ' << run.last.selfings[i];
  // The partitions are kept for all depths because the lines of counts come before the partitions
  // in the output. Taking the largest number of each needs a sample that is not empty, which
  // check_model ensures.
  std::vector<std::vector<int>> trees, groups;
  for (int T = 1; T <= depth; ++T) {
    const Genealogy g = traced_genealogy(run, T);
    trees.push_back(tree_partition(g));
    groups.push_back(mroa_partition(g));
  }
  o << "\nT";
  for (int T = 1; T <= depth; ++T)
    o << ' ' << T;
  // Both partitions number their groups 1, 2, ... by first appearance, so the largest number is
  // the number of groups.
  o << "\ntrees";
  for (const std::vector<int>& p : trees)
    o << ' ' << *std::max_element(p.begin(), p.end());
  o << "\ngroups";
  for (const std::vector<int>& p : groups)
    o << ' ' << *std::max_element(p.begin(), p.end());
  o << '\n';
  for (int T = 1; T <= depth; ++T) {
    o << "partition " << T << ' ';
    for (int x : trees[T - 1])
      o << x << ' ';
    o << "\nMROA " << T << ' ';
    for (int x : groups[T - 1])
      o << x << ' ';
    o << '\n';
  }
}

}  // namespace varnow::sim

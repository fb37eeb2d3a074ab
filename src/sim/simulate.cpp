/*
 * Draws a genealogy backwards from the sample, gives the nodes at its top genotypes and passes
 * alleles down again, then masks genotypes and writes the results as text. simulate ties the
 * drawing steps together, and the genealogy it keeps is walked again by the two partition
 * functions for the truth output. One generator goes by reference through the drawing functions,
 * so adding, dropping or reordering a single draw changes everything drawn after it for the same
 * seed. A null allele is an ordinary last entry of the frequencies until observed hides it.
 */
#include "sim/simulate.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "data/popFreq.h"
#include "sim/simsettings.h"

namespace varnow::sim {

Frequencies dirichlet_frequencies(int loci, int alleles, rng& r) {
  Frequencies q(static_cast<std::size_t>(loci));
  for (std::vector<double>& locus : q) {
    locus.resize(static_cast<std::size_t>(alleles));
    double total = 0;
    for (double& x : locus) {
      x = r.rgamma(1.0, 1.0);
      total += x;
    }
    // Dividing has to wait until the whole locus is drawn, since total is complete only then:
    // draws 0.5 and 1.5 become 0.25 and 0.75.
    for (double& x : locus)
      x /= total;
  }
  return q;
}

Frequencies read_frequencies(std::istream& in) {
  const popFreq pf(in);
  if (pf.nloci() == 0) throw std::domain_error("no locus line with frequencies");
  // Both limits are checked before the locus in question is copied, and the allele limit keeps
  // each code within the letters that write_genotypes can print.
  if (pf.nloci() > kMaxLoci) {
    std::ostringstream msg;
    msg << pf.nloci() << " loci, but at most " << kMaxLoci << " can be simulated";
    throw std::domain_error(msg.str());
  }
  Frequencies q;
  for (int l = 0; l < pf.nloci(); ++l) {
    if (pf.alleles(l) > kMaxAlleles) {
      std::ostringstream msg;
      msg << "locus " << l + 1 << " has " << pf.alleles(l) << " alleles, but alleles are letters A"
          << " to Z (at most " << kMaxAlleles << ")";
      throw std::domain_error(msg.str());
    }
    q.push_back(pf[l]);
  }
  return q;
}

int draw_allele(const std::vector<double>& q, rng& r) {
  double total = 0;
  for (double x : q)
    total += x;
  // Strictly above the target, so that an allele of frequency zero is never chosen even when
  // the uniform is exactly 0.
  const double target = r() * total;
  // With q = {0, 0.5, 0.5} and a uniform of 0 the target is 0: allele 0 leaves running at 0 and is
  // passed over, and allele 1 raises it to 0.5 and is returned.
  double running = 0;
  int last_positive = 0;
  for (std::size_t a = 0; a < q.size(); ++a) {
    running += q[a];
    if (q[a] > 0) {
      last_positive = static_cast<int>(a);
      if (running > target) return last_positive;
    }
  }
  return last_positive;  // only reached through rounding of the running total
}

Genealogy draw_genealogy(double s, int N, int T, int n, rng& r) {
  Genealogy g;
  g.parent.resize(static_cast<std::size_t>(T));
  g.outcrossed.resize(static_cast<std::size_t>(T));
  int k = n;  // k_t: lineages at time t
  for (int t = 0; t < T; ++t) {
    // The map is rebuilt for each generation, because labels are only comparable among parents of
    // the same time.
    std::map<unsigned long, int> index;  // label among the N individuals -> index at time t+1
    g.parent[t].resize(static_cast<std::size_t>(k));
    g.outcrossed[t].resize(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) {
      g.outcrossed[t][i] = r() < s ? 0 : 1;
      const unsigned long label = r.rint(static_cast<unsigned long>(N));
      // The size is read before the insertion, so a new label gets the next free index, while a
      // known label leaves the map unchanged and yields its old index. Labels 7, 3, 7 give parents
      // 0, 1, 0 and k = 2 for the next round; this merging is how lineages coalesce.
      const auto found = index.emplace(label, static_cast<int>(index.size())).first;
      g.parent[t][i] = found->second;
    }
    k = static_cast<int>(index.size());
  }
  g.roots = k;
  return g;
}

Founder draw_founder(double s, const Frequencies& q, rng& r) {
  Founder f;
  // P(t >= j) = s^j: t = floor(log v / log s) with v uniform on (0, 1].
  const double v = 1.0 - r();
  // The uniform above is drawn even when s is 0 or 1, so the number of draws before the loci does
  // not depend on s. The two ends are handled apart because log s is minus infinity at 0 and a
  // zero divisor at 1. For s = 0.5 and v = 0.2 the quotient is about 2.32, so t = 2 and ibd =
  // 0.75.
  if (s <= 0) {
    f.selfings = 0;
  } else if (s >= 1) {
    // Infinity carries through the formula below: exp2 of minus infinity is 0, so ibd becomes
    // exactly 1.
    f.selfings = std::numeric_limits<double>::infinity();
  } else {
    f.selfings = std::floor(std::log(v) / std::log(s));
  }
  const double ibd = 1.0 - std::exp2(-f.selfings);  // P(a locus is identical by descent)
  f.g = genotype(static_cast<int>(q.size()));
  for (std::size_t l = 0; l < q.size(); ++l) {
    const int locus = static_cast<int>(l);
    if (r() < ibd) {
      const gtype a = static_cast<gtype>(draw_allele(q[l], r));
      f.g(locus, 0) = a;
      f.g(locus, 1) = a;
    } else {
      // Two separate statements fix the order of the draws, copy 0 before copy 1.
      f.g(locus, 0) = static_cast<gtype>(draw_allele(q[l], r));
      f.g(locus, 1) = static_cast<gtype>(draw_allele(q[l], r));
    }
  }
  return f;
}

genotype draw_child(const genotype& parent, bool outcrossed, const Frequencies& q, rng& r) {
  const int loci = static_cast<int>(parent.nloci());
  genotype child(loci);
  for (int l = 0; l < loci; ++l) {
    child(l, 0) = parent(l, static_cast<int>(r.rint(2)));
    // Only the chosen branch is evaluated, so copy 1 costs either one allele draw or one integer
    // draw. A selfed child may pick the same parental copy twice, which makes the locus
    // homozygous.
    child(l, 1) = outcrossed ? static_cast<gtype>(draw_allele(q[l], r))
                             : parent(l, static_cast<int>(r.rint(2)));
  }
  return child;
}

namespace {

// Numbers the keys in order of first appearance, from 1.
template <class Key>
std::vector<int> number_by_first_appearance(const std::vector<Key>& keys) {
  std::map<Key, int> number;
  std::vector<int> result;
  result.reserve(keys.size());
  for (const Key& k : keys) {
    // Here too the size is taken before the insertion, so keys 4, 2, 4 become 1, 2, 1.
    const auto found = number.emplace(k, static_cast<int>(number.size()) + 1).first;
    result.push_back(found->second);
  }
  return result;
}

}  // namespace

std::vector<int> tree_partition(const Genealogy& g) {
  std::vector<int> root(static_cast<std::size_t>(g.nodes(0)));
  for (std::size_t j = 0; j < root.size(); ++j) {
    int i = static_cast<int>(j);
    // After T steps i is an index among the roots, so two individuals get equal values exactly
    // when their lineages have merged by time T.
    for (int t = 0; t < g.T(); ++t)
      i = g.parent[t][i];
    root[j] = i;
  }
  return number_by_first_appearance(root);
}

std::vector<int> mroa_partition(const Genealogy& g) {
  std::vector<std::pair<int, int>> mroa(static_cast<std::size_t>(g.nodes(0)));  // (time, index)
  for (std::size_t j = 0; j < mroa.size(); ++j) {
    int t = 0;
    int i = static_cast<int>(j);
    // The time test must come first, since outcrossed has no entry at time T. A lineage selfed all
    // the way up therefore stops at (T, root index).
    while (t < g.T() && !g.outcrossed[t][i]) {
      i = g.parent[t][i];
      ++t;
    }
    // The time belongs in the key because indices restart at 0 in each generation: node 0 at time
    // 1 and node 0 at time 2 are different ancestors.
    mroa[j] = std::make_pair(t, i);
  }
  return number_by_first_appearance(mroa);
}

Simulation simulate(double s, int N, int T, int n, const Frequencies& q, rng& r) {
  Simulation sim;
  sim.genealogy = draw_genealogy(s, N, T, n, r);
  const Genealogy& g = sim.genealogy;
  sim.founders.reserve(static_cast<std::size_t>(g.roots));
  std::vector<genotype> above;  // genotypes of the nodes at time t + 1
  for (int i = 0; i < g.roots; ++i) {
    sim.founders.push_back(draw_founder(s, q, r));
    above.push_back(sim.founders.back().g);
  }
  // Each pass needs only the genotypes one generation up, so just two levels are held at once.
  // After the pass for t = 0, above holds the sample in data order; with T = 0 the loop is skipped
  // and the founders themselves are the sample.
  for (int t = T - 1; t >= 0; --t) {
    std::vector<genotype> here;
    here.reserve(static_cast<std::size_t>(g.nodes(t)));
    for (int i = 0; i < g.nodes(t); ++i)
      here.push_back(draw_child(above[g.parent[t][i]], g.outcrossed[t][i] != 0, q, r));
    above = std::move(here);
  }
  sim.sample = std::move(above);
  return sim;
}

Frequencies with_nulls(const Frequencies& q, const std::vector<double>& beta) {
  Frequencies x(q);
  for (std::size_t l = 0; l < x.size(); ++l) {
    // Scaling comes before the null is appended, or the null would be scaled as well. Frequencies
    // 0.6 and 0.4 with beta 0.1 become 0.54, 0.36 and 0.1, which still sum to one.
    for (double& f : x[l])
      f *= 1 - beta[l];
    x[l].push_back(beta[l]);
  }
  return x;
}

std::vector<genotype> observed(const std::vector<genotype>& truth, const Frequencies& withnulls,
                               const std::vector<double>& missing, rng& r) {
  std::vector<genotype> seen(truth);
  for (genotype& g : seen) {
    for (int l = 0; l < static_cast<int>(g.nloci()); ++l) {
      const int null = static_cast<int>(withnulls[l].size()) - 1;
      // Both flags are taken before either copy is overwritten. With seven entries at the locus
      // the null is code 6, so 6/2 reads as 2/2 and 6/6 as missing.
      const bool n0 = g(l, 0) == null, n1 = g(l, 1) == null;
      if (n0 && n1) {
        g(l, 0) = g(l, 1) = -1;
      } else if (n0) {
        g(l, 0) = g(l, 1);
      } else if (n1) {
        g(l, 1) = g(l, 0);
      }
    }
  }
  if (missing.empty()) return seen;
  for (genotype& g : seen) {
    for (int l = 0; l < static_cast<int>(g.nloci()); ++l) {
      // A uniform is spent even on a locus already missing through nulls, so the number of draws
      // depends only on the sample size and the loci.
      if (r() < missing[l]) g(l, 0) = g(l, 1) = -1;
    }
  }
  return seen;
}

void write_genotypes(std::ostream& o, const std::vector<genotype>& sample) {
  auto letter = [](gtype a) { return a < 0 ? '?' : static_cast<char>('A' + a); };
  for (const genotype& g : sample) {
    for (int l = 0; l < static_cast<int>(g.nloci()); ++l) {
      if (l > 0) o << ' ';
      o << letter(g(l, 0)) << '/' << letter(g(l, 1));
    }
    o << '\n';
  }
}

std::string shortest(double x) {
  for (int digits = 1; digits <= std::numeric_limits<double>::max_digits10; ++digits) {
    std::ostringstream os;
    os.precision(digits);
    os << x;
    // The text is parsed back and compared exactly: 0.25 fails with one digit and is returned with
    // two. A finite value passes by 17 digits at the latest, so the code after the loop serves
    // NaN, which never equals itself.
    if (std::strtod(os.str().c_str(), nullptr) == x) return os.str();
  }
  std::ostringstream os;
  os.precision(std::numeric_limits<double>::max_digits10);
  os << x;
  return os.str();
}

void write_frequencies(std::ostream& o, const Frequencies& q) {
  for (const std::vector<double>& locus : q) {
    for (std::size_t a = 0; a < locus.size(); ++a) {
      if (a > 0) o << ' ';
      o << shortest(locus[a]);
    }
    o << '\n';
  }
}

void write_truth(std::ostream& o, const TruthHeader& h, const Simulation& sim,
                 const std::vector<double>& nulls, const std::vector<double>& missing) {
  const Genealogy& g = sim.genealogy;
  // An empty sample has no first genotype to ask, so it is reported as 0 loci.
  const std::size_t loci = sim.sample.empty() ? 0 : sim.sample[0].nloci();
  o << "s " << shortest(h.s) << '\n'
    << "N " << h.N << '\n'
    << "T " << h.T << '\n'
    << "n " << g.nodes(0) << '\n'
    << "loci " << loci << '\n'
    << "seed " << h.seed << '\n'
    << "frequencies " << h.frequencies << '\n'
    << "lineages";
  for (int t = 0; t <= g.T(); ++t)
    o << ' ' << g.nodes(t);
  o << '\n' << "trees " << g.roots << '\n' << "partition ";
  for (int x : tree_partition(g))
    o << x << ' ';
  o << '\n' << "MROA ";
  for (int x : mroa_partition(g))
    o << x << ' ';
  o << '\n';
  // The pairs hold pointers, so neither vector is copied, and an empty one writes no line at all.
  for (const auto& line : {std::make_pair("nulls", &nulls), std::make_pair("missing", &missing)}) {
    if (line.second->empty()) continue;
    o << line.first;
    for (double v : *line.second)
      o << ' ' << shortest(v);
    o << '\n';
  }
}

}  // namespace varnow::sim

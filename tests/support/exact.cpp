/*
 * Computes reference answers by brute force for very small samples, so that a sampler's output can
 * be tested against them. The recursion in `place` lists the possible forests by inserting and
 * removing samples in one working forest. The `posterior` constructor rebuilds the listed forests,
 * integrates over allele frequencies and selfing rate, and weights the results by population size
 * into one normalised table. The lookup methods turn a sampled state into indices of that table,
 * and `marginal` sums it into coarser cells. The functions at the end draw by rejection and give
 * p-values for comparing counts with probabilities.
 */
#include "support/exact.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

#include "forest/availableMap.h"
#include "forest/snode.h"

namespace exact {

// Two forests get the same key when their nodes agree in time, in the samples below them and in
// how they join upwards. The samples below a node form a bit mask, label 1 being bit 0, so a node
// above samples 1 and 2 has mask 3. Labels start at 1 and must fit the bits of an unsigned.
std::string forestkey(const mpforest& f) {
  std::map<const snode*, unsigned> below;
  for (const snode* s : f.samples()) {
    for (const snode* n = s; n != nullptr; n = n->up())
      below[n] |= 1u << (s->label() - 1);
  }
  std::vector<std::string> words;
  for (const auto& e : below) {
    std::ostringstream w;
    w << e.first->time() << ":" << e.second << ":"
      << (e.first->up() == nullptr ? 'r'
          : e.first->outcrossed()  ? 'o'
                                   : 's');
    words.push_back(w.str());
  }
  // The map is ordered by node address, which differs between equal forests; sorting the words
  // makes the key independent of it.
  std::sort(words.begin(), words.end());
  std::string key;
  for (const std::string& w : words)
    key += w + " ";
  return key;
}

namespace {

// Depth-first search over the places of sample j, given that samples 0 to j - 1 are in `f`. Each
// call must leave `f` and `positions` as it found them, because the caller goes on with its own
// map and probabilities, computed before its loop.
void place(mpforest& f, const std::vector<genotype>& d, std::size_t j, const popFreq& pf,
           std::vector<int>& positions, std::vector<listedforest>& out,
           std::map<std::string, int>& seen) {
  const int T = f.getT();
  if (j == d.size()) {
    listedforest l;
    l.key = forestkey(f);
    l.positions = positions;
    for (const snode* s : f.samples())
      (s->outcrossed() ? l.outcrossed : l.selfed) += 1;
    // Nodes at time T are left out, as they are the roots and have no selfed or outcrossed step
    // above them. They are counted in `roots` instead.
    for (int t = 1; t < T; ++t) {
      for (const snode* n : f.nodesat(t))
        (n->outcrossed() ? l.outcrossed : l.selfed) += 1;
    }
    l.k = f.counts();
    l.roots = f.nroots();
    EXPECT_TRUE(seen.emplace(l.key, static_cast<int>(out.size())).second)
        << "a forest listed twice";
    out.push_back(l);
    return;
  }
  // Positions of zero weight at a size no count can reach are the impossible trees.
  const std::vector<double> p = f.calculateP(d[j], 0.5, 1e9, T, pf);
  const availableMap am(f);
  for (int q = 0; q < am.length(); ++q) {
    if (p[static_cast<std::size_t>(q)] == 0) continue;
    snode* s = new snode(d[j], static_cast<int>(j) + 1);
    f.insertsample(s, am.at(q))->recursive_peel(pf);
    positions.push_back(q);
    place(f, d, j + 1, pf, positions, out, seen);
    positions.pop_back();
    // Undo the insertion before the next position is tried. The tree that is left, if there is
    // one, needs its peeling tables recomputed without the sample, and `s` may be deleted only
    // once it is out of the forest.
    availInfo back;
    snode* rt = f.remove_last_sample(back);
    if (rt != nullptr) rt->recursive_peel(pf);
    delete s;
  }
}

const int kGaussNodes = 10;  // per bin: exact for polynomials of degree 19

}  // namespace

std::vector<listedforest> enumerate(const std::vector<genotype>& d, int T, const popFreq& pf) {
  std::vector<listedforest> out;
  std::map<std::string, int> seen;
  std::vector<int> positions;
  mpforest empty(T);
  place(empty, d, 0, pf, positions, out, seen);
  return out;
}

// Replays the recorded insertions. A position is an index into the availableMap of the forest as
// it stood at that step, so the samples must go in in the order of `d`, with a new map for each.
std::unique_ptr<mpforest> build(const listedforest& l, const std::vector<genotype>& d, int T,
                                const popFreq& pf) {
  auto f = std::make_unique<mpforest>(T);
  for (std::size_t j = 0; j < d.size(); ++j) {
    const availableMap am(*f);
    snode* s = new snode(d[j], static_cast<int>(j) + 1);
    f->insertsample(s, am.at(l.positions[j]))->recursive_peel(pf);
  }
  return f;
}

// Probability of the ancestor counts `k` with m possible parents per generation: the falling
// product m(m - 1)... of k[t] factors, over m to the power k[t - 1]. With m = 10, counts {2, 1}
// give 1/10 and {2, 2} give 9/10. For a whole m below k[t] a factor is zero, and so is the result.
double ancestry(const std::vector<int>& k, double m) {
  double a = 1;
  for (std::size_t t = 1; t < k.size(); ++t) {
    for (int j = 0; j < k[t]; ++j)
      a *= (m - j) / m;
    a /= std::pow(m, k[t - 1] - k[t]);
  }
  return a;
}

reductions rootreductions(const mpforest& f, const popFreq& pf) {
  reductions red;
  for (const snode* root : f.nodesat(f.getT())) {
    std::vector<double> U, V;
    for (int l = 0; l < pf.nloci(); ++l) {
      const Peel& t = root->peel().pv[static_cast<std::size_t>(l)];
      // U and V are used as plain numbers later on, so a scale factor kept apart in the table
      // would be lost.
      EXPECT_EQ(t.scale(), 0) << "a table of a tiny forest was rescaled";
      const std::pair<double, double> uv = t.UV(pf[l]);
      U.push_back(uv.first);
      V.push_back(uv.second);
    }
    red.U.push_back(U);
    red.V.push_back(V);
  }
  return red;
}

namespace {

// sum_t (1 - s) s^t 2^-tn.
double selfingtime(double s, int n) {
  // Closed form of the geometric series; s = 0.5 and n = 1 give 0.5 / 0.75 = 2/3. The case n = 0
  // is split off because at s = 1 the quotient would be 0 / 0.
  return n == 0 ? 1.0 : (1 - s) / (1 - s * std::ldexp(1.0, -n));
}

}  // namespace

// For each root, the mean over t of the product over loci of (U 2^-t + V). The loci of a root
// share one t, so their means can't be multiplied; the product is expanded into 2^L subsets S of
// loci that take U, and only the size n of S matters for the mean.
double founderproduct(const reductions& red, double s) {
  double p = 1;
  for (std::size_t r = 0; r < red.U.size(); ++r) {
    const std::size_t L = red.U[r].size();
    double sum = 0;
    for (unsigned S = 0; S < (1u << L); ++S) {
      double term = 1;
      int n = 0;
      for (std::size_t l = 0; l < L; ++l) {
        const bool u = (S >> l) & 1u;
        term *= u ? red.U[r][l] : red.V[r][l];
        n += u ? 1 : 0;
      }
      sum += term * selfingtime(s, n);
    }
    p *= sum;
  }
  return p;
}

double sprior::density(double s) const {
  return gsl_ran_beta_pdf(s, a, b);
}

// Both ends are included: 2 to 4 gives three sizes of weight 1/3.
mweights uniformm(int lo, int hi) {
  mweights w;
  for (int m = lo; m <= hi; ++m)
    w.emplace_back(m, 1.0 / (hi - lo + 1));
  return w;
}

// Quadrature nodes for a uniform density on the allele frequencies. Bins divide the range of the
// first allele's frequency only, and the weights of all bins together add up to 1, so a bin's sum
// is its share of the prior integral.
std::vector<fnode> frequencynodes(int alleles, int bins) {
  gsl_integration_glfixed_table* table = gsl_integration_glfixed_table_alloc(kGaussNodes);
  std::vector<fnode> nodes;
  for (int b = 0; b < bins; ++b) {
    for (int i = 0; i < kGaussNodes; ++i) {
      double x, wx;
      gsl_integration_glfixed_point(static_cast<double>(b) / bins,
                                    static_cast<double>(b + 1) / bins, static_cast<std::size_t>(i),
                                    &x, &wx, table);
      if (alleles == 2) {
        nodes.push_back({{x, 1 - x}, wx, b});
        continue;
      }
      EXPECT_EQ(alleles, 3) << "quadrature over two or three alleles only";
      for (int j = 0; j < kGaussNodes; ++j) {
        double v, wv;
        gsl_integration_glfixed_point(0, 1, static_cast<std::size_t>(j), &v, &wv, table);
        // Dirichlet(1, 1, 1) has density 2 on the simplex; (1 - x) is the Jacobian of v.
        nodes.push_back({{x, (1 - x) * v, (1 - x) * (1 - v)}, 2 * wx * wv * (1 - x), b});
      }
    }
  }
  gsl_integration_glfixed_table_free(table);
  return nodes;
}

// Fills `p_` with the joint probability of forest, population size, bin of s and cell of q, the
// last index running fastest. Given the subsets of roots that take U at each locus, the integrals
// over s and over each locus's frequencies separate, so they are computed apart and multiplied in
// the sum over subsets.
posterior::posterior(const std::vector<genotype>& d, int T, const popFreq& pf, const sprior& s,
                     const mweights& N, const fprior& q)
    : s_(s), N_(N), q_(q) {
  forests_ = enumerate(d, T, pf);
  for (std::size_t i = 0; i < forests_.size(); ++i)
    index_[forests_[i].key] = static_cast<int>(i);
  L_ = pf.nloci();
  Q_ = 1;
  for (int l = 0; q.variable && l < L_; ++l)
    Q_ *= q.bins;
  // Fixed frequencies use one bin per locus, matching the single node of weight 1 in bin 0 below.
  const int qb = q.variable ? q.bins : 1;
  gsl_integration_glfixed_table* table = gsl_integration_glfixed_table_alloc(40);
  const std::size_t cells = static_cast<std::size_t>(ms()) * s.bins * Q_;
  p_.assign(forests_.size() * cells, 0.0);
  for (std::size_t i = 0; i < forests_.size(); ++i) {
    const listedforest& lf = forests_[i];
    std::unique_ptr<mpforest> f = build(lf, d, T, pf);
    const int R = lf.roots;
    const unsigned subsets = 1u << R;
    // J[l][bin][S] = integral over the bin of prod_{r in S} U_rl prod_{r not in S} V_rl.
    std::vector<std::vector<std::vector<double>>> J(
        static_cast<std::size_t>(L_),
        std::vector<std::vector<double>>(static_cast<std::size_t>(qb),
                                         std::vector<double>(subsets, 0.0)));
    for (int l = 0; l < L_; ++l) {
      popFreq pfq(pf);
      std::vector<fnode> nodes;
      if (q.variable) {
        nodes = frequencynodes(pf.alleles(l), q.bins);
      } else {
        nodes.push_back({pf[l], 1.0, 0});
      }
      for (const fnode& nd : nodes) {
        for (int a = 0; a < pf.alleles(l); ++a)
          pfq(l, a) = nd.q[static_cast<std::size_t>(a)];
        // The forest keeps its shape while its tables for locus l are recomputed at each node's
        // frequencies. Only entry l of the reductions is read afterwards.
        EXPECT_TRUE(f->repeellocus(l, pfq)) << "a listed forest impossible at other frequencies";
        const reductions red = rootreductions(*f, pfq);
        for (unsigned S = 0; S < subsets; ++S) {
          double prod = nd.w;
          for (int r = 0; r < R; ++r)
            prod *= (S >> r) & 1u ? red.U[r][l] : red.V[r][l];
          J[l][nd.bin][S] += prod;
        }
      }
    }
    // The s part of each combination of subsets, by the numbers n_r.
    std::map<std::vector<int>, std::vector<double>> G;
    // The integral depends on the numbers n_r but not on which root has which, so they are sorted
    // and the result is kept: {0, 2} and {2, 0} share an entry. The returned reference stays
    // valid, since inserting into a std::map doesn't move its elements.
    auto spart = [&](const std::vector<int>& n) -> const std::vector<double>& {
      std::vector<int> key(n);
      std::sort(key.begin(), key.end());
      auto found = G.find(key);
      if (found != G.end()) return found->second;
      auto integrand = [&](double x) {
        double v = std::pow(x, lf.selfed) * std::pow(1 - x, lf.outcrossed);
        for (int nr : key)
          v *= selfingtime(x, nr);
        return v;
      };
      std::vector<double> g(static_cast<std::size_t>(s.bins), 0.0);
      // A fixed s is a point mass: the integrand is taken at that value, without the density, and
      // goes into bin 0.
      if (s.fixed >= 0) {
        g[0] = integrand(s.fixed);
      } else {
        for (int b = 0; b < s.bins; ++b) {
          for (std::size_t j = 0; j < 40; ++j) {
            double x, w;
            gsl_integration_glfixed_point(static_cast<double>(b) / s.bins,
                                          static_cast<double>(b + 1) / s.bins, j, &x, &w, table);
            g[static_cast<std::size_t>(b)] += w * s.density(x) * integrand(x);
          }
        }
      }
      return G.emplace(key, g).first->second;
    };
    // Sum over the combinations (S_1, ..., S_L), the subsets of locus l in bits l R ... .
    std::vector<double> w(static_cast<std::size_t>(s.bins) * Q_, 0.0);
    std::vector<int> n(static_cast<std::size_t>(R));
    // With R = 2 and two loci, combo 6 (binary 0110) takes U for root 1 at locus 0 and for root 0
    // at locus 1, so n = {1, 1}. The work grows as 2^(R L), and R L must stay below the width of
    // unsigned long.
    for (unsigned long combo = 0; combo < (1ul << (R * L_)); ++combo) {
      std::fill(n.begin(), n.end(), 0);
      for (int l = 0; l < L_; ++l) {
        for (int r = 0; r < R; ++r)
          n[r] += (combo >> (l * R + r)) & 1ul ? 1 : 0;
      }
      const std::vector<double>& g = spart(n);
      for (int qc = 0; qc < Q_; ++qc) {
        double coef = 1;
        // The cell number holds the bins as digits in base `qb`, locus 0 lowest. With 3 bins, cell
        // 7 is bin 1 at locus 0 and bin 2 at locus 1; `qcell` encodes in the same order.
        int rest = qc;
        for (int l = 0; l < L_; ++l) {
          const int bin = rest % qb;
          rest /= qb;
          coef *= J[l][bin][(combo >> (l * R)) & (subsets - 1)];
        }
        for (int b = 0; b < s.bins; ++b)
          w[static_cast<std::size_t>(b) * Q_ + qc] += g[static_cast<std::size_t>(b)] * coef;
      }
    }
    // The population size enters only through its prior weight and the ancestor counts, so one
    // table `w` per forest serves for every m.
    for (int mi = 0; mi < ms(); ++mi) {
      const double a = N_[static_cast<std::size_t>(mi)].second * ancestry(lf.k, m(mi));
      for (std::size_t c = 0; c < w.size(); ++c)
        p_[i * cells + static_cast<std::size_t>(mi) * w.size() + c] = a * w[c];
    }
  }
  gsl_integration_glfixed_table_free(table);
  // Normalise over all forests and cells together; until here the entries are prior times
  // likelihood, and their sizes relative to each other matter.
  const double total = std::accumulate(p_.begin(), p_.end(), 0.0);
  for (double& x : p_)
    x /= total;
}

// The index arithmetic must match the layout written by the constructor. The arguments are not
// checked, so a -1 from `forestindex` or `mindex` must be caught by the caller.
double posterior::at(int forest, int mi, int sbin, int qcell) const {
  const std::size_t cells = static_cast<std::size_t>(ms()) * s_.bins * Q_;
  return p_[static_cast<std::size_t>(forest) * cells +
            (static_cast<std::size_t>(mi) * s_.bins + sbin) * Q_ + qcell];
}

int posterior::forestindex(const std::string& key) const {
  const auto found = index_.find(key);
  return found == index_.end() ? -1 : found->second;
}

// Rounds to the nearest whole size, halves upwards (7.5 becomes 8), and returns -1 for a size
// outside the prior's list.
int posterior::mindex(double N) const {
  const int m = static_cast<int>(std::floor(N + 0.5));
  for (int i = 0; i < ms(); ++i) {
    if (this->m(i) == m) return i;
  }
  return -1;
}

// The minimum puts s = 1 into the last bin: with 4 bins the floor gives 4, which becomes 3.
int posterior::sbin(double s) const {
  return std::min(s_.bins - 1, static_cast<int>(std::floor(s * s_.bins)));
}

int posterior::qcell(const popFreq& pf) const {
  if (!q_.variable) return 0;
  int cell = 0, scale = 1;
  for (int l = 0; l < L_; ++l) {
    cell += scale * std::min(q_.bins - 1, static_cast<int>(std::floor(pf(l, 0) * q_.bins)));
    scale *= q_.bins;
  }
  return cell;
}

// `cell` maps a forest, size, s bin and q cell to an output cell, or to a negative number to leave
// that entry out. The result adds up to 1 only if nothing is left out.
std::vector<double> posterior::marginal(int cells,
                                        const std::function<int(int, int, int, int)>& cell) const {
  std::vector<double> out(static_cast<std::size_t>(cells), 0.0);
  for (int f = 0; f < static_cast<int>(forests_.size()); ++f) {
    for (int mi = 0; mi < ms(); ++mi) {
      for (int sb = 0; sb < s_.bins; ++sb) {
        for (int qc = 0; qc < Q_; ++qc) {
          const int c = cell(f, mi, sb, qc);
          if (c >= 0) out[static_cast<std::size_t>(c)] += at(f, mi, sb, qc);
        }
      }
    }
  }
  return out;
}

// Takes the largest of 2001 evenly spaced values, both ends included, and adds half as much again
// for peaks between the points. `f` must therefore be finite at `lo` and `hi`.
double rejectionbound(const std::function<double(double)>& f, double lo, double hi) {
  double top = 0;
  for (int i = 0; i <= 2000; ++i)
    top = std::max(top, f(lo + (hi - lo) * i / 2000.0));
  return 1.5 * top;
}

double rejectiondraw(const std::function<double(double)>& f, double lo, double hi, double top,
                     rng& r, bool* exceeded) {
  for (;;) {
    const double x = r(lo, hi);
    const double fx = f(x);
    // Above the bound the acceptance probability would exceed 1 and the draws would no longer
    // follow `f`. The flag is only ever set here, so the caller must clear it first and can then
    // check a whole series of draws.
    if (fx > top) *exceeded = true;
    if (r() * top < fx) return x;
  }
}

// Chi-square test of counts against known probabilities. Cells expecting fewer than 5 are merged:
// with 100 counts and probabilities 0.9, 0.03, 0.03 and 0.04, the last three form one cell
// expecting 10, and df is 1.
double pooledchisquare(const std::vector<double>& observed, const std::vector<double>& prob,
                       int* df) {
  const double total = std::accumulate(observed.begin(), observed.end(), 0.0);
  double x = 0, pooledo = 0, pooledp = 0;
  int cells = 0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    if (prob[i] <= 0) {
      EXPECT_EQ(observed[i], 0) << "cell " << i << " of probability zero was visited";
      continue;
    }
    const double e = total * prob[i];
    if (e < 5) {
      pooledo += observed[i];
      pooledp += prob[i];
      continue;
    }
    x += (observed[i] - e) * (observed[i] - e) / e;
    ++cells;
  }
  // The merged cell counts only if it expects at least 5 itself; otherwise its observations stay
  // out of the statistic.
  if (total * pooledp >= 5) {
    x += (pooledo - total * pooledp) * (pooledo - total * pooledp) / (total * pooledp);
    ++cells;
  }
  *df = cells - 1;
  // With fewer than two cells there is nothing to compare, and 1 is returned instead of calling
  // the distribution with no degrees of freedom.
  return cells < 2 ? 1.0 : gsl_cdf_chisq_Q(x, cells - 1);
}

// Tests whether moves from a to b are as frequent as moves from b to a. A pair with counts 12 and
// 8 adds 16 / 20 = 0.8 to the statistic and one degree of freedom; staying in a cell says nothing
// about symmetry and is skipped.
double symmetry(const std::map<std::pair<int, int>, double>& pairs, int* df) {
  // Each unordered pair of cells: the counts from the smaller to the larger and back.
  std::map<std::pair<int, int>, std::pair<double, double>> both;
  for (const auto& e : pairs) {
    const int a = e.first.first, b = e.first.second;
    if (a == b) continue;
    auto& c = both[std::make_pair(std::min(a, b), std::max(a, b))];
    (a < b ? c.first : c.second) += e.second;
  }
  double x = 0, small_ab = 0, small_ba = 0;
  *df = 0;
  for (const auto& e : both) {
    const double ab = e.second.first, ba = e.second.second;
    if (ab + ba >= 10) {
      x += (ab - ba) * (ab - ba) / (ab + ba);
      ++*df;
    } else {
      small_ab += ab;
      small_ba += ba;
    }
  }
  // Pairs with fewer than 10 moves are pooled by direction, smaller to larger cell against the
  // reverse, so opposite imbalances among them can cancel.
  if (small_ab + small_ba > 0) {
    x += (small_ab - small_ba) * (small_ab - small_ba) / (small_ab + small_ba);
    ++*df;
  }
  return *df == 0 ? 1.0 : gsl_cdf_chisq_Q(x, *df);
}

}  // namespace exact

// Microbenchmarks of the sampler's kernels on fixed forests.
//
// Every fixture is made the same way from a seed: frequencies drawn from a flat Dirichlet and a
// sample simulated under the model (src/sim/simulate.h), the starting forest built from it, then
// Gibbs re-placements until its trees look like those of a running chain. For the placement
// weights one individual is then taken out of the forest, as a Gibbs step does before it scores
// the positions, and its genotype is the one that is placed.
//
// Nothing here asserts a time. Run:
//   build-bench/bench/bench_kernels                      (all)
//   build-bench/bench/bench_kernels --benchmark_filter=calculateP
//
// The straightforward placement weights: when the library offers calculateP_direct (a member of
// mpforest, or a free function taking the forest first, with the arguments of calculateP), the
// benchmarks BM_calculateP_direct/... time it on the same fixtures and report the largest
// relative difference of its weights from calculateP's as the counter max_rel_diff. Without it
// they are simply not registered; nothing has to be edited to enable them. If it is declared in
// a header that is not included below, include that header in the marked block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "chain/chain.h"
#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/mpforest.h"
#include "forest/snode.h"
#include "moves/addremove.h"
#include "moves/gibbs.h"
#include "peel/founder.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "sim/simulate.h"

// ---- The straightforward placement weights: headers that declare calculateP_direct. ----
// (mpforest.h, included above, is where the member would be declared.)
// ---- End of the marked block. ----

namespace {

// One fixed data set and the model settings it is simulated and sampled with.
struct Workload {
  int n;               // sampled individuals
  int loci;            // loci
  int alleles;         // alleles per locus (flat Dirichlet frequencies)
  int T;               // generations
  double s;            // selfing rate (simulation and sampler)
  int N;               // population size (simulation and sampler)
  unsigned long seed;  // seed of the simulation and the forest
  int gibbs;           // Gibbs re-placements after construction
  int sweeps;          // warm-up sweeps of the chain fixture
};

// 100 individuals, 10 loci of 8 alleles: the data of bench/run-bench.sh's workload (varnow-sim
// draws with the same settings and seed).
const Workload kLarge{100, 10, 8, 5, 0.6, 200, 20261, 500, 5};
// 40 individuals, 8 loci of 6 alleles: the shipped example's data (examples/make-example.sh).
const Workload kSmall{40, 8, 6, 5, 0.6, 80, 2027, 400, 5};
// 100 individuals, 20 loci of 8 alleles at T = 8: deep genealogies, where the placements weigh
// 2^g histories at generation g one by one or by classes.
const Workload kDeep{100, 20, 8, 8, 0.5, 300, 31, 500, 5};

popFreq to_popfreq(const varnow::sim::Frequencies& q) {
  std::ostringstream os;
  varnow::sim::write_frequencies(os, q);
  std::istringstream is(os.str());
  return popFreq(is);
}

// The simulated data of a workload; the generator is left where the simulation ended.
struct Data {
  explicit Data(const Workload& w) : r(w.seed) {
    const varnow::sim::Frequencies q = varnow::sim::dirichlet_frequencies(w.loci, w.alleles, r);
    pf = to_popfreq(q);
    genotypes = varnow::sim::simulate(w.s, w.N, w.T, w.n, q, r).sample;
  }
  rng r;
  popFreq pf;
  std::vector<genotype> genotypes;
};

// A forest after w.gibbs re-placements, with one individual taken out (held in `out`).
struct ForestFixture {
  explicit ForestFixture(const Workload& w) : data(w) {
    forest = std::make_unique<mpforest>(data.genotypes, w.s, w.N, w.T, data.pf, data.r);
    for (int i = 0; i < w.gibbs; ++i)
      gibbs_sample(forestedit(*forest), w.N, w.s, data.pf, data.r);
    snode* leaving = forest->samples().front();
    forest->fixAvailable(leaving);
    forest->swaplast(0);
    availInfo where;
    snode* root = forest->remove_last_sample(where);
    if (root != nullptr) root->recursive_peel(data.pf);
    out.reset(leaving);
  }
  const std::vector<snode*>& roots() const { return forest->nodesat(forest->getT()); }

  Data data;
  std::unique_ptr<mpforest> forest;
  std::unique_ptr<snode> out;  // the individual whose positions are scored; not in the forest
};

// A chain on the workload's data, started at the true s and N, after w.sweeps sweeps.
struct ChainFixture {
  explicit ChainFixture(const Workload& w) : data(w) {
    std::istringstream sp("uniform(0,1)"), Np("gamma(2,100)");
    sprior.reset(ctsdistributionparse(sp));
    Nprior.reset(ctsdistributionparse(Np));
    c = std::make_unique<chain>(data.genotypes, data.pf, *sprior, *Nprior, w.T, data.r, 10.0, 0.2,
                                w.N, w.s);
    for (int i = 0; i < w.sweeps; ++i)
      sweep();
  }
  // One sweep as the program runs it: reorder, bet Gibbs steps, s, N, add/remove of k.
  void sweep() {
    c->reorder();
    for (int b = 0; b < kBet; ++b)
      gibbs_sample(c->edit(), c->N, c->s, c->pf, c->random());
    c->metro_s();
    c->metro_N(false);
    metro_addremove(c->edit(), kK, c->N, c->s, c->pf, c->random());
  }
  static constexpr int kBet = 20;
  static constexpr int kK = 5;

  Data data;
  std::unique_ptr<ctsdistribution> sprior, Nprior;
  std::unique_ptr<chain> c;
};

ForestFixture& forest_fixture(const Workload* w) {
  if (w == &kLarge) {
    static ForestFixture f(kLarge);
    return f;
  }
  if (w == &kDeep) {
    static ForestFixture f(kDeep);
    return f;
  }
  static ForestFixture f(kSmall);
  return f;
}

ChainFixture& chain_fixture(const Workload* w) {
  if (w == &kLarge) {
    static ChainFixture f(kLarge);
    return f;
  }
  static ChainFixture f(kSmall);
  return f;
}

void forest_counters(benchmark::State& state, const ForestFixture& f) {
  state.counters["trees"] = static_cast<double>(f.forest->nroots());
  state.counters["nodes"] =
      static_cast<double>(f.forest->nsamples() + f.forest->ancestorlist().size());
}

// ---- calculateP_direct, when the library has it ----

template <class F, class = void>
struct has_member_direct : std::false_type {};
template <class F>
struct has_member_direct<
    F, std::void_t<decltype(std::declval<const F&>().calculateP_direct(
           std::declval<const genotype&>(), 0.0, 0.0, 0, std::declval<const popFreq&>()))>>
    : std::true_type {};

template <class F, class = void>
struct has_free_direct : std::false_type {};
template <class F>
struct has_free_direct<F, std::void_t<decltype(calculateP_direct(
                              std::declval<const F&>(), std::declval<const genotype&>(), 0.0, 0.0,
                              0, std::declval<const popFreq&>()))>> : std::true_type {};

constexpr bool kHaveDirect = has_member_direct<mpforest>::value || has_free_direct<mpforest>::value;

template <class F>
std::vector<double> direct_weights(const F& forest, const genotype& g, double self, double N, int T,
                                   const popFreq& pf) {
  if constexpr (has_member_direct<F>::value) {
    return forest.calculateP_direct(g, self, N, T, pf);
  } else if constexpr (has_free_direct<F>::value) {
    return calculateP_direct(forest, g, self, N, T, pf);
  } else {
    (void)forest, (void)g, (void)self, (void)N, (void)T, (void)pf;
    return {};
  }
}

// ---- The benchmarks ----

// Placement weights of the individual taken out, on the forest without it.
void BM_calculateP(benchmark::State& state, const Workload* w) {
  ForestFixture& f = forest_fixture(w);
  std::size_t positions = 0;
  for (auto _ : state) {
    std::vector<double> p = f.forest->calculateP(f.out->geno(), w->s, w->N, w->T, f.data.pf);
    positions = p.size();
    benchmark::DoNotOptimize(p.data());
    benchmark::ClobberMemory();
  }
  forest_counters(state, f);
  state.counters["positions"] = static_cast<double>(positions);
}
BENCHMARK_CAPTURE(BM_calculateP, 100x10x8, &kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_calculateP, 40x8x6, &kSmall)->Unit(benchmark::kMicrosecond);

// The same with the histories weighed by classes from generation range(0) on (0: one by one),
// at T = 5 and T = 8.
void BM_calculateP_classes(benchmark::State& state, const Workload* w) {
  ForestFixture& f = forest_fixture(w);
  f.forest->placeclassesfrom(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<double> p = f.forest->calculateP(f.out->geno(), w->s, w->N, w->T, f.data.pf);
    benchmark::DoNotOptimize(p.data());
    benchmark::ClobberMemory();
  }
  f.forest->placeclassesfrom(0);
  forest_counters(state, f);
}
BENCHMARK_CAPTURE(BM_calculateP_classes, 100x10x8, &kLarge)
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_calculateP_classes, 100x20x8T8, &kDeep)
    ->DenseRange(0, 8)
    ->Unit(benchmark::kMicrosecond);

// The outside tables of every tree, made anew (what a placement pays for each tree that changed).
void BM_outside_roots(benchmark::State& state, const Workload* w) {
  ForestFixture& f = forest_fixture(w);
  outside::workspace work;
  for (auto _ : state) {
    for (snode* root : f.roots()) {
      root->outsideValid(false);
      root->computeOutside(f.data.pf, work);
    }
    benchmark::ClobberMemory();
  }
  forest_counters(state, f);
}
BENCHMARK_CAPTURE(BM_outside_roots, 100x10x8, &kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_outside_roots, 100x20x8T8, &kDeep)->Unit(benchmark::kMicrosecond);

// The same with the straightforward computation; registered only when it exists.
void BM_calculateP_direct(benchmark::State& state, const Workload* w) {
  ForestFixture& f = forest_fixture(w);
  const genotype& g = f.out->geno();
  const std::vector<double> fast = f.forest->calculateP(g, w->s, w->N, w->T, f.data.pf);
  const std::vector<double> direct = direct_weights(*f.forest, g, w->s, w->N, w->T, f.data.pf);
  double worst = direct.size() == fast.size() ? 0.0 : INFINITY;
  for (std::size_t i = 0; i < std::min(fast.size(), direct.size()); ++i) {
    const double scale = std::max(std::fabs(fast[i]), std::fabs(direct[i]));
    if (scale > 0) worst = std::max(worst, std::fabs(fast[i] - direct[i]) / scale);
  }
  for (auto _ : state) {
    std::vector<double> p = direct_weights(*f.forest, g, w->s, w->N, w->T, f.data.pf);
    benchmark::DoNotOptimize(p.data());
    benchmark::ClobberMemory();
  }
  forest_counters(state, f);
  state.counters["positions"] = static_cast<double>(direct.size());
  state.counters["max_rel_diff"] = worst;
}
[[maybe_unused]] const bool kDirectRegistered = [] {
  if (kHaveDirect) {
    benchmark::RegisterBenchmark("BM_calculateP_direct/100x10x8", BM_calculateP_direct, &kLarge)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_calculateP_direct/40x8x6", BM_calculateP_direct, &kSmall)
        ->Unit(benchmark::kMicrosecond);
  }
  return kHaveDirect;
}();

// Peeling every tree from its samples to its root.
void BM_recursive_peel_roots(benchmark::State& state, const Workload* w) {
  ForestFixture& f = forest_fixture(w);
  for (auto _ : state) {
    for (snode* root : f.roots())
      root->recursive_peel(f.data.pf);
    benchmark::ClobberMemory();
  }
  forest_counters(state, f);
}
BENCHMARK_CAPTURE(BM_recursive_peel_roots, 100x10x8, &kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_recursive_peel_roots, 40x8x6, &kSmall)->Unit(benchmark::kMicrosecond);

// The log founder probability of every root (the likelihood of a new s).
void BM_lpsample_roots(benchmark::State& state, const Workload* w) {
  ForestFixture& f = forest_fixture(w);
  for (auto _ : state) {
    double sum = 0;
    for (const snode* root : f.roots())
      sum += lpsample(w->s, root->peel(), f.data.pf);
    benchmark::DoNotOptimize(sum);
  }
  forest_counters(state, f);
}
BENCHMARK_CAPTURE(BM_lpsample_roots, 100x10x8, &kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_lpsample_roots, 40x8x6, &kSmall)->Unit(benchmark::kMicrosecond);

// The founder probability itself of every root.
void BM_psample_roots(benchmark::State& state, const Workload* w) {
  ForestFixture& f = forest_fixture(w);
  for (auto _ : state) {
    double prod = 1;
    for (const snode* root : f.roots())
      prod *= psample(w->s, root->peel(), f.data.pf);
    benchmark::DoNotOptimize(prod);
  }
  forest_counters(state, f);
}
BENCHMARK_CAPTURE(BM_psample_roots, 100x10x8, &kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_psample_roots, 40x8x6, &kSmall)->Unit(benchmark::kMicrosecond);

// One whole sweep of the chain (its state moves on from iteration to iteration, as in a run).
void BM_sweep(benchmark::State& state, const Workload* w) {
  ChainFixture& f = chain_fixture(w);
  for (auto _ : state)
    f.sweep();
  state.counters["sweeps_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["trees"] = static_cast<double>(f.c->nroots());
}
BENCHMARK_CAPTURE(BM_sweep, 100x10x8, &kLarge)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_sweep, 40x8x6, &kSmall)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

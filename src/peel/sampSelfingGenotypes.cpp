#include "peel/sampSelfingGenotypes.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace {

// x * 2^e, for numbers far outside the range of a double.
struct scaled {
  double m = 1;
  long e = 0;
  void normalise() {
    if (m == 0 || !std::isfinite(m)) return;
    const int k = std::ilogb(m);
    m = std::ldexp(m, -k);
    e += k;
  }
  double log() const { return std::log(m) + static_cast<double>(e) * M_LN2; }
};

// A + B for scaled numbers, exact up to one rounding of the sum.
scaled add(const scaled& a, const scaled& b) {
  if (a.m == 0) return b;
  if (b.m == 0) return a;
  scaled r;
  r.e = std::max(a.e, b.e);
  const long da = a.e - r.e, db = b.e - r.e;
  r.m = std::ldexp(a.m, static_cast<int>(std::max(da, -2000L))) +
        std::ldexp(b.m, static_cast<int>(std::max(db, -2000L)));
  r.normalise();
  return r;
}

// The coefficient vector of a polynomial is rescaled when its largest magnitude leaves
// [2^-256, 2^256].
void rescale_coefficients(std::vector<double>& c, long& e) {
  double mx = 0;
  for (double v : c)
    mx = std::max(mx, std::fabs(v));
  if (!(mx > 0) || !std::isfinite(mx)) return;
  if (mx >= std::ldexp(1.0, -256) && mx <= std::ldexp(1.0, 256)) return;
  const int k = std::ilogb(mx);
  for (double& v : c)
    v = std::ldexp(v, -k);
  e += k;
}

[[noreturn]] void report(double self, double pvprod, double puprod, double sm,
                         const std::vector<double>& e, int zeros, const PeelVector& pv,
                         const popFreq& pf, const std::vector<double>& u,
                         const std::vector<double>& v, const std::vector<double>& x) {
  std::cerr << "Error in psample with self=" << self << "\n";
  std::cerr << " pv = " << pvprod << "    pu = " << puprod << "  sm = " << sm << "\n";
  for (std::size_t k = 0; k + 1 < e.size(); ++k) {
    std::cerr << "i = " << k << " e_i = " << e[k] << "\n";
  }
  std::cerr << "zeros " << zeros << "\n";
  std::cerr << pv << "\n";
  std::cerr << pf << "\n";
  std::cerr << "u\n";
  for (double val : u)
    std::cerr << val << " ";
  std::cerr << "\n";
  std::cerr << "v \n";
  for (double val : v)
    std::cerr << val << " ";
  std::cerr << "\n";
  std::cerr << "x \n";
  for (double val : x)
    std::cerr << val << " ";
  std::cerr << "\n";
  throw std::range_error("Error in psample - got a negative probability\n");
}

// The founder probability as a scaled number.
//
// Loci with V = 0 contribute 2^-t U alone (the u-loci; z of them). For the others the product
// P(y) = prod_l (V_l + y U_l) is multiplied out into coefficients c_j, so that
//   sum_t s^t 2^-tz P(2^-t) = sum_j c_j / (1 - s 2^-(z+j)).
// When some U_l are negative the coefficients alternate and cancel; the first t0 terms of the
// series over t are then summed directly (each a product of non-negative factors) and the
// polynomial form is used for the tail t >= t0 only, where 2^-t0 |U/V| is small enough that the
// coefficients no longer cancel.
scaled founder(double self, const PeelVector& pv, const popFreq& pf) {
  const int nloci = pv.nloci();
  std::vector<double> U, V;  // u-loci and v-loci pairs, each rescaled by a power of two
  U.reserve(nloci);
  V.reserve(nloci);
  long e = 0;
  scaled pu;  // product of U over the u-loci
  int zeros = 0, negative = 0;
  for (int l = 0; l < nloci; ++l) {
    std::pair<double, double> uv = pv.UV(pf[l], static_cast<unsigned>(l));
    e += pv.pv[l].scale();
    if (uv.second > 0) {
      const int k = std::ilogb(std::max(std::fabs(uv.first), uv.second));
      U.push_back(std::ldexp(uv.first, -k));
      V.push_back(std::ldexp(uv.second, -k));
      e += k;
      if (uv.first < 0) ++negative;
    } else {
      pu.m *= uv.first;
      pu.normalise();
      ++zeros;
    }
  }
  const int n = static_cast<int>(V.size());

  // Coefficients of prod_l (V_l + y U_l), times 2^ce.
  std::vector<double> c(1, 1.0);
  c.reserve(n + 1);
  long ce = 0;
  for (int l = 0; l < n; ++l) {
    c.push_back(0.0);
    for (int j = static_cast<int>(c.size()) - 1; j > 0; --j)
      c[j] = c[j] * V[l] + c[j - 1] * U[l];
    c[0] *= V[l];
    rescale_coefficients(c, ce);
  }

  int t0 = 0;
  if (negative > 0) {
    t0 = 4;
    while ((1 << (t0 - 4)) < negative)
      ++t0;
  }

  // Tail: sum_j c_j r_j^t0 / (1 - r_j), r_j = s 2^-(z+j).
  scaled sum;
  sum.m = 0;
  {
    double tail = 0;
    for (int j = 0; j <= n; ++j) {
      const double r = self / std::ldexp(1.0, zeros + j);
      const double w = t0 == 0 ? 1.0 : std::pow(r, t0);
      tail += c[j] * w / (1 - r);
    }
    sum.m = tail;
    sum.e = ce;
    sum.normalise();
  }
  // Head: sum_{t < t0} s^t 2^-tz P(2^-t), each term a product of non-negative factors.
  for (int t = 0; t < t0; ++t) {
    scaled term;
    term.m = std::pow(self, t);
    term.e = -static_cast<long>(t) * zeros;
    if (term.m == 0) break;
    const double y = std::ldexp(1.0, -t);
    for (int l = 0; l < n; ++l) {
      term.m *= V[l] + y * U[l];
      term.normalise();
    }
    sum = add(sum, term);
  }

  scaled sm;
  sm.m = pu.m * (1 - self) * sum.m;
  sm.e = e + pu.e + sum.e;
  if (sm.m <= 0) {
    // Report in the terms of the straightforward computation.
    std::vector<double> u, v, x, es(n + 1);
    double pvprod = 1, puprod = 1;
    for (int l = 0; l < nloci; ++l) {
      std::pair<double, double> uv = pv.UV(pf[l], static_cast<unsigned>(l));
      const double Ul = std::ldexp(uv.first, pv.pv[l].scale());
      const double Vl = std::ldexp(uv.second, pv.pv[l].scale());
      if (uv.second > 0) {
        v.push_back(Vl);
        x.push_back(Ul / Vl);
        pvprod *= Vl;
      } else {
        u.push_back(Ul);
        puprod *= Ul;
      }
    }
    for (int j = 0; j <= n; ++j)
      es[j] = c[0] != 0 ? c[j] / c[0] : c[j];
    report(self, pvprod, puprod, std::ldexp(sm.m, static_cast<int>(std::max(sm.e, -2000L))), es,
           zeros, pv, pf, u, v, x);
  }
  return sm;
}

}  // namespace

double lpsample(double self, const PeelVector& pv, const popFreq& pf) {
  return founder(self, pv, pf).log();
}

double psample(double self, const PeelVector& pv, const popFreq& pf) {
  const scaled sm = founder(self, pv, pf);
  return std::ldexp(sm.m, static_cast<int>(std::max(std::min(sm.e, 2000L), -2000L)));
}

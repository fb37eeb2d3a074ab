#include "peel/founder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <vector>

#include "peel/founderseries.h"
#include "prob/util.h"

namespace {

// The coefficient vector of a polynomial is rescaled when its largest magnitude leaves
// [kRescaleBelow, 1 / kRescaleBelow].
void rescale_coefficients(std::vector<double>& c, long& e) {
  double mx = 0;
  for (double v : c)
    mx = std::max(mx, std::fabs(v));
  if (!(mx > 0) || !std::isfinite(mx)) return;
  if (mx >= kRescaleBelow && mx <= 1 / kRescaleBelow) return;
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

// The four-lane form handles the loci of the polynomial form: every factor V + y U lies in
// [0, 4) after rescaling, so neither the coefficients (at most 4^n) nor the directly summed terms
// (at least 2^-(t n) for the terms that are not zero) leave the range of a double.
const int kMaxLanesLoci = kPolynomialLoci;

// The report of the series form: its elementary symmetric functions are those of degree K and
// below.
[[noreturn]] void seriesreport(double self, const scaled& sm, const PeelVector& pv,
                               const popFreq& pf, const std::vector<double>& U,
                               const std::vector<double>& V, const std::vector<int>& scale) {
  const int nloci = pv.nloci();
  founderSeries f;
  founderWorkspace w;
  f.build(U.data(), V.data(), 1, scale.data(), nullptr, nloci, false, w);
  std::vector<double> u, v, x, es = f.symmetric();
  es.push_back(0);  // report() lists all but the last
  double pvprod = 1, puprod = 1;
  for (int l = 0; l < nloci; ++l) {
    const double Ul = std::ldexp(U[l], scale[l]);
    const double Vl = std::ldexp(V[l], scale[l]);
    if (V[l] > 0) {
      v.push_back(Vl);
      x.push_back(Ul / Vl);
      pvprod *= Vl;
    } else {
      u.push_back(Ul);
      puprod *= Ul;
    }
  }
  report(self, pvprod, puprod, std::ldexp(sm.m, static_cast<int>(std::max(sm.e, -2000L))), es,
         f.ulocicount(), pv, pf, u, v, x);
}

// Multiplies a scaled number by x, keeping it within the range of a double.
void times(scaled& a, double x) {
  a.m *= x;
  keepinrange(a);
}

// 1 / (1 - s 2^-k) for k = 0 ... kmax, kept in w for the last s asked for.
const double* inversetable(double self, int kmax, founderWorkspace& w) {
  double& tableself = w.tableself;
  std::vector<double>& table = w.table;
  if (!(self == tableself) || static_cast<int>(table.size()) <= kmax) {
    if (!(self == tableself)) table.clear();
    tableself = self;
    for (int k = static_cast<int>(table.size()); k <= kmax; ++k) {
      table.push_back(1 / (1 - self / std::ldexp(1.0, k)));
    }
  }
  return table.data();
}

// The binary exponent of x, as ilogb gives it.
int binexp(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int field = static_cast<int>((bits >> 52) & 0x7ff);
  if (field == 0 || field == 0x7ff) return std::ilogb(x);  // subnormal, infinite or NaN
  return field - 1023;
}

// The number t0 of terms of the series over t summed directly when `negative` loci have U < 0:
// 0 without any, else 1 + ceil(log2(negative)), so that 2^-t0 |U/V| <= 1 / (2 negative) in the
// polynomial tail.
int directterms(int negative) {
  int t0 = 0;
  if (negative > 0) {
    t0 = 1;
    while ((1 << (t0 - 1)) < negative)
      ++t0;
  }
  return t0;
}

// The founder probability as a scaled number, from the reductions (U_l, V_l) 2^scale_l of every
// locus.
//
// Loci with V = 0 contribute 2^-t U alone (the u-loci; z of them). For the others the product
// P(y) = prod_l (V_l + y U_l) is multiplied out into coefficients c_j, so that
//   sum_t s^t 2^-tz P(2^-t) = sum_j c_j / (1 - s 2^-(z+j)).
// When some U_l are negative the coefficients alternate and cancel; the first t0 terms of the
// series over t are then summed directly (each a product of non-negative factors) and the
// polynomial form is used for the tail t >= t0 only, where 2^-t0 |U/V| is small enough that the
// coefficients no longer cancel.
//
// Each locus is rescaled by a power of two (which never rounds) so that max(|U|, V) lies in
// [1, 2). The coefficients then stay in range: their absolute sum is at least the product of the
// factors' larger coefficients (at least 1) and at most 4^n.
//
// The reductions of locus l are Uin[l * stride], Vin[l * stride], with the scale scale1[l] (plus
// scale2[l] when scale2 is given).
//
// When impossible is given, a locus with U = V = 0 sets it and ends the evaluation with 0.
__attribute__((optimize("no-tree-vectorize"))) scaled polynomialfounder(
    double self, const double* Uin, const double* Vin, std::size_t stride, const int* scale1,
    const int* scale2, int nloci, founderWorkspace& w, bool* impossible = nullptr) {
  w.U.resize(nloci);
  w.V.resize(nloci);
  double* U = w.U.data();
  double* V = w.V.data();
  long e = 0;
  scaled pu{1, 0};  // product of U over the u-loci
  int negative = 0, n = 0, zeros = 0;
  for (int l = 0; l < nloci; ++l) {
    e += scale1[l];
    if (scale2 != nullptr) e += scale2[l];
    const double Ul = Uin[l * stride], Vl = Vin[l * stride];
    if (Vl > 0) {
      const int k = binexp(std::max(std::fabs(Ul), Vl));
      if (k > -1000 && k < 1000) {
        const double f = pow2d(-k);
        U[n] = Ul * f;
        V[n] = Vl * f;
      } else {
        U[n] = std::ldexp(Ul, -k);
        V[n] = std::ldexp(Vl, -k);
      }
      e += k;
      if (U[n] < 0) ++negative;
      ++n;
    } else {
      if (Ul == 0 && impossible != nullptr) {
        // No genotype of the root fits the data at this locus.
        *impossible = true;
        return scaled{};
      }
      times(pu, Ul);
      ++zeros;
    }
  }
  w.zeros = zeros;

  w.c.resize(n + 1);
  double* c = w.c.data();
  c[0] = 1.0;
  w.ce = 0;
  for (int l = 0, untilcheck = 200; l < n; ++l) {
    const double Ul = U[l], Vl = V[l];
    c[l + 1] = c[l] * Ul;
    for (int j = l; j > 0; --j)
      c[j] = c[j] * Vl + c[j - 1] * Ul;
    c[0] *= Vl;
    if (--untilcheck == 0) {  // 4^200 is still far from overflow
      rescale_coefficients(w.c, w.ce);
      untilcheck = 200;
    }
  }

  // With 2^-t0 |U/V| at most 1/(2 negative), the cancellation in the tail costs less than two
  // bits: the sum of |c_j| y^j exceeds |P(y)| by at most ((1 + d) / (1 - d))^negative < e^1.1.
  const int t0 = directterms(negative);

  // Tail: sum_j c_j r_j^t0 / (1 - r_j), r_j = s 2^-(z+j), each r_j^t0 2^-t0 times the one before.
  scaled sum;
  {
    const double* inv = inversetable(self, zeros + n, w);
    double r = zeros < 1000 ? self * pow2d(-zeros) : self / std::ldexp(1.0, zeros);
    double wt = 1.0;
    for (int t = 0; t < t0; ++t)
      wt *= r;
    const double halving = pow2d(-t0);
    double tail = 0;
    for (int j = 0; j <= n; ++j, wt *= halving)
      tail += c[j] * wt * inv[zeros + j];
    sum.m = tail;
    sum.e = w.ce;
    keepinrange(sum);
  }
  // Head: sum_{t < t0} s^t 2^-tz P(2^-t), each term a product of non-negative factors.
  double st = 1, y = 1;
  for (int t = 0; t < t0; ++t, st *= self, y *= 0.5) {
    if (st == 0) break;
    scaled term;
    const long shift = -static_cast<long>(t) * zeros;
    if (shift > -1000) {
      term.m = st * pow2d(static_cast<int>(shift));
      term.e = 0;
    } else {
      term.m = st;
      term.e = shift;
    }
    // After t >= 1 every factor is at least 2^-t; the range is checked every eight factors.
    for (int l = 0; l < n; ++l) {
      term.m *= V[l] + y * U[l];
      if ((l & 7) == 7) keepinrange(term);
    }
    keepinrange(term);
    sum = add(sum, term);
  }

  scaled sm;
  sm.m = pu.m * (1 - self) * sum.m;
  sm.e = e + pu.e + sum.e;
  return sm;
}

// The founder probability of a root table: 0 when no genotype of the root that a founder can have
// fits the data at some locus (possible only where an allele has frequency 0: a null allele at
// the point mass 0 of its prior, in a tree that needs it); reports and throws when it is not
// positive otherwise, a table of zeros at some locus included.
scaled founder(double self, const PeelVector& pv, const popFreq& pf) {
  const int nloci = pv.nloci();
  founderWorkspace& w = threadfounderworkspace();
  std::vector<double>& U = w.rootU;
  std::vector<double>& V = w.rootV;
  std::vector<int>& scale = w.rootscale;
  U.resize(nloci);
  V.resize(nloci);
  scale.resize(nloci);
  for (int l = 0; l < nloci; ++l) {
    const std::pair<double, double> uv = pv.UV(pf[l], static_cast<unsigned>(l));
    U[l] = uv.first;
    V[l] = uv.second;
    scale[l] = pv.pv[l].scale();
  }
  // A table of zeros is a fault of the program (the moves refuse such trees): reported below.
  bool impossible = false;
  if (nloci > kPolynomialLoci) {
    const scaled sm =
        seriesfounder(self, U.data(), V.data(), 1, scale.data(), nullptr, nloci, &impossible, w);
    if (impossible && !pv.is_zero(0.0)) return scaled{};
    if (sm.m <= 0) seriesreport(self, sm, pv, pf, U, V, scale);
    return sm;
  }
  const scaled sm =
      polynomialfounder(self, U.data(), V.data(), 1, scale.data(), nullptr, nloci, w, &impossible);
  if (impossible && !pv.is_zero(0.0)) return scaled{};
  if (sm.m <= 0) {
    // Report in the terms of the straightforward computation.
    std::vector<double> u, v, x, es(w.c.size());
    double pvprod = 1, puprod = 1;
    for (int l = 0; l < nloci; ++l) {
      const double Ul = std::ldexp(U[l], scale[l]);
      const double Vl = std::ldexp(V[l], scale[l]);
      if (V[l] > 0) {
        v.push_back(Vl);
        x.push_back(Ul / Vl);
        pvprod *= Vl;
      } else {
        u.push_back(Ul);
        puprod *= Ul;
      }
    }
    for (std::size_t j = 0; j < w.c.size(); ++j)
      es[j] = w.c[0] != 0 ? w.c[j] / w.c[0] : w.c[j];
    report(self, pvprod, puprod, std::ldexp(sm.m, static_cast<int>(std::max(sm.e, -2000L))), es,
           w.zeros, pv, pf, u, v, x);
  }
  return sm;
}

}  // namespace

scaled psamplescaled(double self, const PeelVector& pv, const popFreq& pf) {
  return founder(self, pv, pf);
}

double lpsample(double self, const PeelVector& pv, const popFreq& pf) {
  return founder(self, pv, pf).log();
}

double psample(double self, const PeelVector& pv, const popFreq& pf) {
  return founder(self, pv, pf).value();
}

namespace {

typedef double v4d __attribute__((vector_size(32)));
typedef long long v4i __attribute__((vector_size(32)));

// The founder probability of one root of a batch (founderprobabilities' layout, the root's scales
// at rootscale[l]).
founderStatus onelane(double self, const double* U, const double* V, std::size_t stride,
                      const int* locusscale, const int* rootscale, int nloci, scaled* p,
                      founderWorkspace& w) {
  bool impossible = false;
  // The scales of a locus are summed in integers, in either order.
  const int* scale1 = locusscale != nullptr ? locusscale : rootscale;
  const int* scale2 = locusscale != nullptr ? rootscale : nullptr;
  if (nloci > kPolynomialLoci) {
    *p = seriesfounder(self, U, V, stride, scale1, scale2, nloci, &impossible, w);
  } else {
    *p = polynomialfounder(self, U, V, stride, scale1, scale2, nloci, w, &impossible);
  }
  return founderstatusof(*p, impossible);
}

// The founder probabilities of n <= 4 roots side by side, lane i holding root i (the lanes from n
// on copy root n - 1 and are not written; full when n = 4). Every locus, V = 0 or not, is one
// factor V + y U of the polynomial, rescaled so that max(|U|, V) lies in [1, 2); as in founder(),
// the first t0 terms of the series over t are summed directly and the polynomial serves for the
// tail. The lanes share t0, the largest any lane needs, so a root's result depends on the roots
// beside it by rounding only. A result that is not positive is marked notpositive, for the
// one-lane form. Returns false, with nothing written, for more than kMaxLanesLoci loci, s >= 1 or
// reductions near the ends of the range of a double.
template <bool full>
inline __attribute__((always_inline)) bool fourlanes(double self, const double* U, const double* V,
                                                     std::size_t stride, const int* locusscale,
                                                     const int* rootscale, int nloci, int n,
                                                     scaled* p, founderStatus* status,
                                                     founderWorkspace& w) {
  if (nloci > kMaxLanesLoci || !(self < 1)) return false;
  v4d su[kMaxLanesLoci], sv[kMaxLanesLoci];
  const v4d zerod = {0, 0, 0, 0};
  v4i ksum = {0, 0, 0, 0}, negative = {0, 0, 0, 0}, none = {0, 0, 0, 0}, bad = {0, 0, 0, 0};
  const v4i absmask = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                       0x7fffffffffffffffLL};
  const int o1 = std::min(1, n - 1), o2 = std::min(2, n - 1), o3 = std::min(3, n - 1);
  for (int l = 0; l < nloci; ++l) {
    v4d u, v;
    const double *Ul = U + l * stride, *Vl = V + l * stride;
    if constexpr (full) {
      std::memcpy(&u, Ul, sizeof u);
      std::memcpy(&v, Vl, sizeof v);
    } else {
      u = v4d{Ul[0], Ul[o1], Ul[o2], Ul[o3]};
      v = v4d{Vl[0], Vl[o1], Vl[o2], Vl[o3]};
    }
    v4i ubits;
    std::memcpy(&ubits, &u, sizeof ubits);
    const v4i aubits = ubits & absmask;
    v4d au;
    std::memcpy(&au, &aubits, sizeof au);
    const v4d mx = au > v ? au : v;
    v4i bits;
    std::memcpy(&bits, &mx, sizeof bits);
    const v4i field = (bits >> 52) & 0x7ff;
    const v4i zero = mx == zerod;  // no genotype fits: the lane's probability is 0
    // Subnormal, huge, infinite or not a number: left to the one-lane form.
    bad |= ((field < 2) | (field > 2045)) & ~zero;
    const v4i k = zero ? v4i{0, 0, 0, 0} : field - 1023;
    const v4i fbits = (1023 - k) << 52;
    v4d f;
    std::memcpy(&f, &fbits, sizeof f);
    su[l] = u * f;
    sv[l] = v * f;
    ksum += k;
    negative -= su[l] < zerod;
    none |= zero;
  }
  if (bad[0] | bad[1] | bad[2] | bad[3]) return false;

  int most = 0;
  for (int i = 0; i < 4; ++i)
    most = std::max(most, static_cast<int>(negative[i]));
  const int t0 = directterms(most);

  // Coefficients of prod_l (V_l + y U_l).
  v4d c[kMaxLanesLoci + 1];
  c[0] = v4d{1, 1, 1, 1};
  for (int l = 0; l < nloci; ++l) {
    const v4d Ul = su[l], Vl = sv[l];
    c[l + 1] = c[l] * Ul;
    for (int j = l; j > 0; --j)
      c[j] = c[j] * Vl + c[j - 1] * Ul;
    c[0] *= Vl;
  }
  // Tail: sum_j c_j s^t0 2^-t0 j / (1 - s 2^-j).
  const double* inv = inversetable(self, nloci, w);
  double wt = 1.0;
  for (int t = 0; t < t0; ++t)
    wt *= self;
  const double halving = pow2d(-t0);
  v4d sum = zerod;
  for (int j = 0; j <= nloci; ++j, wt *= halving)
    sum += c[j] * (wt * inv[j]);
  // Head: sum_{t < t0} s^t prod_l (V_l + 2^-t U_l).
  double st = 1, y = 1;
  for (int t = 0; t < t0; ++t, st *= self, y *= 0.5) {
    if (st == 0) break;
    v4d term = v4d{st, st, st, st};
    for (int l = 0; l < nloci; ++l)
      term *= sv[l] + y * su[l];
    sum += term;
  }
  sum *= 1 - self;

  long common = 0;
  if (locusscale != nullptr) {
    for (int l = 0; l < nloci; ++l)
      common += locusscale[l];
  }
  for (int i = 0; i < n; ++i) {
    long ei = common + ksum[i];
    for (int l = 0; l < nloci; ++l)
      ei += rootscale[i * nloci + l];
    if (none[i]) {
      p[i] = scaled{};
      status[i] = founderStatus::impossible;
    } else {
      p[i] = scaled{sum[i], ei};
      status[i] = founderstatusof(p[i], false);
    }
  }
  return true;
}

}  // namespace

// Compiled for AVX2 and for the baseline, with the four-lane form inlined.
VARNOW_KERNEL void founderprobabilities(double self, const double* U, const double* V,
                                        std::size_t stride, const int* locusscale,
                                        const int* rootscale, int nloci, int count, scaled* p,
                                        founderStatus* status, founderWorkspace& w) {
  if (nloci > kPolynomialLoci) {
    seriesfounders(self, U, V, stride, locusscale, rootscale, nloci, count, p, status, w);
    return;
  }
  for (int j = 0; j < count; j += 4) {
    const int n = std::min(4, count - j);
    const int* rs = rootscale + static_cast<std::size_t>(j) * nloci;
    const bool lanes = n == 4 ? fourlanes<true>(self, U + j, V + j, stride, locusscale, rs, nloci,
                                                n, p + j, status + j, w)
                              : fourlanes<false>(self, U + j, V + j, stride, locusscale, rs, nloci,
                                                 n, p + j, status + j, w);
    for (int i = 0; i < n; ++i) {
      if (lanes && status[j + i] != founderStatus::notpositive) continue;
      status[j + i] = onelane(self, U + j + i, V + j + i, stride, locusscale,
                              rs + static_cast<std::size_t>(i) * nloci, nloci, p + j + i, w);
    }
  }
}

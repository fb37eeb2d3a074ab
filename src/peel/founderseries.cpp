#include "peel/founderseries.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "prob/util.h"

namespace {

// The head terms stop where A <= 2^-3, with a degree K of at most 11: a head term more shrinks
// the degree by one or two only, a term less grows it by three.
const double kStaticA = 0.125;
// With updates the degree serves twice the A of the start, and at most this.
const double kUpdatesA = 0.25;

// A locus whose x_l lies below -1 by more than this (no table of probabilities gives one) has
// its head factors multiplied in one at a time, with the range kept after each.
const double kRegularX = -1.0 - 0x1p-10;

// The binary exponent of a finite x > 0, as ilogb gives it.
int binexp(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int field = static_cast<int>((bits >> 52) & 0x7ff);
  if (field == 0 || field == 0x7ff) return std::ilogb(x);  // subnormal, infinite or NaN
  return field - 1023;
}

// x 2^-k for any k.
double shift(double x, int k) {
  return k > -1000 && k < 1000 ? x * pow2d(-k) : std::ldexp(x, -k);
}

// One locus's reduction, shifted by a power of two so that max(|U|, V) lies in [1, 2).
struct shifted {
  double u = 0, v = 0;
  int k = 0;  // the shift: U = u 2^k
  bool vlocus = false;
  bool impossible = false;
};

// A V below 2^-1020 of |U| counts as 0, so that x stays within the range of a double; that changes
// the result at s = 1 only (elsewhere the terms where V + 2^-t U differs from 2^-t U carry the
// factor s^t 2^-t, t > 1020, far below the others).
shifted shiftlocus(double U, double V) {
  shifted r;
  const double mx = std::max(std::fabs(U), V > 0 ? V : 0.0);
  if (mx == 0) {
    r.impossible = true;  // no genotype of the root fits the data at this locus
    return r;
  }
  r.k = std::isfinite(mx) ? binexp(mx) : 0;
  r.u = shift(U, r.k);
  if (V > 0) r.v = shift(V, r.k);
  r.vlocus = r.v >= 0x1p-1020 || (V > 0 && !std::isfinite(mx));
  if (!r.vlocus) r.v = 0;
  return r;
}

// a times x (or divided by x), for any finite x: a factor far from 1 is split into its mantissa
// and binary exponent first.
void times(scaled& a, double x) {
  const double mag = std::fabs(x);
  if (mag < 0x1p-200 || mag > 0x1p200) {
    if (mag == 0 || !std::isfinite(mag)) {
      a.m *= x;
      return;
    }
    const int k = binexp(mag);
    a.m *= shift(x, k);
    a.e += k;
  } else {
    a.m *= x;
  }
  keepinrange(a);
}

void divide(scaled& a, double x) {
  const double mag = std::fabs(x);
  if (mag < 0x1p-200 || mag > 0x1p200) {
    if (mag == 0 || !std::isfinite(mag)) {
      a.m /= x;
      return;
    }
    const int k = binexp(mag);
    a.m /= shift(x, k);
    a.e -= k;
  } else {
    a.m /= x;
  }
  keepinrange(a);
}

// Head terms t below this are multiplied without a look at each factor, the range kept every
// block of loci: a regular locus's factors lie in [2^-(t+1), 4) for t >= 1.
const int kFastTerms = 200;

// The smallest degree K for which the terms of Q(w) above K, summed for w <= 1, are at most
// 2^-64 of the tail they are left out of (founderseries.h).
int degreefor(double A) {
  if (!(A > 0)) return 0;
  double term = 1;  // A^(K+1) / (K+1)!
  for (int K = 0;; ++K) {
    term *= A / (K + 1);
    const double rest = term / (1 - A / (K + 2));
    if (rest / ((1 - A) * (1 - std::ldexp(1.0, -(K + 1)))) <= 0x1p-64 || K >= 200) return K;
  }
}

}  // namespace

scaled seriesvalue(double self, int t1, int K, int z, const double* hm, const long* he,
                   const double* b, const scaled& pu, const scaled& pv, founderWorkspace& w) {
  // s^t and the head terms s^t 2^-tz P_t as mantissas and exponents, summed on the largest
  // exponent: (1 - s) times their sum is the head.
  std::vector<double>& tm = w.tm;
  std::vector<long>& te = w.te;
  tm.resize(t1);
  te.resize(t1);
  scaled st{1, 0};
  long top = std::numeric_limits<long>::min();
  int terms = 0;
  for (; terms < t1 && st.m != 0; ++terms) {
    scaled term{st.m * hm[terms], st.e + he[terms] - static_cast<long>(terms) * z};
    keepinrange(term);
    tm[terms] = term.m;
    te[terms] = term.e;
    if (term.m != 0) top = std::max(top, term.e);
    times(st, self);
  }
  scaled head;
  if (top != std::numeric_limits<long>::min()) {
    double sum = 0;
    for (int t = 0; t < terms; ++t) {
      const long d = te[t] - top;
      if (tm[t] != 0 && d > -1100)
        sum += d >= -1022 ? tm[t] * pow2d(static_cast<int>(d))
                          : std::ldexp(tm[t], static_cast<int>(d));
    }
    head = scaled{sum * (1 - self), top};
    keepinrange(head);
  }
  // Tail: prod V s^t1 2^-t1 z sum_j b_j (1 - s) / (1 - s 2^-(z + j)), the factor of j = 0 and
  // z = 0 being 1 (also at s = 1).
  double c = 0;
  for (int j = 0; j <= K; ++j) {
    const int k = z + j;
    const double sk = k <= 1022 ? self * pow2d(-k) : std::ldexp(self, -std::min(k, 2000));
    c += b[j] * (k == 0 ? 1.0 : (1 - self) / (1 - sk));
  }
  scaled tail{st.m * pv.m, st.e + pv.e - static_cast<long>(t1) * z};
  keepinrange(tail);
  times(tail, c);
  scaled r = add(head, tail);
  r.m *= pu.m;
  r.e += pu.e;
  keepinrange(r);
  return r;
}

bool founderSeries::factor(double U, double V, int scale, int sign) {
  const shifted f = shiftlocus(U, V);
  if (f.impossible) {
    impossible_ += sign;
    return true;
  }
  e_ += sign * (static_cast<long>(f.k) + scale);
  if (!f.vlocus) {
    z_ += sign;
    if (sign > 0) {
      times(pu_, f.u);
    } else {
      divide(pu_, f.u);
    }
    return true;
  }
  const double x = f.u / f.v;
  if (sign > 0) {
    times(pv_, f.v);
    for (int t = 0; t < t1_; ++t)
      headtimes(t, f.v + y_[t] * f.u, +1);
    const double a = std::ldexp(x, -t1_);
    for (int j = K_; j > 0; --j)
      b_[j] += a * b_[j - 1];
    S_ += std::fabs(x);
    Serror_ += 0x1p-52 * (S_ + std::fabs(x));
    return true;
  }
  for (int t = 0; t < t1_; ++t) {
    if (f.v + y_[t] * f.u == 0) return false;
  }
  divide(pv_, f.v);
  for (int t = 0; t < t1_; ++t)
    headtimes(t, f.v + y_[t] * f.u, -1);
  const double a = std::ldexp(x, -t1_);
  for (int j = 1; j <= K_; ++j)
    b_[j] -= a * b_[j - 1];
  S_ -= std::fabs(x);
  Serror_ += 0x1p-52 * (S_ + std::fabs(x));
  return true;
}

void founderSeries::build(const double* U, const double* V, std::size_t stride, const int* scale1,
                          const int* scale2, int nloci, bool updates, founderWorkspace& w) {
  e_ = 0;
  z_ = 0;
  impossible_ = 0;
  pu_ = scaled{1, 0};
  pv_ = scaled{1, 0};
  S_ = 0;
  Serror_ = 0;
  // First pass: the shifts, the u-loci and S; the v-loci's shifted values are kept for the
  // second.
  std::vector<double>& su = w.su;
  std::vector<double>& sv = w.sv;
  su.clear();
  sv.clear();
  bool finite = true;
  for (int l = 0; l < nloci; ++l) {
    const double Ul = U[l * stride], Vl = V[l * stride];
    e_ += scale1[l];
    if (scale2 != nullptr) e_ += scale2[l];
    const shifted f = shiftlocus(Ul, Vl);
    if (f.impossible) {
      ++impossible_;
      continue;
    }
    e_ += f.k;
    if (!f.vlocus) {
      ++z_;
      times(pu_, f.u);
      continue;
    }
    su.push_back(f.u);
    sv.push_back(f.v);
    S_ += std::fabs(f.u / f.v);
    finite = finite && std::isfinite(Ul) && std::isfinite(Vl);
  }
  // The head terms: the smallest t1 with 2^-t1 S <= 1/8 (reductions that are not finite give a
  // result that is not a number). With updates the degree serves twice the A of the start.
  t1_ = 0;
  if (finite && std::isfinite(S_)) {
    while (std::ldexp(S_, -t1_) > kStaticA)
      ++t1_;
  }
  const double A = std::ldexp(S_, -t1_);
  const double served = updates ? std::min(kUpdatesA, std::max(2 * A, 0x1p-8)) : A;
  K_ = degreefor(served);
  Slimit_ = std::ldexp(served, t1_);
  if (!finite) pu_.m = std::numeric_limits<double>::quiet_NaN();

  y_.resize(t1_);
  for (int t = 0; t < t1_; ++t)
    y_[t] = std::ldexp(1.0, -t);
  hm_.assign(t1_, 1.0);
  he_.assign(t1_, 0);
  b_.assign(K_ + 1, 0.0);
  b_[0] = 1;

  // Second pass: the head products and the coefficients of Q. After t >= 1 every factor of a
  // regular locus lies in [2^-(t+1), 4), so the products of the first kFastTerms terms are kept in
  // range every `block` loci; the factor of t = 0, V + U, may be as small as a probability can
  // be, and it, the terms beyond and irregular loci are kept in range factor by factor.
  const int n = static_cast<int>(su.size());
  const int fast = std::min(t1_, kFastTerms);
  const int block = std::max(1, std::min(16, 200 / (fast + 1)));
  const double* u = su.data();
  const double* v = sv.data();
  double* hm = hm_.data();
  long* he = he_.data();
  for (int l0 = 0; l0 < n; l0 += block) {
    const int l1 = std::min(n, l0 + block);
    for (int l = l0; l < l1; ++l) {
      const double ul = u[l], vl = v[l], x = ul / vl;
      times(pv_, vl);
      if (t1_ > 0) {
        scaled h0{hm[0], he[0]};
        times(h0, vl + ul);
        hm[0] = h0.m;
        he[0] = h0.e;
      }
      int t = 1;
      if (x >= kRegularX) {
        for (; t < fast; ++t)
          hm[t] *= vl + y_[t] * ul;
      }
      for (; t < t1_; ++t) {
        scaled ht{hm[t], he[t]};
        times(ht, vl + y_[t] * ul);
        hm[t] = ht.m;
        he[t] = ht.e;
      }
      const double a = std::ldexp(x, -t1_);
      for (int j = K_; j > 0; --j)
        b_[j] += a * b_[j - 1];
    }
    for (int t = 1; t < fast; ++t) {
      scaled ht{hm[t], he[t]};
      keepinrange(ht);
      hm[t] = ht.m;
      he[t] = ht.e;
    }
  }
}

void founderSeries::headtimes(int t, double x, int sign) {
  scaled h{hm_[t], he_[t]};
  if (sign > 0) {
    times(h, x);
  } else {
    divide(h, x);
  }
  hm_[t] = h.m;
  he_[t] = h.e;
}

bool founderSeries::replace(double U, double V, int scale, double Unew, double Vnew, int scalenew) {
  if (!factor(U, V, scale, -1)) return false;
  factor(Unew, Vnew, scalenew, +1);
  // S_ + Serror_ bounds S from above. Far below the limit, the head has more terms than it needs.
  const double bound = S_ + Serror_;
  if (!std::isfinite(bound)) return true;  // not a number, as built
  return bound <= Slimit_ && (t1_ == 0 || bound > std::ldexp(Slimit_, -8));
}

scaled founderSeries::value(double self, founderWorkspace& w) const {
  if (impossible_ > 0) return scaled{};
  return seriesvalue(self, t1_, K_, z_, hm_.data(), he_.data(), b_.data(),
                     scaled{pu_.m, pu_.e + e_}, pv_, w);
}

std::vector<double> founderSeries::symmetric() const {
  std::vector<double> e(b_.size());
  for (std::size_t j = 0; j < b_.size(); ++j)
    e[j] = std::ldexp(b_[j], static_cast<int>(std::min<long>(static_cast<long>(j) * t1_, 4000)));
  return e;
}

scaled seriesfounder(double self, const double* U, const double* V, std::size_t stride,
                     const int* scale1, const int* scale2, int nloci, bool* impossible,
                     founderWorkspace& w) {
  founderSeries& f = w.series;
  f.build(U, V, stride, scale1, scale2, nloci, false, w);
  if (impossible != nullptr) *impossible = f.impossible();
  return f.value(self, w);
}

founderWorkspace& threadfounderworkspace() {
  static thread_local founderWorkspace w;
  return w;
}

namespace {

typedef double v4d __attribute__((vector_size(32)));
typedef long long v4i __attribute__((vector_size(32)));

// n four-lane vectors within storage, aligned as the vectors must be (a std::vector of the vector
// type would not be).
template <class V, class E>
V* lanevectors(std::vector<E>& storage, std::size_t n) {
  storage.resize(4 * n + 4);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(storage.data());
  return reinterpret_cast<V*>((at + 31) & ~static_cast<std::uintptr_t>(31));
}

// v split into a mantissa and a binary exponent: v = m 2^k, exactly, for finite v >= 0 (0 stays
// 0 with k = 0; a subnormal v gets a mantissa below 1).
inline __attribute__((always_inline)) void split(v4d v, v4d& m, v4i& k) {
  v4i bits;
  std::memcpy(&bits, &v, sizeof bits);
  const v4i field = (bits >> 52) & 0x7ff;
  const v4i zero = v == v4d{0, 0, 0, 0};
  k = zero ? v4i{0, 0, 0, 0} : field - 1023;
  const v4i fbits = (1023 - k) << 52;
  v4d f;
  std::memcpy(&f, &fbits, sizeof f);
  m = v * f;
}

// Moves the binary exponents of the mantissas m into e.
inline __attribute__((always_inline)) void normalise(v4d& m, v4i& e) {
  v4d mm;
  v4i k;
  split(m, mm, k);
  m = mm;
  e += k;
}

// The founder probabilities of n <= 4 roots side by side, lane i holding root i (the lanes from n
// on copy root n - 1 and are not written); the layout of founderprobabilities. The lanes share the
// number of head terms and the degree, the largest any lane needs. Returns false, with nothing
// written, when a lane holds reductions near the ends of the range of a double, a ratio x beyond
// 2^60 or below the regular ones, or not a number: the roots are then taken one at a time. A
// result that is not positive is marked notpositive.
template <bool full>
inline __attribute__((always_inline)) bool serieslanes(double self, const double* U,
                                                       const double* V, std::size_t stride,
                                                       const int* locusscale, const int* rootscale,
                                                       int nloci, int n, scaled* p,
                                                       founderStatus* status, founderWorkspace& w) {
  v4d* lu = lanevectors<v4d>(w.lu, nloci);
  v4d* lv = lanevectors<v4d>(w.lv, nloci);
  v4d* lx = lanevectors<v4d>(w.lx, nloci);
  const v4d zerod = {0, 0, 0, 0}, oned = {1, 1, 1, 1};
  const v4i zeroi = {0, 0, 0, 0};
  const v4i absmask = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                       0x7fffffffffffffffLL};
  v4i ksum = zeroi, ulocus = zeroi, none = zeroi, bad = zeroi;
  v4d S = zerod;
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
    const v4i vpos = v > zerod;
    const v4d mx = vpos & (v > au) ? v : au;
    v4i bits;
    std::memcpy(&bits, &mx, sizeof bits);
    const v4i field = (bits >> 52) & 0x7ff;
    const v4i zero = mx == zerod;  // no genotype fits: the lane's probability is 0
    bad |= ((field < 2) | (field > 2045)) & ~zero;
    const v4i k = zero ? zeroi : field - 1023;
    const v4i fbits = (1023 - k) << 52;
    v4d f;
    std::memcpy(&f, &fbits, sizeof f);
    const v4d su = u * f, sv = vpos ? v * f : zerod;
    // A v-locus whose x is beyond 2^60 needs more head terms than the lanes keep.
    bad |= vpos & (sv < 0x1p-60);
    const v4d x = vpos ? su / (vpos ? sv : oned) : zerod;
    bad |= x < kRegularX;
    v4i xbits;
    std::memcpy(&xbits, &x, sizeof xbits);
    const v4i axbits = xbits & absmask;
    v4d ax;
    std::memcpy(&ax, &axbits, sizeof ax);
    S += ax;
    lu[l] = su;
    lv[l] = sv;
    lx[l] = x;
    ksum += k;
    ulocus -= ~vpos & ~zero;
    none |= zero;
  }
  if (bad[0] | bad[1] | bad[2] | bad[3]) return false;
  for (int i = 0; i < 4; ++i) {
    if (!(S[i] <= 0x1p80)) return false;  // not a number
  }

  int t1 = 0;
  double A = 0;
  for (int i = 0; i < 4; ++i) {
    int t = 0;
    while (std::ldexp(S[i], -t) > kStaticA)
      ++t;
    t1 = std::max(t1, t);
  }
  for (int i = 0; i < 4; ++i)
    A = std::max(A, std::ldexp(S[i], -t1));
  const int K = degreefor(A);
  v4d* hm = lanevectors<v4d>(w.hm, t1);
  v4i* he = lanevectors<v4i>(w.he, t1);
  v4d* b = lanevectors<v4d>(w.b, K + 1);
  for (int t = 0; t < t1; ++t) {
    hm[t] = oned;
    he[t] = zeroi;
  }
  for (int j = 0; j <= K; ++j)
    b[j] = j == 0 ? oned : zerod;
  const double shrink = pow2d(-t1);
  std::vector<double>& y = w.y;
  y.resize(t1);
  for (int t = 0; t < t1; ++t)
    y[t] = pow2d(-t);
  // The product of the v-loci's V and of the u-loci's U, and the head products: factors of t >= 1
  // lie in [2^-(t+1), 4) (every x is regular), those of t = 0 and the V and U are split into
  // mantissa and exponent locus by locus.
  v4d pvm = oned, pum = oned;
  v4i pve = zeroi, pue = zeroi;
  const int block = std::max(1, std::min(16, 200 / (t1 + 1)));
  for (int l0 = 0; l0 < nloci; l0 += block) {
    const int l1 = std::min(nloci, l0 + block);
    for (int l = l0; l < l1; ++l) {
      const v4d ul = lu[l], vl = lv[l], x = lx[l];
      const v4i vlocus = vl > zerod;
      v4d m;
      v4i k;
      split(vlocus ? vl : oned, m, k);
      pvm *= m;
      pve += k;
      // |U| of a u-locus lies in [1, 2).
      pum *= vlocus ? oned : ul;
      if (t1 > 0) {
        split(vlocus ? vl + ul : oned, m, k);
        hm[0] *= m;
        he[0] += k;
      }
      for (int t = 1; t < t1; ++t)
        hm[t] *= vlocus ? vl + y[t] * ul : oned;
      const v4d a = x * shrink;
      for (int j = K; j > 0; --j)
        b[j] += a * b[j - 1];
    }
    normalise(pvm, pve);
    normalise(pum, pue);
    for (int t = 0; t < t1; ++t)
      normalise(hm[t], he[t]);
  }

  long common = 0;
  if (locusscale != nullptr) {
    for (int l = 0; l < nloci; ++l)
      common += locusscale[l];
  }
  // Each lane's parts, one after the other.
  std::vector<double>& lm = w.lm;
  std::vector<double>& lb = w.lb;
  std::vector<long>& le = w.le;
  lm.resize(t1);
  le.resize(t1);
  lb.resize(K + 1);
  for (int i = 0; i < n; ++i) {
    if (none[i]) {
      p[i] = scaled{};
      status[i] = founderStatus::impossible;
      continue;
    }
    long ei = common + ksum[i] + pue[i];
    for (int l = 0; l < nloci; ++l)
      ei += rootscale[static_cast<std::size_t>(i) * nloci + l];
    for (int t = 0; t < t1; ++t) {
      lm[t] = hm[t][i];
      le[t] = he[t][i];
    }
    for (int j = 0; j <= K; ++j)
      lb[j] = b[j][i];
    p[i] = seriesvalue(self, t1, K, static_cast<int>(ulocus[i]), lm.data(), le.data(), lb.data(),
                       scaled{pum[i], ei}, scaled{pvm[i], pve[i]}, w);
    status[i] = founderstatusof(p[i], false);
  }
  return true;
}

}  // namespace

VARNOW_KERNEL void seriesfounders(double self, const double* U, const double* V, std::size_t stride,
                                  const int* locusscale, const int* rootscale, int nloci, int count,
                                  scaled* p, founderStatus* status, founderWorkspace& w) {
  for (int j = 0; j < count; j += 4) {
    const int n = std::min(4, count - j);
    const int* rs = rootscale + static_cast<std::size_t>(j) * nloci;
    const bool done = n == 4 ? serieslanes<true>(self, U + j, V + j, stride, locusscale, rs, nloci,
                                                 n, p + j, status + j, w)
                             : serieslanes<false>(self, U + j, V + j, stride, locusscale, rs, nloci,
                                                  n, p + j, status + j, w);
    if (done) continue;
    for (int i = 0; i < n; ++i) {
      bool impossible = false;
      const int* own = rs + static_cast<std::size_t>(i) * nloci;
      p[j + i] = seriesfounder(self, U + j + i, V + j + i, stride,
                               locusscale != nullptr ? locusscale : own,
                               locusscale != nullptr ? own : nullptr, nloci, &impossible, w);
      status[j + i] = founderstatusof(p[j + i], impossible);
    }
  }
}

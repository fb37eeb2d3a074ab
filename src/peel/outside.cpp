#include "peel/outside.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace outside {

namespace {

// G(w)(a) = w{a, a} + (1/2) sum_{j != a} w{a, j} for every allele a.
void outcrossreduce(const double* w, int A, double* out) {
  for (int a = 0; a < A; ++a) {
    double half = 0;
    for (int j = 0; j < a; ++j)
      half += w[A * j + a];
    for (int j = a + 1; j < A; ++j)
      half += w[A * a + j];
    out[a] = w[A * a + a] + 0.5 * half;
  }
}

// Moves powers of two into the scale when the largest magnitude mx of the pair (upper triangles)
// is below kRescaleBelow.
void rescale(double* w, int A, double mx, int* scale) {
  if (!(mx > 0) || mx >= kRescaleBelow) return;
  const int e = std::ilogb(mx);
  const std::size_t AA = static_cast<std::size_t>(A) * A;
  for (int i = 0; i < A; ++i) {
    for (int j = i; j < A; ++j) {
      w[A * i + j] = std::ldexp(w[A * i + j], -e);
      w[AA + A * i + j] = std::ldexp(w[AA + A * i + j], -e);
    }
  }
  *scale += e;
}

}  // namespace

void root(double* w, int A, const std::vector<double>& q, int* scale) {
  double* u = w;
  double* v = w + static_cast<std::size_t>(A) * A;
  std::fill(w, w + pairsize(A), 0.0);
  for (int i = 0; i < A; ++i) {
    u[A * i + i] = -q[i] * (1 - q[i]);
    v[A * i + i] = q[i];
    for (int j = i + 1; j < A; ++j)
      u[A * i + j] = 2 * q[i] * q[j];
  }
  *scale = 0;
}

void multiply(double* w, const double* src, int srcscale, const Peel& t, int* scale) {
  const int A = t.alleles();
  const std::size_t AA = static_cast<std::size_t>(A) * A;
  const double* x = t.data();
  double mx = 0;
  for (int i = 0; i < A; ++i) {
    for (int j = i; j < A; ++j) {
      const std::size_t k = static_cast<std::size_t>(A) * i + j;
      const double u = src[k] * x[k], v = src[AA + k] * x[k];
      w[k] = u;
      w[AA + k] = v;
      mx = std::max(mx, std::fabs(u));
      mx = std::max(mx, v);
    }
  }
  *scale = srcscale + t.scale();
  rescale(w, A, mx, scale);
}

void multiplyreduce(double* w, const double* src, int srcscale, const Peel& t, int* scale,
                    double* f) {
  // The reduced tables' sums row by row: allele a's sum takes w{i, a} for i < a in increasing i
  // (from the rows above), then w{a, j} for j > a in increasing j (from its own row), the order
  // of reduce()'s column and row, so the sums are the same numbers.
  const int A = t.alleles();
  const std::size_t AA = static_cast<std::size_t>(A) * A;
  const double* x = t.data();
  double hu[64], hv[64];
  std::vector<double> heap;
  double* halfu = hu;
  double* halfv = hv;
  if (A > 64) {
    heap.resize(2 * static_cast<std::size_t>(A));
    halfu = heap.data();
    halfv = halfu + A;
  }
  for (int a = 0; a < A; ++a)
    halfu[a] = halfv[a] = 0;
  double mx = 0;
  for (int i = 0; i < A; ++i) {
    const std::size_t row = static_cast<std::size_t>(A) * i;
    const double du = src[row + i] * x[row + i], dv = src[AA + row + i] * x[row + i];
    w[row + i] = du;
    w[AA + row + i] = dv;
    mx = std::max(mx, std::fabs(du));
    mx = std::max(mx, dv);
    double ownu = halfu[i], ownv = halfv[i];
    for (int j = i + 1; j < A; ++j) {
      const double u = src[row + j] * x[row + j], v = src[AA + row + j] * x[row + j];
      w[row + j] = u;
      w[AA + row + j] = v;
      mx = std::max(mx, std::fabs(u));
      mx = std::max(mx, v);
      halfu[j] += u;
      halfv[j] += v;
      ownu += u;
      ownv += v;
    }
    f[i] = du + 0.5 * ownu;
    f[A + i] = dv + 0.5 * ownv;
  }
  *scale = srcscale + t.scale();
  const int before = *scale;
  rescale(w, A, mx, scale);
  // A rescaled pair is reduced again, as reduce() would after multiply().
  if (*scale != before) reduce(w, A, f);
}

void transposeSelfing(double* out, const double* w, int A, int wscale, int* scale) {
  // A selfed parent {i, j} gives the child {i, j} with probability 1/2 and each homozygote with
  // probability 1/4; a homozygous parent gives its own genotype.
  const std::size_t AA = static_cast<std::size_t>(A) * A;
  double mx = 0;
  for (int half = 0; half < 2; ++half) {
    const double* wh = w + half * AA;
    double* oh = out + half * AA;
    for (int i = 0; i < A; ++i) {
      double hom = wh[A * i + i];
      for (int j = 0; j < i; ++j)
        hom += 0.25 * wh[A * j + i];
      for (int j = i + 1; j < A; ++j) {
        hom += 0.25 * wh[A * i + j];
        oh[A * i + j] = 0.5 * wh[A * i + j];
        mx = std::max(mx, std::fabs(oh[A * i + j]));
      }
      oh[A * i + i] = hom;
      mx = std::max(mx, std::fabs(hom));
    }
  }
  *scale = wscale;
  rescale(out, A, mx, scale);
}

void transposeOutcross(double* out, const double* w, int A, int wscale,
                       const std::vector<double>& q, int* scale) {
  // The parent passes each of its alleles with probability 1/2, the other gamete carries allele x
  // with probability q[x]: with g(a) = w{a,a} + (1/2) sum_{j != a} w{a,j}, the child {a, b} gets
  // q[b] g(a) + q[a] g(b) and the homozygote {a, a} gets q[a] g(a).
  const std::size_t AA = static_cast<std::size_t>(A) * A;
  double gstack[64];
  std::vector<double> gheap;
  double* g = gstack;
  if (A > 64) {
    gheap.resize(A);
    g = gheap.data();
  }
  double mx = 0;
  for (int half = 0; half < 2; ++half) {
    const double* wh = w + half * AA;
    double* oh = out + half * AA;
    outcrossreduce(wh, A, g);
    for (int a = 0; a < A; ++a) {
      oh[A * a + a] = q[a] * g[a];
      mx = std::max(mx, std::fabs(oh[A * a + a]));
      for (int b = a + 1; b < A; ++b) {
        oh[A * a + b] = q[b] * g[a] + q[a] * g[b];
        mx = std::max(mx, std::fabs(oh[A * a + b]));
      }
    }
  }
  *scale = wscale;
  rescale(out, A, mx, scale);
}

void reduce(const double* w, int A, double* f) {
  outcrossreduce(w, A, f);
  outcrossreduce(w + static_cast<std::size_t>(A) * A, A, f + A);
}

}  // namespace outside

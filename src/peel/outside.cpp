#include "peel/outside.h"

#include <algorithm>
#include <cmath>

namespace {

// G(w)(a) = w{a, a} + (1/2) sum_{j != a} w{a, j} for every allele a.
void outcrossreduce(const std::vector<double>& w, int A, double* out) {
  for (int a = 0; a < A; ++a) {
    double half = 0;
    for (int j = 0; j < a; ++j)
      half += w[A * j + a];
    for (int j = a + 1; j < A; ++j)
      half += w[A * a + j];
    out[a] = w[A * a + a] + 0.5 * half;
  }
}

}  // namespace

void outsideLocus::allocate(int a) {
  alleles_ = a;
  u_.assign(static_cast<std::size_t>(a) * a, 0.0);
  v_.assign(static_cast<std::size_t>(a) * a, 0.0);
  scale_ = 0;
}

void outsideLocus::root(const std::vector<double>& q) {
  const int A = alleles_;
  std::fill(u_.begin(), u_.end(), 0.0);
  std::fill(v_.begin(), v_.end(), 0.0);
  for (int i = 0; i < A; ++i) {
    u_[A * i + i] = -q[i] * (1 - q[i]);
    v_[A * i + i] = q[i];
    for (int j = i + 1; j < A; ++j)
      u_[A * i + j] = 2 * q[i] * q[j];
  }
  scale_ = 0;
}

void outsideLocus::rescale() {
  double mx = 0;
  for (std::size_t k = 0; k < u_.size(); ++k) {
    mx = std::max(mx, std::fabs(u_[k]));
    mx = std::max(mx, v_[k]);
  }
  if (!(mx > 0) || mx >= kRescaleBelow) return;
  const int e = std::ilogb(mx);
  for (double& x : u_)
    x = std::ldexp(x, -e);
  for (double& x : v_)
    x = std::ldexp(x, -e);
  scale_ += e;
}

void outsideLocus::multiply(const Peel& t) {
  const int A = alleles_;
  for (int i = 0; i < A; ++i) {
    for (int j = i; j < A; ++j) {
      const double x = t.at(i, j);
      u_[A * i + j] *= x;
      v_[A * i + j] *= x;
    }
  }
  scale_ += t.scale();
  rescale();
}

void outsideLocus::transposeSelfing(const outsideLocus& parent) {
  // A selfed parent {i, j} gives the child {i, j} with probability 1/2 and each homozygote with
  // probability 1/4; a homozygous parent gives its own genotype.
  const int A = parent.alleles_;
  allocate(A);
  for (const auto& pair : {std::make_pair(&parent.u_, &u_), std::make_pair(&parent.v_, &v_)}) {
    const std::vector<double>& w = *pair.first;
    std::vector<double>& out = *pair.second;
    for (int i = 0; i < A; ++i) {
      double hom = w[A * i + i];
      for (int j = 0; j < i; ++j)
        hom += 0.25 * w[A * j + i];
      for (int j = i + 1; j < A; ++j) {
        hom += 0.25 * w[A * i + j];
        out[A * i + j] = 0.5 * w[A * i + j];
      }
      out[A * i + i] = hom;
    }
  }
  scale_ = parent.scale_;
  rescale();
}

void outsideLocus::transposeOutcross(const outsideLocus& parent, const std::vector<double>& q) {
  // The parent passes each of its alleles with probability 1/2, the other gamete carries allele x
  // with probability q[x]: with g(a) = w{a,a} + (1/2) sum_{j != a} w{a,j}, the child {a, b} gets
  // q[b] g(a) + q[a] g(b) and the homozygote {a, a} gets q[a] g(a).
  const int A = parent.alleles_;
  allocate(A);
  std::vector<double> g(A);
  for (const auto& pair : {std::make_pair(&parent.u_, &u_), std::make_pair(&parent.v_, &v_)}) {
    const std::vector<double>& w = *pair.first;
    std::vector<double>& out = *pair.second;
    outcrossreduce(w, A, g.data());
    for (int a = 0; a < A; ++a) {
      out[A * a + a] = q[a] * g[a];
      for (int b = a + 1; b < A; ++b)
        out[A * a + b] = q[b] * g[a] + q[a] * g[b];
    }
  }
  scale_ = parent.scale_;
  rescale();
}

void outsideLocus::jointables(double* f, double* sym) const {
  const int A = alleles_;
  outcrossreduce(u_, A, f);
  outcrossreduce(v_, A, f + A);
  double* su = sym;
  double* sv = sym + static_cast<std::size_t>(A) * A;
  for (int i = 0; i < A; ++i) {
    for (int j = i; j < A; ++j) {
      su[A * i + j] = su[A * j + i] = u_[A * i + j];
      sv[A * i + j] = sv[A * j + i] = v_[A * i + j];
    }
  }
}

// Random-walk proposals on [0, 1]: a normal step reflected at the ends, and its density.
#ifndef VARNOW_PROB_REFLECT_H
#define VARNOW_PROB_REFLECT_H

#include <cmath>

// One reflection at the lower bound mn.
template <class T>
T reflect(T mn, T val) {
  return mn > val ? 2 * mn - val : val;
}

// Reflection into [0, 1]: at 0 and at 1, as often as needed. The reflections repeat with period
// 2, so the value is first reduced modulo 2 (exactly); stepping one reflection at a time would
// never end for a huge proposal, where 2 - val rounds back to -val.
template <class T>
T reflect01(T val) {
  val = std::fmod(std::fabs(val), T(2));
  return val > 1 ? 2 - val : val;
}

// The density at y in [0, 1] of reflect01(sigma Z) for a standard normal Z: the normal density
// folded at 0 and at 1, 2 sum_k phi_sigma(y + 2k). It is largest at y = 0.
double reflectedpdf(double y, double sigma);

#endif

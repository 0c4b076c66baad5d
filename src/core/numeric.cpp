/*
 * Raises a to b as exp(b ln a), with 0 below 0.0001.
 */
#include "core/numeric.h"

#include <cmath>

double Power(double a, double b) {
  if (static_cast<Extended>(a) < 0.0001L) return 0.0;
  return static_cast<double>(
      std::exp(std::log(static_cast<Extended>(a)) * static_cast<Extended>(b)));
}

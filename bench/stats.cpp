/*
 * Takes percentiles and the median of samples, giving NaN for none.
 */
#include "bench/driver.h"

#include <algorithm>
#include <cmath>

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  // Four samples at p 50 give rank 1.5, halfway between v[1] and v[2].
  double rank = p / 100.0 * static_cast<double>(v.size() - 1);
  size_t lo = static_cast<size_t>(std::floor(rank));
  size_t hi = static_cast<size_t>(std::ceil(rank));
  double f = rank - static_cast<double>(lo);
  return v[lo] + (v[hi] - v[lo]) * f;
}

double median(std::vector<double> v) { return percentile(std::move(v), 50.0); }

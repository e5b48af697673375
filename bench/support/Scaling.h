#pragma once

// Timing shared by the benchmarks that run one case at n and 4n: a ratio near
// 4 means linear, near 16 quadratic.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace shadelint {
class TargetDescription;
}

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using Case = double (*)(const shadelint::TargetDescription *, uint32_t);

// The best of several runs, so that a busy machine disturbs the figure less.
inline double bestOf(Case run, const shadelint::TargetDescription *target, uint32_t n, int runs) {
  double best = run(target, n);
  for (int i = 1; i < runs; ++i)
    best = std::min(best, run(target, n));
  return best;
}

inline void reportScaling(const char *name, Case run, const shadelint::TargetDescription *target,
                          uint32_t n, int runs) {
  double small = bestOf(run, target, n, runs);
  double large = bestOf(run, target, 4 * n, runs);
  std::printf("%-40s n=%-6u %9.4f s   n=%-6u %9.4f s   ratio %5.1f\n", name, n, small, 4 * n, large,
              small > 0 ? large / small : 0.0);
}

} // namespace bench

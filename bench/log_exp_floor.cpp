// The floors of the field engine's cost: the vector log and exp that every
// sample needs, compiled for every instruction set and dispatched as the
// engine is, with the engine's flags, and nothing else around them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "log_exp_floor.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "log_exp_floor.h"

HWY_BEFORE_NAMESPACE();
namespace zeltran::bench {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

double LogExpFloorForTarget(long samples) {
  const hn::ScalableTag<double> d;
  const long lanes = static_cast<long>(hn::Lanes(d));
  // Products of the size the engine sees, growing by a step per vector.
  auto x = hn::MulAdd(hn::Iota(d, 0.0), hn::Set(d, 1e3), hn::Set(d, 1e40));
  const auto step = hn::Set(d, 1e3 * static_cast<double>(lanes));
  auto sum = hn::Zero(d);
  for (long i = 0; i < samples; i += lanes) {
    const auto q = hn::Exp(d, hn::MulAdd(hn::Log(d, x), hn::Set(d, 1.0 / 20), hn::Set(d, -3.0)));
    sum = hn::Add(sum, q);
    x = hn::Add(x, step);
  }
  return hn::GetLane(hn::SumOfLanes(d, sum));
}

// Samples per pass, as the engine's chunks: the logs stay in the first
// level of cache between the two passes.
constexpr long kChunkSamples = 256;

double LogExpThroughputFloorForTarget(long samples) {
  const hn::ScalableTag<double> d;
  const long lanes = static_cast<long>(hn::Lanes(d));
  auto x = hn::MulAdd(hn::Iota(d, 0.0), hn::Set(d, 1e3), hn::Set(d, 1e40));
  const auto step = hn::Set(d, 1e3 * static_cast<double>(lanes));
  HWY_ALIGN double logs[kChunkSamples];
  // Two sums, so that the adds do not chain the exps of a chunk together.
  auto sum0 = hn::Zero(d);
  auto sum1 = hn::Zero(d);
  for (long done = 0; done < samples; done += kChunkSamples) {
    const long count = samples - done < kChunkSamples ? samples - done : kChunkSamples;
    for (long i = 0; i < count; i += lanes) {
      hn::Store(hn::Log(d, x), d, logs + i);
      x = hn::Add(x, step);
    }
    long i = 0;
    for (; i + 2 * lanes <= count; i += 2 * lanes) {
      const auto scale = hn::Set(d, 1.0 / 20);
      const auto offset = hn::Set(d, -3.0);
      sum0 = hn::Add(sum0, hn::Exp(d, hn::MulAdd(hn::Load(d, logs + i), scale, offset)));
      sum1 = hn::Add(sum1, hn::Exp(d, hn::MulAdd(hn::Load(d, logs + i + lanes), scale, offset)));
    }
    for (; i < count; i += lanes) {
      sum0 = hn::Add(sum0, hn::Exp(d, hn::MulAdd(hn::Load(d, logs + i), hn::Set(d, 1.0 / 20),
                                                 hn::Set(d, -3.0))));
    }
  }
  return hn::GetLane(hn::SumOfLanes(d, hn::Add(sum0, sum1)));
}

}  // namespace HWY_NAMESPACE
}  // namespace zeltran::bench
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zeltran::bench {
HWY_EXPORT(LogExpFloorForTarget);
HWY_EXPORT(LogExpThroughputFloorForTarget);
double LogExpFloor(long samples) { return HWY_DYNAMIC_DISPATCH(LogExpFloorForTarget)(samples); }
double LogExpThroughputFloor(long samples) {
  return HWY_DYNAMIC_DISPATCH(LogExpThroughputFloorForTarget)(samples);
}
}  // namespace zeltran::bench
#endif

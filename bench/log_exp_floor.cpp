// One Highway Log and one Exp per vector, compiled for every instruction set
// and dispatched as the engine is, with the engine's flags.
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

}  // namespace HWY_NAMESPACE
}  // namespace zeltran::bench
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zeltran::bench {
HWY_EXPORT(LogExpFloorForTarget);
double LogExpFloor(long samples) { return HWY_DYNAMIC_DISPATCH(LogExpFloorForTarget)(samples); }
}  // namespace zeltran::bench
#endif

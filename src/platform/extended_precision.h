// The x87's precision is set per thread, in its control word: the program's
// extended type needs 64-bit significands and rounding to nearest (0x037F,
// every exception masked). Linux starts every thread so; Windows documents 53
// bits for new threads, and oneTBB's workers under Wine start at 0x027F, where
// every extended operation would round to a double's precision. So each
// thread that computes in the extended type sets it first: the thread that
// installs a machine (ActiveMachineScope) and the field engine's bands.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "platform/extended.h"

namespace zeltran {

#if ZELTRAN_X87_EXTENDED
inline constexpr std::uint16_t kExtendedControlWord = 0x037F;

inline std::uint16_t X87ControlWord() {
  std::uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

// Sets this thread's control word for the extended type and checks that it
// holds; throws std::runtime_error if it does not (nothing computed then
// could be trusted).
inline void UseExtendedPrecision() {
  if (X87ControlWord() == kExtendedControlWord) return;
  const std::uint16_t word = kExtendedControlWord;
  __asm__ volatile("fldcw %0" : : "m"(word));
  if (X87ControlWord() != kExtendedControlWord) {
    throw std::runtime_error("the x87 does not keep its 64-bit precision on this thread");
  }
}
#else
// The software extended type rounds by itself.
inline void UseExtendedPrecision() {}
#endif

}  // namespace zeltran

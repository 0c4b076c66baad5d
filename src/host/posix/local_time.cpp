/*
 * Converts with localtime_r, which fills the caller's tm instead of shared static storage.
 */
#include "host/local_time.h"

namespace zeltran::host {

std::tm LocalCalendarTime(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace zeltran::host

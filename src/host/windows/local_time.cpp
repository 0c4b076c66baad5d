/*
 * Windows' localtime_s takes the result first, the reverse of localtime_r's order.
 */
#include "host/local_time.h"

#include <time.h>

namespace zeltran::host {

std::tm LocalCalendarTime(std::time_t seconds) {
  std::tm local{};
  ::localtime_s(&local, &seconds);
  return local;
}

}  // namespace zeltran::host

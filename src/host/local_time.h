// The calendar time in the user's time zone.
#pragma once

#include <ctime>

namespace zeltran::host {

// `seconds` since the epoch as local time (thread-safe).
std::tm LocalCalendarTime(std::time_t seconds);

}  // namespace zeltran::host

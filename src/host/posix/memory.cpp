/*
 * Multiplies the second field of /proc/self/statm, the resident pages, by the page size: 2560
 * pages of 4096 bytes give 10485760.
 */
#include "host/memory.h"

#include <unistd.h>

#include <cstdio>

namespace zeltran::host {

std::int64_t ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  long long size_pages = 0;
  long long resident_pages = 0;
  const int read = std::fscanf(statm, "%lld %lld", &size_pages, &resident_pages);
  std::fclose(statm);
  if (read != 2) return 0;
  return resident_pages * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace zeltran::host

// Run under Wine by the Windows tests: an export's file held at a chosen
// moment, for an interruption to come then.
//
//   zeltran_interruption_probe FILE before|after
//
// writes FILE as an export does, inside an InterruptionGuard, and stops
// before its commit or after it: there it prints "ready" on stdout and waits
// until the process is ended.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "export/atomic_file.h"
#include "export/interruption.h"

int main(int argc, char** argv) {
  const bool after = argc == 3 && std::strcmp(argv[2], "after") == 0;
  if (argc != 3 || (!after && std::strcmp(argv[2], "before") != 0)) {
    std::fprintf(stderr, "usage: zeltran_interruption_probe FILE before|after\n");
    return 2;
  }
  const zeltran::InterruptionGuard guard;
  zeltran::AtomicFile file{std::filesystem::path(argv[1])};
  static constexpr char kData[] = "the whole export\n";
  if (!file.Write(kData, sizeof kData - 1)) return 1;
  if (after) file.Commit();
  std::printf("ready\n");
  std::fflush(stdout);
  ::Sleep(INFINITE);
  return 0;
}

// LD_PRELOAD shim: the program stops itself (SIGSTOP) at the moment an
// export's file takes its name, as a program that a signal reaches in that
// moment: just before the link or rename that gives a name not starting with
// a dot (the hidden temporary names do), or just after it with
// ZELTRAN_STOP_AT_COMMIT=after. The test then signals the program and lets
// it go on. Only the first such call stops; every call goes on to the C
// library.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

bool IsFinalName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  return name[0] != '.';
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Runs `call`, stopping before or after it when it names an export's file.
template <typename Call>
int Around(const char* new_path, Call call) {
  static std::atomic<bool> stopped{false};
  const bool stop = IsFinalName(new_path) && !stopped.exchange(true);
  const char* when = std::getenv("ZELTRAN_STOP_AT_COMMIT");
  const bool after = when != nullptr && std::strcmp(when, "after") == 0;
  if (stop && !after) std::raise(SIGSTOP);
  const int result = call();
  if (stop && after) std::raise(SIGSTOP);
  return result;
}

}  // namespace

extern "C" {

int linkat(int old_folder, const char* old_path, int new_folder, const char* new_path, int flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return Around(new_path, [&] { return next(old_folder, old_path, new_folder, new_path, flags); });
}

int link(const char* old_path, const char* new_path) {
  static const auto next = Next<int (*)(const char*, const char*)>("link");
  return Around(new_path, [&] { return next(old_path, new_path); });
}

int rename(const char* old_path, const char* new_path) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return Around(new_path, [&] { return next(old_path, new_path); });
}

int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path,
              unsigned int flags) {
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return Around(new_path, [&] { return next(old_folder, old_path, new_folder, new_path, flags); });
}

}  // extern "C"

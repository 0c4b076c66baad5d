// LD_PRELOAD shim: a filesystem without O_TMPFILE (NFS, vfat, CIFS), as the
// kernel reports it. Every open() asking for an unnamed file fails with
// EOPNOTSUPP; every other open() goes on to the C library.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

bool AsksForUnnamedFile(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || AsksForUnnamedFile(flags) ? va_arg(arguments, mode_t) : 0;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (AsksForUnnamedFile(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static const auto next = Next<int (*)(const char*, int, ...)>("open");
  return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (AsksForUnnamedFile(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static const auto next = Next<int (*)(const char*, int, ...)>("open64");
  return next(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (AsksForUnnamedFile(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  return next(folder, path, flags, mode);
}

}  // extern "C"

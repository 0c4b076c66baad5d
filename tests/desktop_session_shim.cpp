// LD_PRELOAD shim for GNOME's shell in the test sessions of
// desktop_session.py: to the shell, it runs as a unit of the session's
// systemd, as in a desktop session that systemd starts. It then asks
// systemd's manager whether the input method is a unit too (the harness's
// stand-in says it is) rather than forking to start ibus-daemon itself,
// which desktop_session.py says why to avoid.
//
// Only the shell's own library is answered so. mutter asks the same of
// each window's process (which is the shell's for the clients it starts
// itself, over a socket pair) and looks for the answer in the process's
// cgroup; it gets the truth. The shim leaves the environment at once, so
// that what the shell starts does not inherit it.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kShellUnit[] = "org.gnome.Shell@wayland.service";

__attribute__((constructor)) void LeaveTheEnvironment() { ::unsetenv("LD_PRELOAD"); }

// Whether `code` lies in the shared object that holds the shell's question.
bool InTheShellsLibrary(const void* code) {
  static const void* const shell_base = [] {
    Dl_info info{};
    void* const asker = ::dlsym(RTLD_DEFAULT, "shell_util_systemd_unit_exists");
    return asker != nullptr && ::dladdr(asker, &info) != 0 ? info.dli_fbase : nullptr;
  }();
  Dl_info info{};
  return shell_base != nullptr && ::dladdr(code, &info) != 0 && info.dli_fbase == shell_base;
}

}  // namespace

extern "C" {

// libsystemd's: the user unit that process `pid` (0: this one) belongs to.
int sd_pid_get_user_unit(pid_t pid, char** unit) {
  if ((pid == 0 || pid == ::getpid()) && InTheShellsLibrary(__builtin_return_address(0))) {
    *unit = ::strdup(kShellUnit);
    return *unit != nullptr ? 0 : -ENOMEM;
  }
  static const auto next =
      reinterpret_cast<int (*)(pid_t, char**)>(::dlsym(RTLD_NEXT, "sd_pid_get_user_unit"));
  return next != nullptr ? next(pid, unit) : -ENODATA;
}

}  // extern "C"

/*
 * Turns signals into reads from a descriptor: the constructor blocks the set on the calling thread
 * and opens a signalfd for it, Take reads one record at a time, and the destructor undoes both.
 */
#include "frontends/wallpaper/signal_watch.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "frontends/wallpaper/wallpaper_error.h"

namespace zeltran {

SignalWatch::SignalWatch(const sigset_t& signals) {
  pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_);
  fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) {
    // Saved before the mask is put back, which may change errno; the throw skips the destructor,
    // so the mask must be restored here.
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    throw WallpaperError(std::string("cannot watch signals: ") + std::strerror(error));
  }
}

SignalWatch::~SignalWatch() {
  close(fd_);
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

std::optional<int> SignalWatch::Take() const {
  signalfd_siginfo info{};
  if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return std::nullopt;
  return static_cast<int>(info.ssi_signo);
}

}  // namespace zeltran

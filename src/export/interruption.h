// An export stopped by SIGINT, SIGTERM or SIGHUP leaves nothing behind and
// ends with the break's exit code: where an export file waits under a hidden
// name (filesystems without O_TMPFILE: NFS, vfat, CIFS), the signal's handler
// removes it. The handler only unlinks and writes, so it may run on any
// thread at any moment.
#pragma once

namespace zeltran {

// While one exists: SIGINT, SIGTERM and SIGHUP (unless they were ignored when
// it was made, as for a job started with nohup) remove every registered
// temporary file, write "zeltran: interrupted" on stderr and end the process
// with kExitBreak; SIGPIPE is ignored, so that a closed standard output is a
// write error. The previous handlers come back when it goes.
class InterruptionGuard {
 public:
  InterruptionGuard();
  ~InterruptionGuard();
  InterruptionGuard(const InterruptionGuard&) = delete;
  InterruptionGuard& operator=(const InterruptionGuard&) = delete;
};

namespace interruption {

// Remembers `path` for removal on an interruption; returns its slot, or -1
// when it cannot be remembered (too long, or too many at once).
int RegisterTemporary(const char* path) noexcept;
// Forgets the slot's path; -1 is ignored.
void ForgetTemporary(int slot) noexcept;

}  // namespace interruption
}  // namespace zeltran

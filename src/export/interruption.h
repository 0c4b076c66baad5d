// An export stopped by SIGINT, SIGTERM or SIGHUP ends with an exit code that
// says what is on disk: 255 and nothing left behind while its file is not
// complete (where an export file waits under a hidden name, on filesystems
// without O_TMPFILE such as NFS, vfat or CIFS, that file is removed), 0 once
// the file has its name.
//
// The signals are blocked on every thread the export starts and taken by a
// thread of the guard's own through a signalfd, so no handler runs on a
// thread in the middle of its start or its end, and the process leaves from
// an ordinary thread, as every sanitizer expects. That thread decides while
// no file of the export changes on disk (FileChange), so that the hidden file
// it removes exists or not, and a commit has happened or not, when it looks.
#pragma once

namespace zeltran {

// While one exists: SIGINT, SIGTERM and SIGHUP (unless they were ignored when
// it was made, as for a job started with nohup) end the process, removing
// every registered temporary file and writing "zeltran: interrupted" on
// stderr with kExitBreak while nothing is committed, and silently with
// kExitOk once the export's file is (MarkCommitted); SIGPIPE is ignored, so
// that a closed standard output is a write error. The thread that makes the
// first guard must also end the last one; the signal mask and the previous
// handlers come back when it goes. Throws std::system_error when it cannot
// watch the signals.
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

// Held while a file of the export comes into being under a registered name
// or takes its final name: an interruption waits until it is let go.
class FileChange {
 public:
  FileChange();
  ~FileChange();
  FileChange(const FileChange&) = delete;
  FileChange& operator=(const FileChange&) = delete;
};

// The export's file has its name (or standard output has all of it): an
// interruption from now on ends with kExitOk. Called holding a FileChange.
void MarkCommitted() noexcept;

#ifdef _WIN32
// The open handle of the slot's file, closed before the file is removed
// (nullptr once it is closed). Called holding a FileChange.
void SetTemporaryHandle(int slot, void* handle) noexcept;
#endif

}  // namespace interruption
}  // namespace zeltran

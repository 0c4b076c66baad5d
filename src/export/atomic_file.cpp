#include "export/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "export/interruption.h"
#include "platform/one_line.h"

namespace zeltran {
namespace {

// Makes the new name itself durable. A failure here cannot undo the export, so
// it is not reported.
void SyncDirectory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::filesystem::path FolderOf(const std::filesystem::path& target) {
  std::filesystem::path directory = target.parent_path();
  return directory.empty() ? std::filesystem::path(".") : directory;
}

// "<dir>/.<name>." followed by six random letters or digits.
std::string HiddenName(const std::filesystem::path& target) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = ".";
  name += target.filename().string();
  name += '.';
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    // Without the kernel's randomness any spread will do: a taken name is retried.
    static std::atomic<unsigned> fallback{static_cast<unsigned>(::getpid())};
    unsigned value = fallback.fetch_add(7919);
    for (unsigned char& byte : bytes) {
      byte = static_cast<unsigned char>(value);
      value = value * 1103515245u + 12345u;
    }
  }
  for (const unsigned char byte : bytes) {
    name += kLetters[byte % (sizeof kLetters - 1)];
  }
  return (FolderOf(target) / name).string();
}

// Why `target` cannot be replaced by a new file of that name: 0 when it can
// (or does not exist), else an errno; `reason` is set instead for a target
// that is not a regular file.
int ReplaceError(const std::filesystem::path& target, std::string_view& reason) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) return 0;
  if (!S_ISREG(status.st_mode)) {
    reason = S_ISDIR(status.st_mode) ? "is a folder" : "is not a regular file";
    return 0;
  }
  // A read-only file is refused as cp refuses it; root may write any.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target, Staging staging)
    : target_(std::move(target)), directory_(FolderOf(target_)) {
  if (target_ == kStandardOutput) {
    OpenStandardOutput();
    return;
  }
  try {
    if (staging == Staging::kUnnamed) {
      OpenUnnamed();
    } else {
      OpenHiddenName();
    }
  } catch (const ExportError&) {
    // "--render ~": the folder above refuses the file, but what is wrong is
    // that the target is a folder.
    std::string_view reason;
    ReplaceError(target_, reason);
    if (reason == "is a folder") Fail(reason);
    throw;
  }
}

void AtomicFile::OpenStandardOutput() {
  standard_output_ = true;
  if (::isatty(STDOUT_FILENO) == 1) Fail("is a terminal");
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) FailWithErrno(errno);
  stream_.reset(::fdopen(fd, "wb"));
  if (!stream_) {
    const int error = errno;
    ::close(fd);
    FailWithErrno(error);
  }
}

void AtomicFile::SetTemporary(std::filesystem::path path) {
  ClearTemporary();
  temporary_ = std::move(path);
  cleanup_slot_ = interruption::RegisterTemporary(temporary_.c_str());
}

void AtomicFile::ClearTemporary() {
  interruption::ForgetTemporary(cleanup_slot_);
  cleanup_slot_ = -1;
  temporary_.clear();
}

void AtomicFile::OpenUnnamed() {
  // The mode is the one any new file of the user gets: O_TMPFILE applies the umask.
  const int fd = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    // EOPNOTSUPP: the filesystem cannot; EISDIR: the kernel does not know O_TMPFILE.
    if (errno == EOPNOTSUPP || errno == EISDIR) return OpenHiddenName();
    FailWithErrno(errno);
  }
  stream_.reset(::fdopen(fd, "w+b"));
  if (!stream_) {
    const int error = errno;
    ::close(fd);
    FailWithErrno(error);
  }
}

void AtomicFile::OpenHiddenName() {
  // The name is registered for the interruption cleanup before the file
  // exists, and an interruption waits while the file is made, so that no
  // moment is left in which a signal would leave it behind. (Only a file of
  // that very random name made by someone else in between could be removed
  // instead; a taken name is simply tried again.)
  int fd = -1;
  const interruption::FileChange change;
  for (int attempt = 0;; ++attempt) {
    SetTemporary(HiddenName(target_));
    // The mode is the one any new file of the user gets: open applies the umask.
    // Read and write, as the unnamed file: an exporter may read back what it wrote.
    fd = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    const int error = errno;
    ClearTemporary();
    if (error == EEXIST && attempt < 100) continue;
    FailWithErrno(error);
  }

  // Until the stream owns the descriptor, a failure must close and remove it.
  stream_.reset(::fdopen(fd, "w+b"));
  if (!stream_) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary_.c_str());
    ClearTemporary();
    FailWithErrno(error);
  }
}

AtomicFile::~AtomicFile() {
  stream_.reset();
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  ClearTemporary();
}

bool AtomicFile::Write(const void* data, std::size_t size) noexcept {
  if (!stream_ || write_errno_ != 0) return false;
  synced_ = false;
  if (std::fwrite(data, 1, size, stream_.get()) == size) return true;
  write_errno_ = errno != 0 ? errno : EIO;
  return false;
}

void AtomicFile::Sync() {
  if (!stream_) Fail("file already closed");
  if (write_errno_ != 0) FailWithErrno(write_errno_);
  if (synced_) return;
  if (std::fflush(stream_.get()) != 0) FailWithErrno(errno);
  if (std::ferror(stream_.get())) FailWithErrno(EIO);
  // A pipe cannot be synced; what has gone into it is the reader's.
  if (!standard_output_ && ::fsync(::fileno(stream_.get())) != 0) FailWithErrno(errno);
  synced_ = true;
}

int AtomicFile::LinkUnnamed(const std::filesystem::path& name) const {
  char own_path[40];
  std::snprintf(own_path, sizeof own_path, "/proc/self/fd/%d", ::fileno(stream_.get()));
  if (::linkat(AT_FDCWD, own_path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  if (error != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return error;
  // Without /proc only the descriptor itself can be linked, which needs
  // CAP_DAC_READ_SEARCH.
  if (::linkat(::fileno(stream_.get()), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

int AtomicFile::RenameHiddenIfAbsent(const std::filesystem::path& name) const {
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A filesystem without RENAME_NOREPLACE: a hard link is just as exclusive.
  if (::link(temporary_.c_str(), name.c_str()) != 0) return errno;
  ::unlink(temporary_.c_str());
  return 0;
}

void AtomicFile::Finish() {
  committed_ = true;
  interruption::MarkCommitted();
  // The hidden name, if there was one, is the target's now.
  interruption::ForgetTemporary(cleanup_slot_);
  cleanup_slot_ = -1;
  // The data is synced; closing cannot lose any of it.
  stream_.reset();
  if (!standard_output_) SyncDirectory(directory_);
}

void AtomicFile::CheckReplaceable() const {
  if (standard_output_) return;
  std::string_view reason;
  const int error = ReplaceError(target_, reason);
  if (!reason.empty()) Fail(reason);
  if (error != 0) FailWithErrno(error);
}

void AtomicFile::KeepReplacedPermissions() {
  struct stat status {};
  if (::lstat(target_.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  // The permission bits only: a set-user-ID bit is not for a picture.
  if (::fchmod(::fileno(stream_.get()), status.st_mode & 0777) != 0) FailWithErrno(errno);
}

void AtomicFile::Commit() {
  Sync();
  // An interruption waits until the file has its name or has failed to get it.
  const interruption::FileChange change;
  if (standard_output_) return Finish();
  // Checked again: the target may have changed while the data was written.
  CheckReplaceable();
  KeepReplacedPermissions();
  if (temporary_.empty()) {
    const int error = LinkUnnamed(target_);
    if (error == 0) return Finish();
    if (error != EEXIST) FailWithErrno(error);
    // Only rename can replace a name atomically, and it needs a name to move:
    // give the file a hidden one for the moment of the rename.
    for (int attempt = 0;; ++attempt) {
      // Registered before the link exists, as in OpenHiddenName.
      SetTemporary(HiddenName(target_));
      const int link_error = LinkUnnamed(temporary_);
      if (link_error == 0) break;
      ClearTemporary();
      if (link_error == EEXIST && attempt < 100) continue;
      FailWithErrno(link_error);
    }
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) FailWithErrno(errno);
  Finish();
}

bool AtomicFile::CommitIfAbsent() { return CommitIfAbsent(target_); }

bool AtomicFile::CommitIfAbsent(const std::filesystem::path& target) {
  if (standard_output_) throw std::invalid_argument("CommitIfAbsent: standard output has no name");
  if (FolderOf(target) != directory_) {
    throw std::invalid_argument("CommitIfAbsent: " + target.string() + " is not in " +
                                directory_.string());
  }
  Sync();
  const interruption::FileChange change;
  const int error = temporary_.empty() ? LinkUnnamed(target) : RenameHiddenIfAbsent(target);
  if (error == EEXIST) return false;
  target_ = target;
  if (error != 0) FailWithErrno(error);
  Finish();
  return true;
}

std::string AtomicFile::TargetName() const {
  return standard_output_ ? std::string("standard output") : OneLine(target_.string());
}

void AtomicFile::Fail(std::string_view reason) const {
  if (write_errno_ != 0) FailWithErrno(write_errno_);
  throw ExportError("cannot write " + TargetName() + ": " + std::string(reason));
}

void AtomicFile::FailWithErrno(int error) const {
  throw ExportError("cannot write " + TargetName() + ": " + std::strerror(error));
}

}  // namespace zeltran

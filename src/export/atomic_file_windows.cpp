// Windows: the data waits in a hidden file beside the target (Windows has no
// file without a name), removed again on failure and by the console's control
// events while an InterruptionGuard is in place, which wait while the file is
// made, written, closed or named (FileChange); Commit replaces the target
// with ReplaceFileW, which keeps the replaced file's attributes and access
// rights, or names the file with MoveFileExW where there is no target yet.
// Both are one rename on the same volume: the target is the old file or the
// new one, never a part of either.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "export/atomic_file.h"
#include "export/interruption.h"
#include "host/random_bytes.h"
#include "host/utf8_path.h"
#include "platform/one_line.h"

namespace zeltran {
namespace {

std::filesystem::path FolderOf(const std::filesystem::path& target) {
  std::filesystem::path directory = target.parent_path();
  return directory.empty() ? std::filesystem::path(".") : directory;
}

// "<dir>/.<name>." followed by six random letters or digits.
std::filesystem::path HiddenName(const std::filesystem::path& target) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".";
  name += Utf8FromPath(target.filename());
  name += '.';
  unsigned char bytes[6] = {};
  if (!host::FillRandomBytes(bytes, sizeof bytes)) {
    // Without the system's randomness any spread will do: a taken name is retried.
    static unsigned value = ::GetCurrentProcessId();
    for (unsigned char& byte : bytes) {
      value = value * 1103515245u + 12345u;
      byte = static_cast<unsigned char>(value >> 16);
    }
  }
  // Lower case only: Windows' names do not tell the cases apart.
  for (const unsigned char byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
  return FolderOf(target) / PathFromUtf8(name);
}

// Why `target` cannot be replaced by a new file of that name: 0 when it can
// (or does not exist), else an errno; `reason` is set instead for a target
// that is not a regular file.
int ReplaceError(const std::filesystem::path& target, std::string_view& reason) {
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    reason = "is a folder";
    return 0;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    reason = "is not a regular file";
    return 0;
  }
  // A read-only file is refused, as copy and cp refuse it.
  if (attributes & FILE_ATTRIBUTE_READONLY) return EACCES;
  return 0;
}

// The system's message for a Windows error, on one line.
std::string WindowsErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    message = Utf8FromPath(std::filesystem::path(std::wstring(text, length)));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
      message.pop_back();
    }
  }
  if (text != nullptr) ::LocalFree(text);
  return message.empty() ? "Windows error " + std::to_string(error) : OneLine(message);
}

bool IsTakenError(DWORD error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target, Staging)
    : target_(std::move(target)), directory_(FolderOf(target_)) {
  if (target_ == kStandardOutput) {
    OpenStandardOutput();
    return;
  }
  try {
    OpenHiddenName();
  } catch (const ExportError&) {
    // "--render C:\Users": the folder above refuses the file, but what is
    // wrong is that the target is a folder.
    std::string_view reason;
    ReplaceError(target_, reason);
    if (reason == "is a folder") Fail(reason);
    throw;
  }
}

void AtomicFile::OpenStandardOutput() {
  standard_output_ = true;
  if (::_isatty(1)) Fail("is a terminal");
  const int fd = ::_dup(1);
  if (fd < 0) FailWithErrno(errno);
  // Bytes as they are: no line ends turned into CR LF.
  ::_setmode(fd, _O_BINARY);
  stream_.reset(::_fdopen(fd, "wb"));
  if (!stream_) {
    const int error = errno;
    ::_close(fd);
    FailWithErrno(error);
  }
}

void AtomicFile::SetTemporary(std::filesystem::path path) {
  ClearTemporary();
  temporary_ = std::move(path);
  cleanup_slot_ = interruption::RegisterTemporary(Utf8FromPath(temporary_).c_str());
}

void AtomicFile::ClearTemporary() {
  interruption::ForgetTemporary(cleanup_slot_);
  cleanup_slot_ = -1;
  temporary_.clear();
}

void AtomicFile::OpenHiddenName() {
  // Registered for the cleanup before the file exists, as on other systems,
  // and made while an interruption waits.
  int fd = -1;
  const interruption::FileChange change;
  for (int attempt = 0;; ++attempt) {
    SetTemporary(HiddenName(target_));
    // Shared for deletion, so that the interruption's handler can remove it
    // while it is open (the C library's open would refuse that).
    const HANDLE handle = ::CreateFileW(temporary_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
      if (fd >= 0) {
        interruption::SetTemporaryHandle(cleanup_slot_, handle);
        break;
      }
      ::CloseHandle(handle);
      ::DeleteFileW(temporary_.c_str());
      ClearTemporary();
      FailWithErrno(EMFILE);
    }
    const DWORD error = ::GetLastError();
    ClearTemporary();
    if (IsTakenError(error) && attempt < 100) continue;
    Fail(WindowsErrorText(error));
  }
  stream_.reset(::_fdopen(fd, "w+b"));
  if (!stream_) {
    const int error = errno;
    interruption::SetTemporaryHandle(cleanup_slot_, nullptr);
    ::_close(fd);
    ::DeleteFileW(temporary_.c_str());
    ClearTemporary();
    FailWithErrno(error);
  }
}

AtomicFile::~AtomicFile() {
  const interruption::FileChange change;
  CloseStream();
  if (!committed_ && !temporary_.empty()) ::DeleteFileW(temporary_.c_str());
  ClearTemporary();
}

bool AtomicFile::Write(const void* data, std::size_t size) noexcept {
  if (!stream_ || write_errno_ != 0) return false;
  synced_ = false;
  // An interruption closes the hidden file's handle: not in the middle of a
  // write. Standard output has nothing to close (and may block).
  std::optional<interruption::FileChange> change;
  if (!standard_output_) change.emplace();
  if (std::fwrite(data, 1, size, stream_.get()) == size) return true;
  write_errno_ = errno != 0 ? errno : EIO;
  return false;
}

void AtomicFile::Sync() {
  // A file closed for a commit that found its name taken is synced already.
  if (!stream_ && synced_ && !committed_) return;
  if (!stream_) Fail("file already closed");
  if (write_errno_ != 0) FailWithErrno(write_errno_);
  if (synced_) return;
  if (std::fflush(stream_.get()) != 0) FailWithErrno(errno);
  if (std::ferror(stream_.get())) FailWithErrno(EIO);
  // A pipe cannot be synced; what has gone into it is the reader's.
  if (!standard_output_ && ::_commit(::_fileno(stream_.get())) != 0) FailWithErrno(errno);
  synced_ = true;
  // Windows renames no open file: the data is on the disk, the file closes.
  if (!standard_output_) CloseStream();
}

void AtomicFile::CloseStream() {
  interruption::SetTemporaryHandle(cleanup_slot_, nullptr);
  stream_.reset();
}

void AtomicFile::Finish() {
  committed_ = true;
  interruption::MarkCommitted();
  // The hidden name, if there was one, is the target's now.
  CloseStream();
  interruption::ForgetTemporary(cleanup_slot_);
  cleanup_slot_ = -1;
}

void AtomicFile::CheckReplaceable() const {
  if (standard_output_) return;
  std::string_view reason;
  const int error = ReplaceError(target_, reason);
  if (!reason.empty()) Fail(reason);
  if (error != 0) FailWithErrno(error);
}

void AtomicFile::Commit() {
  if (standard_output_) {
    // Flushed before an interruption waits: a pipe may take its time.
    Sync();
    const interruption::FileChange change;
    return Finish();
  }
  // An interruption waits until the file has its name or has failed to get it.
  const interruption::FileChange change;
  Sync();
  // Checked again: the target may have changed while the data was written.
  CheckReplaceable();
  // A target that comes or goes between the look and the rename: look again.
  for (int attempt = 0;; ++attempt) {
    if (::GetFileAttributesW(target_.c_str()) != INVALID_FILE_ATTRIBUTES) {
      if (::ReplaceFileW(target_.c_str(), temporary_.c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return Finish();
      }
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_NOT_FOUND || attempt >= 3) Fail(WindowsErrorText(error));
    } else {
      // The new file is the user's like any other: not hidden.
      ::SetFileAttributesW(temporary_.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (::MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return Finish();
      }
      const DWORD error = ::GetLastError();
      ::SetFileAttributesW(temporary_.c_str(), FILE_ATTRIBUTE_HIDDEN);
      if (!IsTakenError(error) || attempt >= 3) Fail(WindowsErrorText(error));
    }
  }
}

bool AtomicFile::CommitIfAbsent() { return CommitIfAbsent(target_); }

bool AtomicFile::CommitIfAbsent(const std::filesystem::path& target) {
  if (standard_output_) throw std::invalid_argument("CommitIfAbsent: standard output has no name");
  if (FolderOf(target) != directory_) {
    throw std::invalid_argument("CommitIfAbsent: " + Utf8FromPath(target) + " is not in " +
                                Utf8FromPath(directory_));
  }
  const interruption::FileChange change;
  Sync();
  // Without MOVEFILE_REPLACE_EXISTING the rename fails on any entry of that
  // name, in one step.
  ::SetFileAttributesW(temporary_.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (::MoveFileExW(temporary_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    target_ = target;
    Finish();
    return true;
  }
  const DWORD error = ::GetLastError();
  ::SetFileAttributesW(temporary_.c_str(), FILE_ATTRIBUTE_HIDDEN);
  if (IsTakenError(error)) return false;
  target_ = target;
  Fail(WindowsErrorText(error));
}

std::string AtomicFile::TargetName() const {
  return standard_output_ ? std::string("standard output") : OneLine(Utf8FromPath(target_));
}

void AtomicFile::Fail(std::string_view reason) const {
  if (write_errno_ != 0) FailWithErrno(write_errno_);
  throw ExportError("cannot write " + TargetName() + ": " + std::string(reason));
}

void AtomicFile::FailWithErrno(int error) const {
  throw ExportError("cannot write " + TargetName() + ": " + std::strerror(error));
}

}  // namespace zeltran

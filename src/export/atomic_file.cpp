#include "export/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace zeltran {
namespace {

// The process's umask, read without changing it: umask(2) can only be queried
// by setting it, which would race with other threads creating files.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    }
  }
  return 022;
}

// Makes the rename itself durable. A failure here cannot undo the export, so
// it is not reported.
void SyncDirectory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
  std::filesystem::path directory = target_.parent_path();
  if (directory.empty()) directory = ".";
  std::string temporary_name = ".";
  temporary_name += target_.filename().string();
  temporary_name += ".XXXXXX";
  temporary_ = directory / temporary_name;

  std::string name = temporary_.string();
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) FailWithErrno(errno);
  temporary_ = buffer.data();

  // Until the stream owns the descriptor, a failure must close and remove it.
  const auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(temporary_.c_str());
    FailWithErrno(error);
  };
  // mkstemp creates the file private (0600); an exported picture gets the
  // permissions any other new file of the user would get.
  if (::fchmod(fd, 0666 & ~CurrentUmask()) != 0) abandon(errno);
  stream_.reset(::fdopen(fd, "wb"));
  if (!stream_) abandon(errno);
}

AtomicFile::~AtomicFile() {
  stream_.reset();
  if (!committed_) ::unlink(temporary_.c_str());
}

bool AtomicFile::Write(const void* data, std::size_t size) noexcept {
  if (!stream_ || write_errno_ != 0) return false;
  if (std::fwrite(data, 1, size, stream_.get()) == size) return true;
  write_errno_ = errno != 0 ? errno : EIO;
  return false;
}

void AtomicFile::Commit() {
  if (!stream_) Fail("file already closed");
  if (write_errno_ != 0) FailWithErrno(write_errno_);
  if (std::fflush(stream_.get()) != 0) FailWithErrno(errno);
  if (std::ferror(stream_.get())) FailWithErrno(EIO);
  if (::fsync(::fileno(stream_.get())) != 0) FailWithErrno(errno);
  if (std::fclose(stream_.release()) != 0) FailWithErrno(errno);
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) FailWithErrno(errno);
  committed_ = true;
  SyncDirectory(temporary_.parent_path());
}

void AtomicFile::Fail(std::string_view reason) const {
  if (write_errno_ != 0) FailWithErrno(write_errno_);
  throw ExportError("cannot write " + target_.string() + ": " + std::string(reason));
}

void AtomicFile::FailWithErrno(int error) const {
  throw ExportError("cannot write " + target_.string() + ": " + std::strerror(error));
}

}  // namespace zeltran

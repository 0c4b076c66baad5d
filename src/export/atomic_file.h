// Writing an export file so that it appears complete or not at all: the data
// goes to a hidden temporary file beside the target, which is renamed onto the
// target only once everything has been written and synced.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zeltran {

// Any failure to produce an export file. The message is one line naming the
// target, e.g. "cannot write /nonexistent/x.png: No such file or directory".
class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AtomicFile {
 public:
  // Creates "<dir>/.<name>.XXXXXX" beside `target`. Throws ExportError.
  explicit AtomicFile(std::filesystem::path target);
  // Removes the temporary file unless Commit() succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The temporary file, open for writing; null after Commit().
  std::FILE* Stream() const { return stream_.get(); }
  const std::filesystem::path& Target() const { return target_; }
  const std::filesystem::path& TemporaryPath() const { return temporary_; }

  // Writes `size` bytes; on failure returns false and remembers the cause, which
  // Fail() and Commit() then report. Never throws, so C libraries may call it.
  bool Write(const void* data, std::size_t size) noexcept;

  // Flushes, fsyncs and closes the temporary file, then renames it onto the
  // target. Throws ExportError, leaving the target as it was.
  void Commit();

  // Throws ExportError naming the target: with the cause of the first failed
  // Write() if there was one (that is the real reason), else with `reason`.
  [[noreturn]] void Fail(std::string_view reason) const;

 private:
  struct StreamCloser {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
  };

  [[noreturn]] void FailWithErrno(int error) const;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::unique_ptr<std::FILE, StreamCloser> stream_;
  int write_errno_ = 0;
  bool committed_ = false;
};

}  // namespace zeltran

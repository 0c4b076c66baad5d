// Writing an export file so that it appears complete or not at all: the data
// goes to a file without a name in the target's folder (O_TMPFILE), which gets
// its name only once everything has been written and synced. An interrupted
// export therefore leaves nothing behind. Where the filesystem cannot make a
// file without a name, a hidden temporary file beside the target stands in,
// removed again on failure, and on SIGINT or SIGTERM while an export's
// InterruptionGuard is in place. A file that replaces another keeps the
// permissions of the one it replaces. The target "-" is standard output,
// written as it comes (never a terminal).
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
  // Where the data waits until it is committed.
  enum class Staging {
    kUnnamed,     // a file without a name where the filesystem allows it, else kHiddenName
    kHiddenName,  // "<dir>/.<name>.XXXXXX" beside the target
  };

  // Opens the file that will become `target` (or another name in its folder,
  // see CommitIfAbsent). Throws ExportError; where the folder refuses the
  // file, the target's own fault is named if it has one (it is a folder).
  explicit AtomicFile(std::filesystem::path target, Staging staging = Staging::kUnnamed);
  // Discards the data unless a commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The file, open for writing and reading back (a video muxer moves its index
  // to the front); null after a successful commit.
  std::FILE* Stream() const { return stream_.get(); }
  // The name the file has or will have.
  const std::filesystem::path& Target() const { return target_; }
  // Whether the file is standard output (the target "-").
  bool IsStandardOutput() const { return standard_output_; }
  // The hidden temporary file's path, or empty while the file has no name.
  const std::filesystem::path& TemporaryPath() const { return temporary_; }

  // Writes `size` bytes; on failure returns false and remembers the cause, which
  // Fail() and the commits then report. Never throws, so C libraries may call it.
  bool Write(const void* data, std::size_t size) noexcept;

  // Throws ExportError when the target exists and is not a regular file (a
  // folder, a symbolic link, a device): Commit() would replace that entry
  // itself, not write through it, so it refuses such a target; and when it is
  // a file the user may not write (read-only), which cp would not replace
  // either. Lets a long export fail before it starts.
  void CheckReplaceable() const;

  // Flushes and fsyncs the data, then gives it the target's name, replacing a
  // regular file of that name and taking on its permissions. Throws
  // ExportError, leaving the target as it was. For standard output: flushes.
  void Commit();

  // Flushes and fsyncs the data as Commit() does, then gives it the name
  // `target` (by default the one given at construction) only if no entry of
  // any kind has that name, in one atomic step. Returns false when the name is
  // taken; the file then stays uncommitted and another name in the same folder
  // may be tried. On success Target() is the name given. Throws ExportError on
  // any other failure, std::invalid_argument for a name in another folder.
  [[nodiscard]] bool CommitIfAbsent();
  [[nodiscard]] bool CommitIfAbsent(const std::filesystem::path& target);

  // Throws ExportError naming the target: with the cause of the first failed
  // Write() if there was one (that is the real reason), else with `reason`.
  [[noreturn]] void Fail(std::string_view reason) const;

  // The standard output's name for the target "-".
  static constexpr std::string_view kStandardOutput = "-";

 private:
  struct StreamCloser {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
  };

  void OpenUnnamed();
  void OpenHiddenName();
  void OpenStandardOutput();
  // Sets temporary_, and tells the interruption cleanup about it.
  void SetTemporary(std::filesystem::path path);
  void ClearTemporary();
  // Closes the stream, telling the interruption cleanup first (Windows).
  void CloseStream();
  // Flushes and fsyncs once; throws ExportError.
  void Sync();
  // Links the unnamed file as `name`; returns 0 or the errno.
  int LinkUnnamed(const std::filesystem::path& name) const;
  // Gives the hidden temporary file the name `name` unless it is taken;
  // returns 0 or the errno (EEXIST when taken).
  int RenameHiddenIfAbsent(const std::filesystem::path& name) const;
  void Finish();
  // Gives the new file the permissions of the regular file it replaces.
  void KeepReplacedPermissions();
  // The target as error messages name it: one line, or "standard output".
  std::string TargetName() const;
  [[noreturn]] void FailWithErrno(int error) const;

  std::filesystem::path target_;
  std::filesystem::path directory_;
  std::filesystem::path temporary_;
  std::unique_ptr<std::FILE, StreamCloser> stream_;
  int cleanup_slot_ = -1;
  int write_errno_ = 0;
  bool standard_output_ = false;
  bool synced_ = false;
  bool committed_ = false;
};

}  // namespace zeltran

#include "host/shared_module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/one_line.h"

namespace zeltran::host {
namespace {

namespace fs = std::filesystem;

// Where the module may be, in order: next to the program (the build tree),
// then the install's private library folder, reached from each folder the
// install puts the program in (ZELTRAN_MODULE_RELATIVE: ':'-separated
// paths from a program's folder to that library folder).
std::vector<fs::path> Candidates(const fs::path& program_folder, const char* file_name) {
  std::vector<fs::path> candidates{program_folder / file_name};
  const std::string relatives = ZELTRAN_MODULE_RELATIVE;
  std::size_t start = 0;
  while (start <= relatives.size()) {
    const std::size_t end = std::min(relatives.find(':', start), relatives.size());
    if (end > start) {
      candidates.push_back(
          (program_folder / relatives.substr(start, end - start) / file_name).lexically_normal());
    }
    start = end + 1;
  }
  return candidates;
}

// Why the shared object at `path` cannot be mapped whole, or empty when it
// can (or when it is no ELF file of ours at all, which dlopen itself says).
// dlopen maps the loadable segments as the program headers place them; where
// one reaches past the end of the file (a copy cut short), touching it would
// end the process with SIGBUS before a word could be said.
std::string DamageOf(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string damage;
  struct stat status {};
  Elf64_Ehdr header{};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
      header.e_phentsize == sizeof(Elf64_Phdr)) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Where what the loader reads or maps ends, in 64 bits: the fields are
    // the file's word, not to be trusted to add up.
    std::uint64_t needed = UINT64_MAX;
    if (header.e_phoff <= size) {
      needed = header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
    }
    for (unsigned i = 0; needed <= size && i < header.e_phnum; ++i) {
      Elf64_Phdr segment{};
      const auto at = static_cast<off_t>(header.e_phoff + std::uint64_t{i} * sizeof segment);
      if (::pread(fd, &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) {
        needed = UINT64_MAX;
      } else if (segment.p_type == PT_LOAD) {
        const std::uint64_t end = segment.p_offset + segment.p_filesz;
        needed = std::max(needed, end < segment.p_offset ? UINT64_MAX : end);
      }
    }
    if (needed > size) {
      damage = "the file is cut short or damaged: its segments reach past its end (" +
               std::to_string(size) + " bytes)";
    }
  }
  ::close(fd);
  return damage;
}

}  // namespace

OpenedModule OpenModule(const char* file_name, const char* entry_name, const char* stamp) {
  OpenedModule loaded;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    loaded.error = "cannot load " + std::string(file_name) +
                   ": cannot find the program's own folder (" + error.message() + ")";
    return loaded;
  }
  const std::vector<fs::path> candidates = Candidates(program.parent_path(), file_name);
  // None there: the error names where the installed program's would be.
  fs::path chosen = candidates.size() > 1 ? candidates[1] : candidates[0];
  for (const fs::path& candidate : candidates) {
    if (fs::exists(candidate, error)) {
      chosen = candidate;
      break;
    }
  }
  if (const std::string damage = DamageOf(chosen); !damage.empty()) {
    loaded.error = "cannot load " + chosen.string() + ": " + damage;
    return loaded;
  }
  // Never unloaded: the leak checker at exit still sees the module's code.
  void* handle = dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() names the file itself first; said once is enough.
    const char* said = dlerror();
    std::string reason = said != nullptr ? said : "unknown reason";
    const std::string prefix = chosen.string() + ": ";
    if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
    loaded.error = "cannot load " + chosen.string() + ": " + OneLine(reason);
    return loaded;
  }
  using Entry = const void* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, entry_name));
  if (entry == nullptr) {
    loaded.error = "cannot load " + chosen.string() + ": no entry point " + entry_name;
    return loaded;
  }
  // Every table starts with its stamp.
  const void* table = entry();
  const char* own = table != nullptr ? *static_cast<const char* const*>(table) : nullptr;
  if (own == nullptr || std::strcmp(own, stamp) != 0) {
    loaded.error = "cannot load " + chosen.string() + ": built by another build (" +
                   OneLine(own != nullptr ? own : "no stamp") + ", this program is " + stamp + ")";
    return loaded;
  }
  loaded.table = table;
  return loaded;
}

}  // namespace zeltran::host

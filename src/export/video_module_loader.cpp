#include "export/video_module_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/one_line.h"

namespace zeltran {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModuleName = "libzeltran-video.so";

// Where the module may be, in order: next to the program (the build tree),
// then the install's private library folder, reached from each folder the
// install puts the program in (ZELTRAN_VIDEO_MODULE_RELATIVE: ':'-separated
// paths from a program's folder to that library folder).
std::vector<fs::path> Candidates(const fs::path& program_folder) {
  std::vector<fs::path> candidates{program_folder / kModuleName};
  const std::string relatives = ZELTRAN_VIDEO_MODULE_RELATIVE;
  std::size_t start = 0;
  while (start <= relatives.size()) {
    const std::size_t end = std::min(relatives.find(':', start), relatives.size());
    if (end > start) {
      candidates.push_back(
          (program_folder / relatives.substr(start, end - start) / kModuleName).lexically_normal());
    }
    start = end + 1;
  }
  return candidates;
}

LoadedVideoModule Load() {
  LoadedVideoModule loaded;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    loaded.error = "cannot load " + std::string(kModuleName) +
                   ": cannot find the program's own folder (" + error.message() + ")";
    return loaded;
  }
  const std::vector<fs::path> candidates = Candidates(program.parent_path());
  // None there: the error names where the installed program's would be.
  fs::path chosen = candidates.size() > 1 ? candidates[1] : candidates[0];
  for (const fs::path& candidate : candidates) {
    if (fs::exists(candidate, error)) {
      chosen = candidate;
      break;
    }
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
  using Entry = const VideoModuleTable* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kVideoModuleEntry));
  if (entry == nullptr) {
    loaded.error = "cannot load " + chosen.string() + ": no entry point " + kVideoModuleEntry;
    return loaded;
  }
  const VideoModuleTable* table = entry();
  if (table == nullptr || table->stamp == nullptr ||
      std::strcmp(table->stamp, ZELTRAN_VIDEO_MODULE_STAMP) != 0) {
    loaded.error =
        "cannot load " + chosen.string() + ": built by another build (" +
        OneLine(table != nullptr && table->stamp != nullptr ? table->stamp : "no stamp") +
        ", this program is " + ZELTRAN_VIDEO_MODULE_STAMP + ")";
    return loaded;
  }
  loaded.table = table;
  return loaded;
}

}  // namespace

const LoadedVideoModule& LoadVideoModule() {
  static const LoadedVideoModule loaded = Load();
  return loaded;
}

}  // namespace zeltran

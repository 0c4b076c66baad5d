// Opening files without handing them to child processes.
#pragma once

#include <filesystem>

namespace zeltran::host {

// Opens `path` for reading (binary), closed on exec and not inherited;
// returns the descriptor, or -1 with errno set (EISDIR for a folder).
int OpenForReading(const std::filesystem::path& path);

}  // namespace zeltran::host

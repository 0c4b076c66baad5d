/*
 * Matches an export path against one option's extensions and words the refusal when none fits.
 * ExportPathError asks ExportFormatOf first, so the two agree on which paths are accepted.
 */
#include "export/export_path.h"

#include "export/atomic_file.h"
#include "platform/one_line.h"

namespace zeltran {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lowered, so a suffix holding a capital letter would match nothing.
bool EndsWithIgnoringCase(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  const std::string_view end = text.substr(text.size() - lower_suffix.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    if (Lower(end[i]) != lower_suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<ExportFormat> ExportFormatOf(const ExportOption& option, std::string_view path) {
  if (option.standard_output && path == AtomicFile::kStandardOutput && !option.extensions.empty()) {
    return option.extensions.front().format;
  }
  // The strict size test also keeps the index before the extension in range: "out/.png" has 8
  // characters, so index 3 is read, a slash, and the path is refused.
  for (const ExportExtension& extension : option.extensions) {
    // The extension alone is a hidden file's name, not a picture's.
    if (path.size() > extension.extension.size() &&
        path[path.size() - extension.extension.size() - 1] != '/' &&
        EndsWithIgnoringCase(path, extension.extension)) {
      return extension.format;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ExportPathError(const ExportOption& option, std::string_view path) {
  if (ExportFormatOf(option, path)) return std::nullopt;
  std::string names;
  for (std::size_t i = 0; i < option.extensions.size(); ++i) {
    // Three extensions read ".mp4, .webm or .mkv": index 1 adds the comma, index 2 is the last and
    // adds "or".
    if (i > 0) names += i + 1 == option.extensions.size() ? " or " : ", ";
    names += option.extensions[i].extension;
  }
  std::string line(option.name);
  line += ": '";
  line += OneLine(path);
  line += "' must end in ";
  line += names;
  if (option.standard_output) line += ", or be - for standard output";
  return line;
}

}  // namespace zeltran

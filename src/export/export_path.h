// Which file formats the export options write, by the file name's extension
// (any case): an export's name must say what it holds. A format added to an
// option is a row in its table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zeltran {

enum class ExportFormat { kPng, kGif, kMp4, kWebm, kMkv };

struct ExportExtension {
  std::string_view extension;  // ".png", lower case
  ExportFormat format;
};

struct ExportOption {
  std::string_view name;  // "--render"
  std::span<const ExportExtension> extensions;
  // Whether "-" writes the first extension's format to standard output.
  bool standard_output;
};

inline constexpr ExportExtension kStillExtensions[] = {{".png", ExportFormat::kPng}};
inline constexpr ExportExtension kLoopExtensions[] = {{".gif", ExportFormat::kGif},
                                                      {".mp4", ExportFormat::kMp4},
                                                      {".webm", ExportFormat::kWebm},
                                                      {".mkv", ExportFormat::kMkv}};
inline constexpr ExportExtension kShowExtensions[] = {
    {".mp4", ExportFormat::kMp4}, {".webm", ExportFormat::kWebm}, {".mkv", ExportFormat::kMkv}};

inline constexpr ExportOption kRenderOption = {"--render", kStillExtensions, true};
inline constexpr ExportOption kRecordOption = {"--record", kLoopExtensions, false};
inline constexpr ExportOption kShowOption = {"--show", kShowExtensions, false};

// The format that `path` names for `option`, or nullopt when its extension is
// not one the option writes.
std::optional<ExportFormat> ExportFormatOf(const ExportOption& option, std::string_view path);

// The line (without "zeltran: " and the newline) that refuses `path` for
// `option`, or nullopt when the option writes it. The path is quoted through
// OneLine.
std::optional<std::string> ExportPathError(const ExportOption& option, std::string_view path);

}  // namespace zeltran

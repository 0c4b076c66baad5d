/*
 * Judges an export from its file name, size and colour choice before any encoding. The container
 * found from the name selects the rules that the other three functions apply. Nothing is stored
 * between calls, and a refusal is a return value: nullopt, false or a message.
 */
#include "export/video_format.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace zeltran {

std::optional<VideoContainer> VideoContainerFor(const std::filesystem::path& path) {
  // Only the last suffix counts: "a.mp4.webm" gives .webm, and a file named just ".mp4" has no
  // extension, so nullopt.
  std::string extension = path.extension().string();
  // std::tolower is undefined for negative values, hence the unsigned char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".mp4") return VideoContainer::kMp4;
  if (extension == ".webm") return VideoContainer::kWebm;
  if (extension == ".mkv") return VideoContainer::kMkv;
  return std::nullopt;
}

VideoColor VideoDefaultColor(VideoContainer container) {
  return container == VideoContainer::kMkv ? VideoColor::kFull : VideoColor::kHalved;
}

std::optional<std::string> VideoSizeError(VideoContainer container, PixelSize size) {
  const auto named = [](PixelSize s) {
    return std::to_string(s.width) + " x " + std::to_string(s.height);
  };
  if (container == VideoContainer::kWebm) {
    if (size.width < kAv1NarrowestSide || size.height < kAv1NarrowestSide) {
      return "AV1 in .webm needs sides of at least " + std::to_string(kAv1NarrowestSide) +
             " pixels";
    }
    if (size.height > kAv1TallestSide) {
      return "AV1 in .webm holds frames at most " + std::to_string(kAv1TallestSide) +
             " pixels tall";
    }
    // Separate from the height limit: 4096 x 8704 just meets both, 8192 x 8704 fails only here.
    if (static_cast<std::int64_t>(size.width) * size.height > kAv1MostPixels) {
      return "AV1 in .webm holds frames of at most 35,651,584 pixels (8192 x 4352), not " +
             named(size);
    }
    return std::nullopt;
  }
  // A partly covered block counts whole: 1920 x 1080 takes 120 x 68 = 8160.
  const std::int64_t blocks = static_cast<std::int64_t>((size.width + 15) / 16) *
                              static_cast<std::int64_t>((size.height + 15) / 16);
  if (blocks > kH264MostBlocks) {
    return std::string("H.264 in ") + (container == VideoContainer::kMp4 ? ".mp4" : ".mkv") +
           " holds frames of at most 139,264 blocks of 16 x 16 pixels (8192 x 4352), not " +
           named(size) + " (" + std::to_string(blocks) + ")";
  }
  return std::nullopt;
}

bool VideoColorAvailable(VideoContainer container, VideoColor color) {
  // kDefault passes for .webm because VideoDefaultColor turns it into kHalved.
  return container != VideoContainer::kWebm || color != VideoColor::kFull;
}

}  // namespace zeltran

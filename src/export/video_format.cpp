/*
 * Sorts a file name into a container by its extension and settles which chroma forms that
 * container gets; VideoWriter's constructor resolves kDefault here before it asks whether the
 * colour is available.
 */
#include "export/video_format.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace zeltran {

std::optional<VideoContainer> VideoContainerFor(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // tolower is undefined for negative values, which a plain char above 127 can be.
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

bool VideoColorAvailable(VideoContainer container, VideoColor color) {
  return container != VideoContainer::kWebm || color != VideoColor::kFull;
}

}  // namespace zeltran

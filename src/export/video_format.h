// What a video file's name and the --chroma option decide, without libav, so
// that the command line knows them in a build without video.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zeltran {

enum class VideoContainer : std::uint8_t { kMp4, kWebm, kMkv };

// How the colours are stored. Sharp band edges keep their colour only at full
// chroma resolution; 4:2:0 halves it both ways, as nearly every video does.
enum class VideoColor : std::uint8_t {
  kDefault,  // the container's own choice (VideoDefaultColor)
  kFull,     // 4:4:4
  kHalved,   // 4:2:0
};

// The container for a file name ending in .mp4, .webm or .mkv (any case);
// nullopt for any other name.
std::optional<VideoContainer> VideoContainerFor(const std::filesystem::path& path);

// What kDefault means in `container`: the form that plays wherever the
// container is played.
VideoColor VideoDefaultColor(VideoContainer container);

// Whether the container's encoder stores `color` (SVT-AV1 stores 4:2:0 only).
bool VideoColorAvailable(VideoContainer container, VideoColor color);

}  // namespace zeltran

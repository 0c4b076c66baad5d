// What a video file's name and the --chroma option decide, without libav, so
// that the command line knows them in a build without video.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "presentation/geometry.h"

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

// The largest frames each format holds at its highest level, which is also
// what players are built to decode: H.264's level 6.2 takes 139,264 blocks
// of 16 x 16 pixels a frame (8192 x 4352, or 16384 x 2176), AV1's level 6.3
// 35,651,584 pixels with sides up to 16384 across and 8704 down; SVT-AV1
// takes no side below 64.
inline constexpr int kH264MostBlocks = 139'264;
inline constexpr std::int64_t kAv1MostPixels = 35'651'584;
inline constexpr int kAv1WidestSide = 16'384;
inline constexpr int kAv1TallestSide = 8'704;
inline constexpr int kAv1NarrowestSide = 64;

// Why `container` cannot hold frames of `size` (each side even, 16 to 16384,
// as the command line takes them), as the rest of a line after "--size WxH:";
// nullopt when it can.
std::optional<std::string> VideoSizeError(VideoContainer container, PixelSize size);

}  // namespace zeltran

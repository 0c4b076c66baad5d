// Video exports without a display: a seamless loop of one scene's colour
// motion (--record FILE.mp4|.webm|.mkv), and the whole show as the window
// shows it with --hires and --advance (--show), both on the virtual clock, so
// the same arguments with a seed give the same file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "advance/auto_advance.h"
#include "export/atomic_file.h"
#include "export/export_driver.h"
#include "export/video_export.h"
#include "platform/pace.h"

namespace zeltran {

// A loop without --size: the 320 x 200 screen at its 4:3 shape, each pixel 5
// across and 6 down, as the window's whole-number scaling shows it.
inline constexpr PixelSize kDefaultLoopVideoSize{1600, 1200};
// The show without --size: 4:3 too, so that neither the text screen nor the
// picture has bars.
inline constexpr PixelSize kDefaultShowVideoSize{1600, 1200};

// What a video export took, for the performance notes: the program's part
// (running the program, drawing the picture, composing and converting the
// frames into the encoder's planes) against the encoder's and the muxer's.
struct VideoExportResult {
  std::uint32_t seed = 0;
  int frames = 0;               // video frames written (identical ones merged)
  std::int64_t vga_frames = 0;  // the time covered, in VGA frames
  double program_seconds = 0;
  double convert_seconds = 0;
  double encode_seconds = 0;
};

// Scene `scene` and one period of `phase`, one video frame per retrace at
// which the colours change: the 320 x 200 screen scaled to
// kDefaultLoopVideoSize, or the picture drawn anew at `size`. Throws
// ExportError.
VideoExportResult RecordVideoLoop(const std::filesystem::path& path,
                                  std::optional<std::uint32_t> seed, int scene, RecordPhase phase,
                                  std::optional<PixelSize> size,
                                  VideoColor color = VideoColor::kDefault,
                                  Pace pace = Pace::kOriginal);

struct ShowOptions {
  std::optional<std::uint32_t> seed;
  double seconds = 10;
  PixelSize size = kDefaultShowVideoSize;
  // The keys typed (--advance); empty: none, the notice stays.
  std::optional<AdvanceTimes> advance = AdvanceTimes{};
  std::filesystem::path text_font;  // empty: the default choice
  VideoColor color = VideoColor::kDefault;
  // The pace of the colours (--pace): the show follows the machine's.
  Pace pace = Pace::kOriginal;
};

// The program from its start for `seconds` on the virtual clock, as the
// window with --hires shows it, the stand-in person typing the keys. Throws
// ExportError (the file), FontError (the text font).
VideoExportResult RecordShow(const std::filesystem::path& path, const ShowOptions& options);

}  // namespace zeltran

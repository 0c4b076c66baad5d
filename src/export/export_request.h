// What an export is asked for, in one request, whichever file it writes: a
// still (--render), a loop of one phase (--record, as a GIF or a video) or
// the whole show (--show, a video). The command line fills it in; Export
// (export_entry.h) writes it. The defaults here are the exports' own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "advance/auto_advance.h"
#include "export/video_format.h"
#include "platform/pace.h"
#include "presentation/geometry.h"

namespace zeltran {

enum class ExportKind : std::uint8_t {
  kStill,  // scene K as drawn: a PNG
  kLoop,   // one period of a phase of scene K: a GIF or a video
  kShow,   // the program from its start, as the window shows it with --hires: a video
};

// The phase that a loop records.
enum class RecordPhase : std::uint8_t { kRotating, kSweeping };

// A video loop without a size: the 320 x 200 screen at its 4:3 shape, each
// pixel 5 across and 6 down, as the window's whole-number scaling shows it.
inline constexpr PixelSize kDefaultLoopVideoSize{1600, 1200};
// The show without a size: 4:3 too, so that neither the text screen nor the
// picture has bars.
inline constexpr PixelSize kDefaultShowVideoSize{1600, 1200};

struct ExportRequest {
  ExportKind what = ExportKind::kStill;
  // The file; its extension names the format. A still may go to standard
  // output (AtomicFile::kStandardOutput).
  std::filesystem::path where{};
  // The picture drawn anew at this size by the field engine; nullopt: the
  // 320 x 200 screen (in a video scaled to kDefaultLoopVideoSize), or the
  // show at kDefaultShowVideoSize.
  std::optional<PixelSize> size{};
  // How fast the colours move: at the original pace unless asked.
  Pace pace = Pace::kOriginal;
  RecordPhase phase = RecordPhase::kRotating;  // a loop's
  int scene = 1;                               // a still's or a loop's, from 1
  VideoColor chroma = VideoColor::kDefault;    // a video's
  // The generator's seed; nullopt: the time of day.
  std::optional<std::uint32_t> seed{};
  // The show's length on the program's clock.
  double seconds = 10;
  // A video loop's length: the whole number of periods of its phase nearest
  // to it, at least one. Long enough that a player's pause as it wraps
  // round (a frame or two in Chromium and mpv) goes unnoticed.
  double loop_seconds = 4;
  // The keys the show's stand-in person types, by default the
  // screensaver's (30 s of rotation, 6 s of sweep) after a second of the
  // notice, so that the show's seconds go to the scenes; nullopt: none,
  // and the notice stays.
  std::optional<AdvanceTimes> advance = AdvanceTimes{.notice = std::chrono::seconds(1)};
  // The show's text screen font; empty: the default choice.
  std::filesystem::path text_font{};
};

// Whether `request` writes a video (a loop into .mp4, .webm or .mkv, or the
// show) rather than a PNG or a GIF.
inline bool IsVideo(const ExportRequest& request) {
  return request.what == ExportKind::kShow || VideoContainerFor(request.where).has_value();
}

// What an export did, for its report and the performance notes: the seed,
// and for a video the program's part (running the program, drawing the
// picture, composing and converting the frames into the encoder's planes)
// against the encoder's and the muxer's.
struct ExportResult {
  std::uint32_t seed = 0;
  int frames = 0;               // a video's frames written (identical ones merged)
  std::int64_t vga_frames = 0;  // the time a video covers, in VGA frames
  double program_seconds = 0;
  double convert_seconds = 0;
  double encode_seconds = 0;
};

// How an export ended: kExitOk with its result, or another exit code with
// one line for the user (without "zeltran: " in front).
struct ExportOutcome {
  int exit_code = 0;
  std::string error;
  ExportResult result;
};

}  // namespace zeltran

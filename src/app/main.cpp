// zeltran: the program in a window or a terminal, or a still or a loop of it
// written without either. Whatever goes wrong ends in one line on stderr and
// an exit code.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "export/atomic_file.h"
#include "export/export_driver.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#if ZELTRAN_VIDEO
#include "export/video_module_loader.h"
#endif
#include "fieldengine/scene_capture.h"
#include "host/process.h"
#include "host/utf8_path.h"
#include "platform/exit_codes.h"
#include "platform/one_line.h"

namespace zeltran {
namespace {

int Export(const CommandLine& command) {
  try {
    const auto& path = command.render_path ? *command.render_path : *command.record_path;
    std::uint32_t seed = 0;
    if (command.size) {
      seed = command.render_path
                 ? RenderStillAtSize(path, command.live.seed, command.scene, *command.size)
                 : RecordLoopAtSize(path, command.live.seed, command.scene, command.phase,
                                    *command.size, command.pace.value_or(Pace::kOriginal));
    } else {
      seed = command.render_path ? RenderStill(path, command.live.seed, command.scene)
                                 : RecordLoop(path, command.live.seed, command.scene, command.phase,
                                              command.pace.value_or(Pace::kOriginal));
    }
    // A still written to standard output leaves it to the picture.
    const bool to_standard_output = path == AtomicFile::kStandardOutput;
    std::fprintf(to_standard_output ? stderr : stdout,
                 "zeltran: wrote %s (seed 0x%08X, scene %d)\n",
                 to_standard_output ? "standard output" : OneLine(Utf8FromPath(path)).c_str(), seed,
                 command.scene);
    return kExitOk;
  } catch (const ExportError& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
    return kExitError;
  }
}

#if ZELTRAN_VIDEO
// ZELTRAN_EXPORT_TIMES=1: where a video export's time went, for the performance notes.
void ReportTimes(const VideoExportResult& result) {
  const char* wanted = std::getenv("ZELTRAN_EXPORT_TIMES");
  if (wanted == nullptr || *wanted == '\0') return;
  std::fprintf(stderr,
               "zeltran: %d video frames for %lld VGA frames; program %.3f s (colour conversion "
               "%.3f s), encoder %.3f s\n",
               result.frames, static_cast<long long>(result.vga_frames), result.program_seconds,
               result.convert_seconds, result.encode_seconds);
}
#endif

int ExportVideo(const CommandLine& command) {
#if ZELTRAN_VIDEO
  const LoadedVideoModule& module = LoadVideoModule();
  if (module.table == nullptr) {
    std::fprintf(stderr, "zeltran: video files need the video module (%s)\n", module.error.c_str());
    return kExitError;
  }
  VideoModuleOutcome outcome;
  if (command.show_path) {
    ShowOptions show;
    show.seed = command.live.seed;
    show.seconds = command.show_seconds;
    if (command.size) show.size = {command.size->width, command.size->height};
    show.advance = command.live.advance;
    show.text_font = command.live.fonts.text;
    show.color = command.video_color;
    show.pace = command.pace.value_or(Pace::kOriginal);
    outcome = module.table->record_show(*command.show_path, show);
  } else {
    VideoLoopRequest request{*command.record_path, command.live.seed, command.scene,
                             command.phase,        std::nullopt,      command.video_color};
    if (command.size) request.size = PixelSize{command.size->width, command.size->height};
    request.pace = command.pace.value_or(Pace::kOriginal);
    outcome = module.table->record_loop(request);
  }
  if (outcome.exit_code != kExitOk) {
    std::fprintf(stderr, "zeltran: %s\n", outcome.error.c_str());
    return outcome.exit_code;
  }
  ReportTimes(outcome.result);
  if (command.show_path) {
    std::printf("zeltran: wrote %s (seed 0x%08X, %g s)\n", command.show_path->c_str(),
                outcome.result.seed, command.show_seconds);
  } else {
    std::printf("zeltran: wrote %s (seed 0x%08X, scene %d)\n", command.record_path->c_str(),
                outcome.result.seed, command.scene);
  }
  return kExitOk;
#else
  (void)command;
  std::fputs("zeltran: this build writes no video files (built without ZELTRAN_VIDEO)\n", stderr);
  return kExitUsage;
#endif
}

// A live front end, looked up in the table.
int Show(CommandLine command) {
  const FrontendChoice choice = ChooseFrontend(command);
  if (choice.entry == nullptr) {
    std::fprintf(stderr, "zeltran: %s\n", choice.error.c_str());
    return choice.exit_code;
  }
  command.live.scene_probe = {CaptureScene, [] { return static_cast<int>(PixelY); }};
  command.live.program = ZeltranMain;
  command.live.pace = command.pace.value_or(choice.entry->default_pace);
  return choice.entry->run(*choice.options, command.live);
}

int Run(int argc, char** argv) {
  host::PrepareConsole();
  const std::vector<std::string> arguments = host::Arguments(argc, argv);
  const ParseOutcome outcome = ParseCommandLine(arguments);
  if (!outcome.command_line) {
    std::fputs(outcome.output.c_str(), outcome.output_is_error ? stderr : stdout);
    return outcome.exit_code;
  }
  const CommandLine& command = *outcome.command_line;
  if (command.show_path || (command.record_path && IsVideoPath(*command.record_path))) {
    return ExportVideo(command);
  }
  return command.render_path || command.record_path ? Export(command) : Show(command);
}

}  // namespace
}  // namespace zeltran

int main(int argc, char** argv) {
  // Anything not handled where it arose (memory running out, a library's
  // error) still ends in one line and exit code 1, not in std::terminate.
  try {
    return zeltran::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("zeltran: out of memory\n", stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeltran: %s\n", zeltran::OneLine(error.what()).c_str());
  } catch (...) {
    std::fputs("zeltran: unexpected error\n", stderr);
  }
  return zeltran::kExitError;
}

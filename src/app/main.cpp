// zeltran: the program in one of its front ends, or an export of it (a
// still, a loop, a video) written without any. Whatever goes wrong ends in
// one line on stderr and an exit code.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/show_program.h"
#if ZELTRAN_EXPORTS
#include "export/atomic_file.h"
#include "export/export_entry.h"
#endif
#include "fieldengine/field_engine.h"
#include "host/process.h"
#include "host/utf8_path.h"
#include "platform/exit_codes.h"
#include "platform/one_line.h"

namespace zeltran {
namespace {

#if ZELTRAN_EXPORTS
// ZELTRAN_EXPORT_TIMES=1: where a video export's time went, for the performance notes.
void ReportTimes(const ExportResult& result) {
  const char* wanted = std::getenv("ZELTRAN_EXPORT_TIMES");
  if (wanted == nullptr || *wanted == '\0') return;
  std::fprintf(stderr,
               "zeltran: %d video frames for %lld VGA frames; program %.3f s (colour conversion "
               "%.3f s), encoder %.3f s\n",
               result.frames, static_cast<long long>(result.vga_frames), result.program_seconds,
               result.convert_seconds, result.encode_seconds);
}

int RunExport(const ExportRequest& request) {
  const ExportOutcome outcome = Export(request);
  if (outcome.exit_code != kExitOk) {
    std::fprintf(stderr, "zeltran: %s\n", outcome.error.c_str());
    return outcome.exit_code;
  }
  if (IsVideo(request)) ReportTimes(outcome.result);
  // A still written to standard output leaves it to the picture.
  const bool to_standard_output = request.where == AtomicFile::kStandardOutput;
  const std::string what =
      to_standard_output ? "standard output" : OneLine(Utf8FromPath(request.where));
  char extent[64];
  if (request.what == ExportKind::kShow) {
    std::snprintf(extent, sizeof extent, "%g s", request.seconds);
  } else {
    std::snprintf(extent, sizeof extent, "scene %d", request.scene);
  }
  std::fprintf(to_standard_output ? stderr : stdout, "zeltran: wrote %s (seed 0x%08X, %s)\n",
               what.c_str(), outcome.result.seed, extent);
  return kExitOk;
}
#else
// The page: a browser's tab has no files to write.
int RunExport(const ExportRequest&) {
  std::fputs(
      "zeltran: the page writes no files: --render, --record and --show are the native "
      "program's\n",
      stderr);
  return kExitUsage;
}
#endif

// A live front end, looked up in the table.
int Show(const CommandLine& command, const std::vector<std::string>& arguments) {
  std::string error;
  const int exit_code = ShowProgram(command, arguments, error);
  if (!error.empty()) std::fprintf(stderr, "zeltran: %s\n", error.c_str());
  return exit_code;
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
  return command.export_request ? RunExport(*command.export_request) : Show(command, arguments);
}

}  // namespace
}  // namespace zeltran

int main(int argc, char** argv) {
  zeltran::field_engine::KeepWorkersToTheEnd();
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

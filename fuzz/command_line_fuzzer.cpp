// libFuzzer harness for the command line: the input, split at NUL bytes, as
// the arguments. Parsing never throws; it either gives a command line within
// the options' ranges, or help or version on stdout, or one error line and
// exit code 2. The error line quotes what the user typed through the one
// sanitiser, so no argument can break it or write to the terminal through it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/exit_codes.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// More arguments only repeat what fewer already reach.
constexpr std::size_t kMaxArguments = 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) {
      arguments.back() += static_cast<char>(data[i]);
    } else if (arguments.size() < kMaxArguments) {
      arguments.emplace_back();
    } else {
      break;
    }
  }
  if (size == 0) arguments.clear();

  const zeltran::ParseOutcome outcome = zeltran::ParseCommandLine(arguments);
  if (!outcome.command_line) {
    Require(!outcome.output.empty() && outcome.output.back() == '\n');
    if (outcome.output_is_error) {
      Require(outcome.exit_code == zeltran::kExitUsage);
      Require(outcome.output.starts_with("zeltran: "));
      // One line, and nothing in it that would drive the terminal: no C0
      // control, no DEL, no C1 control written in UTF-8 (CSI as C2 9B).
      for (std::size_t i = 0; i + 1 < outcome.output.size(); ++i) {
        const auto c = static_cast<unsigned char>(outcome.output[i]);
        Require(c >= 0x20 && c != 0x7F);
        const auto next = static_cast<unsigned char>(outcome.output[i + 1]);
        Require(!(c == 0xC2 && next >= 0x80 && next <= 0x9F));
      }
    } else {
      Require(outcome.exit_code == zeltran::kExitOk);
    }
    return 0;
  }
  const zeltran::CommandLine& command = *outcome.command_line;
  Require(outcome.exit_code == zeltran::kExitOk && outcome.output.empty());
  if (const auto& request = command.export_request) {
    Require(request->scene >= 1 && request->scene <= 1'000'000);
    Require(request->scene == 1 || request->what != zeltran::ExportKind::kShow);
    Require(request->phase == zeltran::RecordPhase::kRotating ||
            request->what == zeltran::ExportKind::kLoop);
    Require(!request->where.empty());
  }
  // No front end's option with an export (but the show's text font); every
  // one given is taken by the front end the options name, if they name one.
  const bool exporting =
      command.export_request && command.export_request->what != zeltran::ExportKind::kShow;
  Require(!exporting || (command.frontend_options_given.empty() && command.advance.empty()));
  for (const auto& given : command.frontend_options_given) {
    Require(!given.taken_by.empty());
    Require(command.named == nullptr || std::find(given.taken_by.begin(), given.taken_by.end(),
                                                  command.named) != given.taken_by.end());
  }
  return 0;
}

// libFuzzer harness for the editing of XScreenSaver's list: any bytes as a
// user's ~/.xscreensaver and as the system's resource file. A list that is
// rewritten lists ZELTRAN first and every program it listed after it, in
// order; a list that already names zeltran is left as it was; rewriting a
// rewritten list changes nothing (twice is once).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/embedded/xscreensaver_list.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// What a rewritten list must hold: zeltran, then `before`.
std::vector<std::string> ZeltranFirst(const std::vector<std::string>& before) {
  std::vector<std::string> programs{"zeltran"};
  programs.insert(programs.end(), before.begin(), before.end());
  return programs;
}

void CheckUserFile(std::string_view text) {
  using namespace zeltran;
  const std::optional<std::string> rewritten = WithZeltranListed(text);
  const std::optional<std::vector<std::string>> before = ListedPrograms(text);
  Require(rewritten.has_value() == before.has_value());
  if (!rewritten) {
    Require(!ListsZeltran(text));
    return;
  }
  Require(ListsZeltran(*rewritten));
  Require(WithZeltranListed(*rewritten) == *rewritten);
  if (ListsZeltran(text)) {
    Require(*rewritten == text);
  } else {
    Require(ListedPrograms(*rewritten) == ZeltranFirst(*before));
  }
}

void CheckAppDefaults(std::string_view text) {
  using namespace zeltran;
  const std::optional<std::string> user_file = UserFileFromAppDefaults(text);
  std::optional<std::vector<std::string>> before = ListedPrograms(text, "*programs:");
  if (!before) before = ListedPrograms(text, "XScreenSaver.programs:");
  Require(user_file.has_value() == before.has_value());
  if (!user_file) return;
  Require(ListsZeltran(*user_file));
  Require(WithZeltranListed(*user_file) == *user_file);
  Require(ListedPrograms(*user_file) == ZeltranFirst(*before));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckUserFile(text);
  CheckAppDefaults(text);
  return 0;
}

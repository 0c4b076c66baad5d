#include "frontends/embedded/xscreensaver_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "export/atomic_file.h"
#include "platform/exit_codes.h"

namespace zeltran {
namespace {

constexpr std::string_view kBlanks = " \t";

// Returns a view into `text`, empty when it holds nothing but `characters`.
std::string_view Trim(std::string_view text, std::string_view characters = kBlanks) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

// The lines of `text`, each without its newline.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, while an empty
  // line in the middle is kept.
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Only the very last character counts, so a blank after the backslash ends the value.
bool Continues(std::string_view line) { return !line.empty() && line.back() == '\\'; }

// Where the resource named `key` ("programs:", "*programs:") starts and
// ends in `lines`: its first line, and one past its last (a value goes on
// over lines that end in a backslash).
struct Block {
  std::size_t first = 0;
  std::size_t end = 0;
};

std::optional<Block> FindResource(const std::vector<std::string_view>& lines,
                                  std::string_view key) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Leading blanks are ignored, but the key must come first: "*programs:" is no match for
    // "programs:", nor is a line commented out with '#'. The first match wins.
    if (Trim(lines[i]).substr(0, key.size()) != key) continue;
    Block block{i, i + 1};
    while (block.end < lines.size() && Continues(lines[block.end - 1])) ++block.end;
    return block;
  }
  return std::nullopt;
}

// The command's program in one entry of the list: after a leading '-' (the
// entry is disabled), a visual ("GL:") and a quoted name.
std::string_view ProgramOf(std::string_view entry) {
  // For example, `- GL: "Name" /usr/bin/zeltran --root` loses the dash, then "GL:", then the
  // quoted name, and its first word without the directory is "zeltran".
  entry = Trim(entry, " \t\\");
  if (!entry.empty() && entry.front() == '-') entry = Trim(entry.substr(1));
  if (const auto colon = entry.find(':'); colon != std::string_view::npos) {
    const auto space = entry.find_first_of(kBlanks);
    // A colon marks a visual only before the first blank; one further on belongs to the command's
    // arguments.
    if (space == std::string_view::npos || colon < space) entry = Trim(entry.substr(colon + 1));
  }
  if (!entry.empty() && entry.front() == '"') {
    const auto close = entry.find('"', 1);
    // A quote that is not closed leaves no program, so the entry matches nothing.
    entry = close == std::string_view::npos ? std::string_view{} : Trim(entry.substr(close + 1));
  }
  const std::string_view program = entry.substr(0, entry.find_first_of(kBlanks));
  const auto slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

// The program of each entry of the list in `block`, in order; entries
// without one (a blank between two written "\n") are left out.
std::vector<std::string> BlockPrograms(const std::vector<std::string_view>& lines, Block block,
                                       std::string_view key) {
  std::string value;
  for (std::size_t i = block.first; i < block.end; ++i) {
    std::string_view line = lines[i];
    if (i == block.first) line = Trim(line).substr(key.size());
    if (Continues(line)) line.remove_suffix(1);
    value.append(line);
  }
  // Entries end in a written "\n".
  std::vector<std::string> programs;
  std::string_view rest = value;
  while (!rest.empty()) {
    const auto end = rest.find("\\n");
    const std::string_view program = ProgramOf(rest.substr(0, end));
    if (!program.empty()) programs.emplace_back(program);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return programs;
}

bool BlockListsZeltran(const std::vector<std::string_view>& lines, Block block,
                       std::string_view key) {
  const std::vector<std::string> programs = BlockPrograms(lines, block, key);
  return std::find(programs.begin(), programs.end(), "zeltran") != programs.end();
}

// `lines` with `block` (whose first line starts with `key`) made a
// "programs:" list with ZELTRAN first.
std::string Rewrite(const std::vector<std::string_view>& lines, Block block, std::string_view key,
                    bool keep_other_lines) {
  std::string out;
  const auto add_line = [&out](std::string_view line) {
    out.append(line);
    out.push_back('\n');
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < block.first || i >= block.end) {
      if (keep_other_lines) add_line(lines[i]);
      continue;
    }
    if (i != block.first) {
      add_line(lines[i]);
      continue;
    }
    // What follows the key, as it stands: only a backslash at the very end
    // of a line goes on to the next one (blanks after it end the value, as
    // XScreenSaver reads it), so the end of the line is kept as it is.
    std::string_view line = lines[i];
    line.remove_prefix(line.find_first_not_of(kBlanks));
    line.remove_prefix(key.size());
    const auto value_start = line.find_first_not_of(kBlanks);
    const std::string_view value =
        value_start == std::string_view::npos ? std::string_view{} : line.substr(value_start);
    add_line("programs:\t\t\t\t\t\t\t\t\\");
    const std::string entry = "\t\t\t\t" + std::string(kXScreenSaverEntry) + "\t\t\t\\n";
    if (Trim(value).empty()) {
      add_line(entry);  // the list held nothing: ours ends it
    } else if (value == "\\") {
      add_line(entry + "\\");  // the list goes on on the next line, as before
    } else {
      add_line(entry + "\\");
      add_line("\t\t\t\t" + std::string(value));
    }
  }
  return out;
}

// Sets `error` only on failure. An empty file gives an empty string, not nullopt.
std::optional<std::string> ReadWhole(const std::filesystem::path& path, int& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = errno;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file `path` names: `path` itself, or the end of its chain of symbolic
// links (which need not exist yet), as an editor writes through a link to a
// file kept elsewhere (a dotfiles folder). Empty, with `error` set, for a
// chain that does not end.
std::filesystem::path FollowLinks(const std::filesystem::path& path, std::error_code& error) {
  std::filesystem::path current = path;
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit
    std::error_code status_error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, status_error))) {
      return current;
    }
    const std::filesystem::path target = std::filesystem::read_symlink(current, error);
    if (error) return {};
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return {};
}

// Where the settings tool finds no page of ZELTRAN's but this install has
// one: the line that says how to put it there.
void TellAboutTheSettingsPage(const std::filesystem::path& settings_folder,
                              const std::optional<std::filesystem::path>& own_settings_page) {
  std::error_code error;
  if (!own_settings_page || std::filesystem::exists(settings_folder / "zeltran.xml", error) ||
      !std::filesystem::exists(*own_settings_page, error)) {
    return;
  }
  std::printf(
      "zeltran: xscreensaver-settings reads settings pages only from %s; for ZELTRAN's: "
      "sudo cp %s %s/\n",
      settings_folder.c_str(), own_settings_page->c_str(), settings_folder.c_str());
}

}  // namespace

std::optional<std::filesystem::path> InstalledSettingsPage() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  // ':'-separated paths from each folder the install puts the program in.
  const std::string_view relatives = ZELTRAN_SETTINGS_PAGE_RELATIVE;
  std::size_t start = 0;
  while (start < relatives.size()) {
    const std::size_t end = std::min(relatives.find(':', start), relatives.size());
    const std::filesystem::path page =
        (program.parent_path() / relatives.substr(start, end - start)).lexically_normal();
    if (end > start && std::filesystem::exists(page, error)) return page;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> ListedPrograms(std::string_view file,
                                                       std::string_view key) {
  const auto lines = Lines(file);
  const auto block = FindResource(lines, key);
  if (!block) return std::nullopt;
  return BlockPrograms(lines, *block, key);
}

bool ListsZeltran(std::string_view user_file) {
  const auto lines = Lines(user_file);
  const auto block = FindResource(lines, "programs:");
  return block && BlockListsZeltran(lines, *block, "programs:");
}

std::optional<std::string> WithZeltranListed(std::string_view user_file) {
  const auto lines = Lines(user_file);
  const auto block = FindResource(lines, "programs:");
  if (!block) return std::nullopt;
  // A text that already lists the program comes back unchanged, so repeated calls add nothing.
  if (BlockListsZeltran(lines, *block, "programs:")) return std::string(user_file);
  return Rewrite(lines, *block, "programs:", true);
}

std::optional<std::string> UserFileFromAppDefaults(std::string_view app_defaults) {
  const auto lines = Lines(app_defaults);
  // The first key found decides, and only its block is copied, without the other system settings.
  for (const std::string_view key : {"*programs:", "XScreenSaver.programs:"}) {
    if (const auto block = FindResource(lines, key)) {
      return "# XScreenSaver's list of screensavers, started from the system's by zeltran\n"
             "# --add-to-xscreensaver; xscreensaver-settings keeps the other settings here.\n" +
             Rewrite(lines, *block, key, false);
    }
  }
  return std::nullopt;
}

int AddToXScreenSaver(const std::filesystem::path& user_file,
                      const std::filesystem::path& app_defaults,
                      const std::filesystem::path& settings_folder,
                      const std::optional<std::filesystem::path>& own_settings_page) {
  std::error_code link_error;
  const std::filesystem::path file = FollowLinks(user_file, link_error);
  if (link_error) {
    std::fprintf(stderr, "zeltran: cannot follow %s: %s\n", user_file.c_str(),
                 link_error.message().c_str());
    return kExitError;
  }
  int error = 0;
  std::optional<std::string> updated;
  bool existed = true;
  if (const auto text = ReadWhole(file, error)) {
    if (ListsZeltran(*text)) {
      std::printf("zeltran: %s already lists ZELTRAN\n", user_file.c_str());
      TellAboutTheSettingsPage(settings_folder, own_settings_page);
      return kExitOk;
    }
    updated = WithZeltranListed(*text);
    if (!updated) {
      std::fprintf(stderr, "zeltran: %s has no \"programs:\" list to add ZELTRAN to\n",
                   user_file.c_str());
      return kExitError;
    }
  } else if (error == ENOENT) {
    existed = false;
    const auto defaults = ReadWhole(app_defaults, error);
    if (!defaults) {
      std::fprintf(stderr, "zeltran: cannot read XScreenSaver's list in %s: %s\n",
                   app_defaults.c_str(), std::strerror(error));
      return kExitError;
    }
    updated = UserFileFromAppDefaults(*defaults);
    if (!updated) {
      std::fprintf(stderr, "zeltran: %s lists no screensavers\n", app_defaults.c_str());
      return kExitError;
    }
  } else {
    std::fprintf(stderr, "zeltran: cannot read %s: %s\n", user_file.c_str(), std::strerror(error));
    return kExitError;
  }
  try {
    AtomicFile written(file);
    written.Write(updated->data(), updated->size());
    written.Commit();
  } catch (const ExportError& failure) {
    std::fprintf(stderr, "zeltran: %s\n", failure.what());
    return kExitError;
  }
  std::printf(existed ? "zeltran: added ZELTRAN to the screensavers of %s\n"
                      : "zeltran: wrote %s: the system's screensavers and ZELTRAN\n",
              user_file.c_str());
  TellAboutTheSettingsPage(settings_folder, own_settings_page);
  return kExitOk;
}

}  // namespace zeltran

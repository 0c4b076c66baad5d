// The installed ZELTRAN: what `cmake --install` puts where, the icons the
// program made of itself, and the manual page and desktop entry as Debian's
// own checkers see them. The manual page must document exactly the options
// that `zeltran --help` lists.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scratch_directory.h"

namespace zeltran {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

const fs::path kSourceDir = ZELTRAN_SOURCE_DIR;
const fs::path kBinaryDir = ZELTRAN_BINARY_DIR;
const fs::path kManualPage = kBinaryDir / "data/zeltran.6";
const fs::path kDesktopEntry = kSourceDir / "data/zeltran.desktop";

struct CommandResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};

// Runs `command` through the shell; stderr joins stdout unless the command
// redirects it itself.
CommandResult RunShell(const std::string& command) {
  CommandResult result;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Quoted(const fs::path& path) {
  std::string quoted(1, '\'');
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

bool HaveTool(const std::string& tool) {
  return RunShell("command -v " + tool + " >/dev/null").exit_code == 0;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The tree that `cmake --install` makes of this build, in a scratch prefix.
class InstalledTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new ScratchDirectory;
    const auto result = RunShell(std::string(ZELTRAN_CMAKE) + " --install " + Quoted(kBinaryDir) +
                                 " --prefix " + Quoted(prefix_->path()));
    install_output_ = new std::string(result.output);
    install_exit_code_ = result.exit_code;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    delete install_output_;
  }
  void SetUp() override { ASSERT_EQ(install_exit_code_, 0) << *install_output_; }

  static fs::path Prefix() { return prefix_->path(); }

 private:
  static inline ScratchDirectory* prefix_ = nullptr;
  static inline std::string* install_output_ = nullptr;
  static inline int install_exit_code_ = -1;
};

const std::vector<int> kIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

TEST_F(InstalledTree, HoldsExactlyTheExpectedFiles) {
  std::vector<std::string> expected = {
      "bin/zeltran",
      "libexec/xscreensaver/zeltran",
      "share/applications/zeltran.desktop",
      "share/doc/zeltran/README.md",
      "share/doc/zeltran/changelog.gz",
      "share/doc/zeltran/copyright",
      "share/man/man6/zeltran.6.gz",
      "share/zeltran/fonts/cp865-8x8.psf.gz",
      "share/zeltran/fonts/default8x16.psf.gz",
  };
  for (const int size : kIconSizes) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    expected.push_back("share/icons/hicolor/" + folder + "/apps/zeltran.png");
  }
  expected.push_back("share/xscreensaver/config/zeltran.xml");
#if ZELTRAN_WALLPAPER
  expected.push_back("share/gnome-shell/extensions/wallpaper@zeltran/extension.js");
  expected.push_back("share/gnome-shell/extensions/wallpaper@zeltran/metadata.json");
#endif
#if ZELTRAN_VIDEO
  expected.push_back(std::string(ZELTRAN_INSTALL_LIBDIR) + "/zeltran/libzeltran-video.so");
#endif
  std::istringstream modules(ZELTRAN_FRONTEND_MODULES);
  for (std::string name; std::getline(modules, name, ',');) {
    expected.push_back(std::string(ZELTRAN_INSTALL_LIBDIR) + "/zeltran/libzeltran-" + name + ".so");
  }
  std::sort(expected.begin(), expected.end());

  std::vector<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(Prefix())) {
    if (!entry.is_directory()) installed.push_back(fs::relative(entry.path(), Prefix()).string());
  }
  std::sort(installed.begin(), installed.end());
  EXPECT_EQ(installed, expected);
}

#if ZELTRAN_WALLPAPER
// GNOME's shell finds the extension by the uuid its folder and metadata
// share, and the extension finds the program four folders up (PREFIX/bin).
TEST_F(InstalledTree, TheGnomeExtensionIsNamedByItsUuidAndFindsTheProgram) {
  const fs::path extension = Prefix() / "share/gnome-shell/extensions/wallpaper@zeltran";
  EXPECT_NE(ReadFile(extension / "metadata.json").find("\"uuid\": \"wallpaper@zeltran\""),
            std::string::npos);
  EXPECT_TRUE(fs::exists(extension / ".." / ".." / ".." / ".." / "bin" / "zeltran"));
}
#endif

TEST_F(InstalledTree, ProgramRunsAndTellsTheProjectVersion) {
  for (const char* program : {"bin/zeltran", "libexec/xscreensaver/zeltran"}) {
    const auto result = RunShell(Quoted(Prefix() / program) + " --version");
    EXPECT_EQ(result.exit_code, 0) << program;
    EXPECT_EQ(result.output, std::string("zeltran ") + ZELTRAN_VERSION + "\n") << program;
  }
}

#if ZELTRAN_VIDEO
// Video files come from the video module, which the installed program finds
// from its own location; a still never maps FFmpeg's libraries.
TEST_F(InstalledTree, WritesVideoThroughItsModuleAndStillsWithoutIt) {
  const ScratchDirectory scratch;
  const fs::path video = scratch.path() / "loop.mp4";
  const auto recorded = RunShell(Quoted(Prefix() / "bin/zeltran") + " --seed 7 --size 320x200" +
                                 " --record " + Quoted(video));
  EXPECT_EQ(recorded.exit_code, 0) << recorded.output;
  EXPECT_GT(fs::exists(video) ? fs::file_size(video) : 0, 1000u) << recorded.output;

  // The dynamic loader names every file it opens.
  const auto still = RunShell("LD_DEBUG=files " + Quoted(Prefix() / "bin/zeltran") +
                              " --seed 7 --render " + Quoted(scratch.path() / "still.png"));
  EXPECT_EQ(still.exit_code, 0) << still.output;
  EXPECT_NE(still.output.find("libpng"), std::string::npos) << still.output;
  EXPECT_EQ(still.output.find("libavcodec"), std::string::npos) << still.output;
  EXPECT_EQ(still.output.find("libzeltran-video"), std::string::npos) << still.output;
}

// A program without its module says so in one line and ends with exit code 1.
TEST_F(InstalledTree, ProgramWithoutItsModuleSaysSo) {
  const ScratchDirectory scratch;
  fs::create_directories(scratch.path() / "bin");
  fs::copy_file(Prefix() / "bin/zeltran", scratch.path() / "bin/zeltran");
  const fs::path video = scratch.path() / "loop.mp4";
  const auto result =
      RunShell(Quoted(scratch.path() / "bin/zeltran") + " --seed 7 --record " + Quoted(video));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.output.starts_with(
      "zeltran: video files need the video module (cannot load " +
      (scratch.path() / ZELTRAN_INSTALL_LIBDIR / "zeltran/libzeltran-video.so").string() + ": "))
      << result.output;
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
  EXPECT_FALSE(fs::exists(video));
}
#endif

// Neither --version nor a still loads a front end's module or its
// libraries.
TEST_F(InstalledTree, StartsWithoutTheFrontEndsLibraries) {
  const ScratchDirectory scratch;
  for (const std::string& arguments :
       {std::string("--version"), "--seed 7 --render " + Quoted(scratch.path() / "still.png")}) {
    SCOPED_TRACE(arguments);
    // The dynamic loader names every file it opens.
    const auto run =
        RunShell("LD_DEBUG=files " + Quoted(Prefix() / "bin/zeltran") + " " + arguments);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("libstdc++"), std::string::npos) << run.output;
    for (const char* library : {"libSDL2", "libzeltran-"}) {
      EXPECT_EQ(run.output.find(library), std::string::npos) << library << "\n" << run.output;
    }
  }
}

// A front end without its module says so in one line and ends with exit
// code 1.
TEST_F(InstalledTree, FrontEndWithoutItsModuleSaysSo) {
  // How a person names each front end that can be a module, and how the
  // program calls it.
  const std::map<std::string, std::pair<std::string, std::string>> kNamed = {
      {"window", {"--scale 2", "the window"}},
      {"terminal", {"--terminal", "the terminal"}},
      {"embedded", {"--root", "the screensaver"}},
      {"wallpaper", {"--wallpaper --output NONE", "the wallpaper"}},
  };
  const ScratchDirectory scratch;
  fs::create_directories(scratch.path() / "bin");
  fs::copy_file(Prefix() / "bin/zeltran", scratch.path() / "bin/zeltran");
  std::istringstream modules(ZELTRAN_FRONTEND_MODULES);
  int seen = 0;
  for (std::string name; std::getline(modules, name, ',');) {
    SCOPED_TRACE(name);
    ++seen;
    ASSERT_TRUE(kNamed.contains(name));
    const auto& [option, called] = kNamed.at(name);
    const auto result = RunShell(Quoted(scratch.path() / "bin/zeltran") + " " + option);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.output.starts_with(
        "zeltran: " + called + " needs its module (cannot load " +
        (scratch.path() / ZELTRAN_INSTALL_LIBDIR / ("zeltran/libzeltran-" + name + ".so"))
            .string() +
        ": "))
        << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
  }
  EXPECT_GE(seen, 1);
}

// The package needs no console-data: it carries the two fonts the program
// reads, copied unchanged from the build machine's, and their licence.
TEST_F(InstalledTree, CarriesTheTwoFontsAndTheirLicence) {
  for (const char* font : {"default8x16.psf.gz", "cp865-8x8.psf.gz"}) {
    SCOPED_TRACE(font);
    const std::string installed = ReadFile(Prefix() / "share/zeltran/fonts" / font);
    EXPECT_FALSE(installed.empty());
    EXPECT_EQ(installed, ReadFile(fs::path("/usr/share/consolefonts") / font));
  }
  const std::string copyright = ReadFile(Prefix() / "share/doc/zeltran/copyright");
  EXPECT_NE(copyright.find("Files: usr/share/zeltran/fonts/*\n"), std::string::npos);
  EXPECT_NE(copyright.find("License: GPL-2\n"), std::string::npos);
}

// With console-data's folder hidden (an empty filesystem mounted over it, in
// a mount namespace of the command's own), an install to a fresh prefix
// still finds its fonts, from the program's own location: --root loads both
// before it looks for a display, and --show draws the notice with the text
// font. A copy of the program outside an install says where it looked.
TEST_F(InstalledTree, FindsItsOwnFontsWithoutConsoleData) {
  const std::string hide =
      "unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=64k none "
      "/usr/share/consolefonts && test ! -e /usr/share/consolefonts/default8x16.psf.gz && "
      "exec \"$@\"' hidden ";
  if (RunShell(hide + "true").exit_code != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "CI cannot make a mount namespace";
    GTEST_SKIP() << "cannot make a mount namespace here (needs root)";
  }
  const std::string no_display = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ";
  for (const char* program : {"bin/zeltran", "libexec/xscreensaver/zeltran"}) {
    const auto result = RunShell(hide + no_display + Quoted(Prefix() / program) + " --root");
    EXPECT_EQ(result.exit_code, 1) << program << ": " << result.output;
    EXPECT_NE(result.output.find("DISPLAY is not set"), std::string::npos) << program;
    EXPECT_EQ(result.output.find("font"), std::string::npos) << program << ": " << result.output;
  }
#if ZELTRAN_VIDEO
  const ScratchDirectory scratch;
  const fs::path video = scratch.path() / "show.mkv";
  const auto shown = RunShell(hide + Quoted(Prefix() / "bin/zeltran") +
                              " --seed 7 --size 160x120 --seconds 0.5 --show " + Quoted(video));
  EXPECT_EQ(shown.exit_code, 0) << shown.output;
  EXPECT_GT(fs::exists(video) ? fs::file_size(video) : 0, 100u) << shown.output;
#endif

  // Outside an install, and in an install whose fonts have gone; each with
  // the program's modules where it finds them (next to it, and in the
  // install's library folder).
  const ScratchDirectory elsewhere;
  fs::create_directories(elsewhere.path() / "bin");
  fs::copy_file(Prefix() / "bin/zeltran", elsewhere.path() / "zeltran");
  fs::copy_file(Prefix() / "bin/zeltran", elsewhere.path() / "bin/zeltran");
  const fs::path modules = Prefix() / ZELTRAN_INSTALL_LIBDIR / "zeltran";
  if (fs::exists(modules)) {
    fs::copy(modules, elsewhere.path());
    fs::create_directories(elsewhere.path() / ZELTRAN_INSTALL_LIBDIR / "zeltran");
    fs::copy(modules, elsewhere.path() / ZELTRAN_INSTALL_LIBDIR / "zeltran");
  }
  const std::string opened =
      "zeltran: font '/usr/share/consolefonts/default8x16.psf.gz': cannot be opened: No such "
      "file or directory; ZELTRAN looks for default8x16.psf.gz and cp865-8x8.psf.gz in ";
  const std::string remedies =
      ": reinstall zeltran, or install Debian's console-data package (apt-get install "
      "console-data), or point ZELTRAN_TEXT_FONT and ZELTRAN_GRAPHICS_FONT at PSF fonts\n";
  const std::pair<fs::path, std::string> cases[] = {
      {elsewhere.path() / "zeltran", opened + "/usr/share/consolefonts" + remedies},
      {elsewhere.path() / "bin/zeltran", opened +
                                             (elsewhere.path() / "share/zeltran/fonts").string() +
                                             " and /usr/share/consolefonts" + remedies},
  };
  for (const auto& [program, expected] : cases) {
    const auto result = RunShell(hide + no_display + Quoted(program) + " --root");
    EXPECT_EQ(result.exit_code, 1) << program;
    EXPECT_EQ(result.output, expected) << program;
  }
}

// XScreenSaver's settings page runs the program with --root, one --advance
// per slider, each with its value put for the %, and --hires and --pace
// original when they are ticked: the program takes them (without a display
// it then fails with 1, not with a usage error).
TEST_F(InstalledTree, ScreensaverSettingsGiveArgumentsTheProgramTakes) {
  const std::string page = ReadFile(Prefix() / "share/xscreensaver/config/zeltran.xml");
  EXPECT_NE(page.find("<command arg=\"--root\"/>"), std::string::npos);
  std::string arguments = " --root";
  for (std::size_t at = page.find(" arg=\"--advance "); at != std::string::npos;
       at = page.find(" arg=\"--advance ", at + 1)) {
    const std::size_t start = at + 6;
    std::string argument = page.substr(start, page.find('"', start) - start);
    argument.replace(argument.find('%'), 1, "17");
    arguments += " " + argument;
  }
  EXPECT_EQ(arguments, " --root --advance 17 --advance ,17");
  EXPECT_NE(page.find(" arg-set=\"--hires\""), std::string::npos);
  EXPECT_NE(page.find(" arg-set=\"--pace original\""), std::string::npos);
  arguments += " --hires --pace original";
  const auto result =
      RunShell("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
               Quoted(Prefix() / "libexec/xscreensaver/zeltran") + arguments + " 2>&1");
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find("DISPLAY is not set"), std::string::npos) << result.output;
}

// XScreenSaver's settings tool reads the settings page from its own folder
// alone: an install elsewhere says, when it adds ZELTRAN to the user's list,
// how to put its page there.
TEST_F(InstalledTree, AddingToXScreenSaverSaysWhereTheSettingsPageMustGo) {
  if (fs::exists("/usr/share/xscreensaver/config/zeltran.xml")) {
    GTEST_SKIP() << "ZELTRAN's settings page is already where the tool reads it";
  }
  if (!fs::exists("/etc/X11/app-defaults/XScreenSaver")) GTEST_SKIP() << "needs xscreensaver";
  const ScratchDirectory home;
  const auto result = RunShell("HOME=" + Quoted(home.path()) + " " +
                               Quoted(Prefix() / "bin/zeltran") + " --add-to-xscreensaver");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("zeltran: xscreensaver-settings reads settings pages only from "
                               "/usr/share/xscreensaver/config; for ZELTRAN's: sudo cp " +
                               (Prefix() / "share/xscreensaver/config/zeltran.xml").string() +
                               " /usr/share/xscreensaver/config/\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(ReadFile(home.path() / ".xscreensaver").find("zeltran --root"), std::string::npos);
}

TEST_F(InstalledTree, FilesAreReadableAndOnlyTheProgramIsExecutable) {
  for (const auto& entry : fs::recursive_directory_iterator(Prefix())) {
    if (!entry.is_regular_file()) continue;
    const auto permissions = entry.status().permissions();
    const bool executable = (permissions & fs::perms::owner_exec) != fs::perms::none;
    const bool is_program = entry.path().filename() == "zeltran";
    EXPECT_EQ(executable, is_program) << entry.path();
    EXPECT_NE(permissions & fs::perms::others_read, fs::perms::none) << entry.path();
  }
}

// Each icon is a square PNG of its folder's size showing a scene: bands of
// several colours, not one flat colour.
TEST_F(InstalledTree, IconsAreScenesOfTheirSize) {
  for (const int size : kIconSizes) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const fs::path path = Prefix() / "share/icons/hicolor" / folder / "apps/zeltran.png";
    SCOPED_TRACE(path.string());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0)
        << image.message;
    EXPECT_EQ(image.width, static_cast<png_uint_32>(size));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(size));
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
      colours.insert(pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]);
    }
    EXPECT_GE(colours.size(), 6u);
  }
}

TEST_F(InstalledTree, ManualPageIsFoundByMan) {
  ASSERT_TRUE(HaveTool("man")) << "man-db is not installed (scripts/setup --tests)";
  const auto result =
      RunShell("MANPATH=" + Quoted(Prefix() / "share/man") + " man -w zeltran 2>/dev/null");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, (Prefix() / "share/man/man6/zeltran.6.gz").string() + "\n");
}

// Debian's checkers find nothing to say about the page and the entry.
struct LintCase {
  const char* tool;
  std::string command;  // prints only what it complains about
};

void PrintTo(const LintCase& lint, std::ostream* out) { *out << lint.command; }

class Linted : public ::testing::TestWithParam<LintCase> {};

TEST_P(Linted, HasNothingToSay) {
  const LintCase& lint = GetParam();
  ASSERT_TRUE(HaveTool(lint.tool)) << lint.tool << " is not installed (scripts/setup --tests)";
  const auto result = RunShell(lint.command);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "");
}

INSTANTIATE_TEST_SUITE_P(
    ManualPageAndDesktopEntry, Linted,
    ::testing::Values(LintCase{"mandoc", "mandoc -T lint -W warning " + Quoted(kManualPage)},
                      LintCase{"man", "(MANWIDTH=80 man --warnings -l -E UTF-8 " +
                                          Quoted(kManualPage) + " 2>&1 >/dev/null)"},
                      LintCase{"desktop-file-validate",
                               "desktop-file-validate " + Quoted(kDesktopEntry)}),
    [](const auto& info) {
      std::string name = info.param.tool;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// Option names in `text` ("-h", "--seed"): a dash or two, where no word or
// name goes on before them, then a letter, letters, digits and dashes.
std::vector<std::string> OptionNames(const std::string& text) {
  const auto is_name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
  };
  std::vector<std::string> names;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' || (i > 0 && is_name_char(text[i - 1]))) continue;
    std::size_t end = i + (i + 1 < text.size() && text[i + 1] == '-' ? 2 : 1);
    if (end >= text.size() || std::isalpha(static_cast<unsigned char>(text[end])) == 0) continue;
    while (end < text.size() && is_name_char(text[end])) ++end;
    names.push_back(text.substr(i, end - i));
    i = end;
  }
  return names;
}

// The options of `zeltran --help`: the names that open its option lines,
// two columns in ("  -h,--help   ...", "  --scene K   ..."); a description
// continues further in.
std::set<std::string> OptionsOfHelp(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first != 2 || line[first] != '-') continue;
    const std::string opening = line.substr(first, line.find(' ', first) - first);
    for (auto& name : OptionNames(opening)) options.insert(std::move(name));
  }
  return options;
}

// The page's text with roff's minus signs as plain hyphens.
std::string PlainHyphens(const std::string& page) {
  std::string plain;
  plain.reserve(page.size());
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-') ++i;
    plain += page[i];
  }
  return plain;
}

// The options the page documents: the names on the tag line of each entry
// (.TP) of its OPTIONS section.
std::set<std::string> OptionsDocumented(const std::string& page) {
  std::set<std::string> options;
  std::istringstream lines(PlainHyphens(page));
  bool in_options = false;
  bool tag_next = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH", 0) == 0) {
      in_options = line == ".SH OPTIONS";
      continue;
    }
    if (!in_options) continue;
    if (tag_next) {
      for (auto& name : OptionNames(line)) options.insert(std::move(name));
    }
    tag_next = line == ".TP";
  }
  return options;
}

// Every long option the page names anywhere, in its examples too.
std::set<std::string> LongOptionsMentioned(const std::string& page) {
  std::set<std::string> options;
  for (auto& name : OptionNames(PlainHyphens(page))) {
    if (name.rfind("--", 0) == 0) options.insert(std::move(name));
  }
  return options;
}

TEST(ManualPage, DocumentsExactlyTheOptionsOfHelp) {
  const auto help = RunShell(Quoted(kBinaryDir / "src/app/zeltran") + " --help");
  ASSERT_EQ(help.exit_code, 0) << help.output;
  const auto program_options = OptionsOfHelp(help.output);
  ASSERT_TRUE(program_options.contains("--help") && program_options.contains("--seed"))
      << help.output;
  const std::string page = ReadFile(kManualPage);
  ASSERT_FALSE(page.empty()) << kManualPage;

  EXPECT_EQ(OptionsDocumented(page), program_options);
  for (const auto& option : LongOptionsMentioned(page)) {
    EXPECT_TRUE(program_options.contains(option)) << "the page names " << option;
  }
}

// The text of `help` given for `option`: its description, lines joined.
std::string HelpOf(const std::string& help, const std::string& option) {
  std::istringstream lines(help);
  std::string text;
  bool in_option = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) {
      in_option = false;
      continue;
    }
    if (first == 2) {
      if (in_option) break;
      in_option =
          line.compare(first, option.size() + 1, option + " ") == 0 || line.substr(first) == option;
      line.erase(0, first + option.size());
    }
    if (in_option) text += " " + line;
  }
  std::string joined;
  for (const char c : text) {
    if (c != ' ' || (!joined.empty() && joined.back() != ' ')) joined += c;
  }
  return joined;
}

// `text` between `from` and the first `to` after it.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(to, start + from.size());
  if (end == std::string::npos) return {};
  return text.substr(start + from.size(), end - start - from.size());
}

// The page's running text, roff's requests and font changes left out, its
// lines joined by single spaces.
std::string RunningText(const std::string& page) {
  std::istringstream lines(PlainHyphens(page));
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".", 0) == 0) continue;
    text += line + " ";
  }
  return text;
}

// The defaults that --help gives for --pace and --advance come from the table
// of front ends; the page gives the same.
TEST(ManualPage, GivesTheDefaultsOfHelp) {
  const auto help = RunShell(Quoted(kBinaryDir / "src/app/zeltran") + " --help");
  ASSERT_EQ(help.exit_code, 0) << help.output;
  const std::string pace = Between(HelpOf(help.output, "--pace"), "(default: ", ")");
  const std::string advance = Between(HelpOf(help.output, "--advance"), "(default: ", ";");
  ASSERT_NE(pace.find("gentle with"), std::string::npos) << help.output;
  ASSERT_NE(advance.find(" with "), std::string::npos) << help.output;
  const std::string page = RunningText(ReadFile(kSourceDir / "data/zeltran.6.in"));
  EXPECT_NE(page.find("The default is " + pace), std::string::npos) << pace;
  EXPECT_NE(page.find("By default: " + advance), std::string::npos) << advance;
}

// The architecture notes name every front end of the table, its folder and
// its build switch.
TEST(ArchitectureNotes, NameEveryFrontEndItsFolderAndItsSwitch) {
  const std::string notes = ReadFile(kSourceDir / "docs/architecture.md");
  const std::string switches = Between(notes, "## Build switches", "\n## ");
  ASSERT_FALSE(switches.empty());
  std::istringstream names(ZELTRAN_FRONTEND_NAMES);
  int seen = 0;
  for (std::string name; std::getline(names, name, ',');) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(switches.find("`ZELTRAN_" + upper + "`"), std::string::npos) << name;
    EXPECT_NE(notes.find("`frontends/" + name + "/`"), std::string::npos) << name;
    EXPECT_NE(notes.find("`" + name + "/` (`ZELTRAN_" + upper + "`"), std::string::npos) << name;
    ++seen;
  }
  EXPECT_EQ(seen, 4);
}

// The command-line fuzzer's dictionary knows every option, so that it reaches
// each without having to guess its name.
TEST(FuzzerDictionary, HasEveryOptionOfHelp) {
  const auto help = RunShell(Quoted(kBinaryDir / "src/app/zeltran") + " --help");
  ASSERT_EQ(help.exit_code, 0) << help.output;
  const std::string dictionary = ReadFile(kSourceDir / "fuzz/command_line.dict");
  ASSERT_FALSE(dictionary.empty());
  for (const auto& option : OptionsOfHelp(help.output)) {
    EXPECT_NE(dictionary.find("\"" + option + "\""), std::string::npos)
        << "fuzz/command_line.dict lacks " << option;
  }
}

}  // namespace
}  // namespace zeltran

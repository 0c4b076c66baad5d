// Where the host keeps the fonts: the options and variables that name them,
// an install's copies found from the program's own folder, console-data's,
// and the line a missing font gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "live/font_lookup.h"
#include "platform/psf_font.h"

#include "scratch_directory.h"

namespace zeltran {
namespace {

using zeltran::testing::ScratchDirectory;
namespace fs = std::filesystem;

// Both passes load the same absent path and differ only in named_by_user, so any difference
// between the two messages can come from that flag alone.
TEST(FontLoad, OnlyAMissingSystemFontGetsTheHintToInstallIt) {
  const ScratchDirectory dir;
  const fs::path absent = dir.path() / "absent.psf";
  for (const bool named_by_user : {true, false}) {
    try {
      LoadFont(FontChoice{absent, named_by_user});
      // Reached only when LoadFont returns instead of throwing. Without this line such a return
      // would leave the test passing with no message checked.
      ADD_FAILURE() << "loaded " << absent;
    } catch (const FontError& error) {
      const std::string expected =
          "font '" + absent.string() + "': cannot be opened: No such file or directory";
      // The whole message is compared, so a font the user named must get the plain error with
      // nothing after it, and a system font must get the same text plus "; " and the hint.
      EXPECT_EQ(error.what(), named_by_user ? expected : expected + "; " + MissingFontHint());
    }
  }
}

struct SystemFontCase {
  const char* name;
  fs::path path;
  int height;
  // GoogleTest finds this friend by argument-dependent lookup and prints the case's name in its
  // output instead of the struct's contents.
  friend void PrintTo(const SystemFontCase& c, std::ostream* os) { *os << c.name; }
};

class SystemFontTest : public ::testing::TestWithParam<SystemFontCase> {};

TEST_P(SystemFontTest, LoadsWithCodePage437Shapes) {
  const SystemFontCase& c = GetParam();
  // GTEST_SKIP returns from the test body, so a machine without the font reports a skip and never
  // reaches the load below.
  if (!fs::exists(c.path)) GTEST_SKIP() << c.path << " is absent: " << MissingFontHint();
  const BitmapFont font = BitmapFont::Load(c.path);
  EXPECT_EQ(font.width(), 8);
  EXPECT_EQ(font.height(), c.height);
  EXPECT_GE(font.glyph_count(), 256);
  // DBh is the full block, C4h the single horizontal line, B3h the vertical.
  int line_rows = 0;
  for (int y = 0; y < c.height; ++y) {
    // A glyph eight pixels wide fits one byte per row, so element 0 is the whole row and 0xFF
    // means all eight pixels are lit.
    EXPECT_EQ(font.GlyphRow(0xDB, y)[0], 0xFF) << y;
    // The comparison adds 1 for a fully lit row and 0 otherwise. The total must come to 1, so a
    // blank glyph (0) or a double line (2) fails after the loop.
    line_rows += font.GlyphRow(0xC4, y)[0] == 0xFF;
    // Eight columns have no exact middle, so the stem may stand in column 3 or 4, but it must be
    // there in every row.
    EXPECT_TRUE(font.Pixel(0xB3, 3, y) || font.Pixel(0xB3, 4, y)) << y;
    // Blank outer columns tell the line from a solid shape, which would pass the check above.
    EXPECT_FALSE(font.Pixel(0xB3, 0, y) || font.Pixel(0xB3, 7, y)) << y;
  }
  EXPECT_EQ(line_rows, 1);
}

// The lambda's result becomes the last part of each test's name, as in
// Debian/SystemFontTest.LoadsWithCodePage437Shapes/Text, so the names must be unique within the
// suite.
INSTANTIATE_TEST_SUITE_P(
    Debian, SystemFontTest,
    ::testing::Values(SystemFontCase{"Text", std::string(kDefaultTextFontPath), 16},
                      SystemFontCase{"Graphics", std::string(kDefaultGraphicsFontPath), 8}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets an environment variable for one scope and restores it.
class ScopedEnvironment {
 public:
  // The old value is copied into a string before Set runs, because setenv may invalidate the
  // pointer that getenv returned. old_ stays disengaged when the variable was not set at all.
  ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnvironment() { Set(old_); }
  // A copy would restore the variable a second time, possibly after other code had changed it.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // nullopt removes the variable, while an empty string leaves it set but empty; the tests rely on
  // that difference.
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

TEST(FontPaths, EnvironmentOverridesWhenNotEmpty) {
  struct Case {
    std::optional<std::string> value;
    fs::path text;
    fs::path graphics;
  };
  const Case cases[] = {
      {std::nullopt, kDefaultTextFontPath, kDefaultGraphicsFontPath},
      {"", kDefaultTextFontPath, kDefaultGraphicsFontPath},
      {"/tmp/mine.psf", "/tmp/mine.psf", "/tmp/mine.psf"},
  };
  for (const Case& c : cases) {
    // The guards need names: an unnamed temporary would restore the variable at the end of its own
    // statement, before the checks.
    const ScopedEnvironment text("ZELTRAN_TEXT_FONT", c.value);
    const ScopedEnvironment graphics("ZELTRAN_GRAPHICS_FONT", c.value);
    EXPECT_EQ(DefaultTextFontPath(), c.text);
    EXPECT_EQ(DefaultGraphicsFontPath(), c.graphics);
  }
  // The loop gives both variables the same value, so swapped names would go unnoticed there. Here
  // only one is set, which shows that each function reads its own.
  const ScopedEnvironment text("ZELTRAN_TEXT_FONT", "/a.psf");
  const ScopedEnvironment graphics("ZELTRAN_GRAPHICS_FONT", std::nullopt);
  EXPECT_EQ(DefaultTextFontPath(), fs::path("/a.psf"));
  EXPECT_EQ(DefaultGraphicsFontPath(), fs::path(kDefaultGraphicsFontPath));
}

TEST(FontPaths, AnOptionOrTheEnvironmentNamesTheFont) {
  struct Case {
    FontRole role;
    fs::path option;
    std::optional<std::string> environment;
    FontChoice expected;
  };
  // The fourth row sets both sources and expects the option to win. The second has both empty,
  // which counts as naming nothing: the default path, with named_by_user false.
  const Case cases[] = {
      {FontRole::kText, "", std::nullopt, {kDefaultTextFontPath, false}},
      {FontRole::kGraphics, "", "", {kDefaultGraphicsFontPath, false}},
      {FontRole::kText, "", "/env.psf", {"/env.psf", true}},
      {FontRole::kGraphics, "/option.psf", "/env.psf", {"/option.psf", true}},
      {FontRole::kText, "/option.psf", std::nullopt, {"/option.psf", true}},
  };
  for (const Case& c : cases) {
    const ScopedEnvironment text("ZELTRAN_TEXT_FONT", c.environment);
    const ScopedEnvironment graphics("ZELTRAN_GRAPHICS_FONT", c.environment);
    const FontChoice choice = ChooseFont(c.role, c.option);
    EXPECT_EQ(choice.path, c.expected.path);
    EXPECT_EQ(choice.named_by_user, c.expected.named_by_user) << choice.path;
  }
}

// The program's own copies first, then console-data's; a font in neither is
// looked for in the last folder, which the error then names.
TEST(FontPaths, SystemFontsComeFromTheFirstFolderThatHoldsThem) {
  const ScratchDirectory dir;
  const fs::path own = dir.path() / "own";
  const fs::path console = dir.path() / "console";
  fs::create_directories(own);
  fs::create_directories(console);
  // The temporary stream closes at the end of the statement, so the file is complete before any
  // lookup. The contents are not a PSF font, which is enough because this test only compares
  // paths.
  std::ofstream(own / kTextFontName) << "own";
  std::ofstream(console / kTextFontName) << "console";
  // Only the console folder gets the graphics font, so finding it means passing over the first
  // folder.
  std::ofstream(console / kGraphicsFontName) << "console";
  const std::vector<fs::path> both = {own, console};
  // Neither folder is created, so the third case has no file to find and expects the last folder's
  // path.
  const std::vector<fs::path> absent = {dir.path() / "absent", dir.path() / "also-absent"};
  struct Case {
    FontRole role;
    const std::vector<fs::path>* folders;
    fs::path expected;
  };
  const Case cases[] = {
      {FontRole::kText, &both, own / kTextFontName},
      {FontRole::kGraphics, &both, console / kGraphicsFontName},
      {FontRole::kText, &absent, dir.path() / "also-absent" / kTextFontName},
  };
  for (const Case& c : cases) {
    // Cleared so that a variable set in the caller's shell cannot take precedence over the
    // folders.
    const ScopedEnvironment text("ZELTRAN_TEXT_FONT", std::nullopt);
    const ScopedEnvironment graphics("ZELTRAN_GRAPHICS_FONT", std::nullopt);
    EXPECT_EQ(SystemFontPath(c.role, *c.folders), c.expected);
    const FontChoice choice = ChooseFont(c.role, "", *c.folders);
    EXPECT_EQ(choice.path, c.expected);
    EXPECT_FALSE(choice.named_by_user);
  }
  // Run from outside an install (the build tree): console-data's alone.
  EXPECT_EQ(FontFolders(), std::vector<fs::path>{fs::path("/usr/share/consolefonts")});
}

// The hint names the folders where the fonts were looked for, and the
// remedies.
TEST(FontPaths, HintNamesTheFoldersAndTheRemedies) {
  const std::vector<fs::path> folders = {"/home/u/.local/share/zeltran/fonts",
                                         "/usr/share/consolefonts"};
  EXPECT_EQ(MissingFontHint(folders),
            "ZELTRAN looks for default8x16.psf.gz and cp865-8x8.psf.gz in "
            "/home/u/.local/share/zeltran/fonts and /usr/share/consolefonts: reinstall zeltran, "
            "or install Debian's console-data package (apt-get install console-data), or point "
            "ZELTRAN_TEXT_FONT and ZELTRAN_GRAPHICS_FONT at PSF fonts");
  // With the default folders the hint must name just one, placed directly between " in " and the
  // colon.
  EXPECT_NE(MissingFontHint().find(" in /usr/share/consolefonts: "), std::string::npos);
}

// An installed program finds its install's fonts from its own folder,
// whatever the prefix; a program outside an install finds none.
TEST(FontPaths, AnInstallsFontsAreFoundFromTheProgramsFolder) {
  struct Case {
    fs::path program_folder;
    fs::path font_folder;
    std::optional<fs::path> expected;
  };
  // A colon-separated list of folders relative to the prefix. For /opt/z/libexec/xscreensaver the
  // second entry matches the end, leaving /opt/z, to which share/zeltran/fonts is added.
  const std::string install_folders = "bin:libexec/xscreensaver";
  // /opt/z/xscreensaver matches only the last part of an entry and expects nothing. The final case
  // expects an absolute font folder back unchanged, even though the program's folder matches no
  // entry.
  const Case cases[] = {
      {"/usr/bin", "share/zeltran/fonts", fs::path("/usr/share/zeltran/fonts")},
      {"/home/u/.local/bin", "share/zeltran/fonts", fs::path("/home/u/.local/share/zeltran/fonts")},
      {"/opt/z/libexec/xscreensaver", "share/zeltran/fonts",
       fs::path("/opt/z/share/zeltran/fonts")},
      {"/opt/z/libexec/xscreensaver/", "share/zeltran/fonts",
       fs::path("/opt/z/share/zeltran/fonts")},
      {"/bin", "share/zeltran/fonts", fs::path("/share/zeltran/fonts")},
      {"/work/build/src/app", "share/zeltran/fonts", std::nullopt},
      {"/opt/z/xscreensaver", "share/zeltran/fonts", std::nullopt},
      {"/work/build/src/app", "/srv/fonts", fs::path("/srv/fonts")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstalledFontFolder(c.program_folder, install_folders, c.font_folder), c.expected)
        << c.program_folder;
  }
}

}  // namespace
}  // namespace zeltran

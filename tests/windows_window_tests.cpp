// The Windows build's window under Wine on a test's own Xvfb, driven and
// looked at as the native window's tests do (x_test_support.h): the notice,
// the drawing, the rotation and the sweep, ESC, Ctrl+Break, fullscreen,
// --hires against the native still, F12. Each run's screens are kept as PNG
// files in build/windows/screens for a person to look at.
#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "x_test_support.h"

namespace zeltran {
namespace {

const fs::path kWindowsBuild = ZELTRAN_WINDOWS_BUILD;
// The window tests' own Wine prefix, apart from the one the other Windows
// tests share: its wineserver is ended after each test, with the X server.
const fs::path kWinePrefix = kWindowsBuild / "wine-prefix-window";

// `image` as an RGB PNG, for looking at.
void KeepScreen(const RgbImage& image, const std::string& name) {
  const fs::path folder = kWindowsBuild / "screens";
  fs::create_directories(folder);
  std::FILE* file = std::fopen((folder / (name + ".png")).c_str(), "wb");
  if (file == nullptr) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
      png_write_row(png, image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3);
    }
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// The colour indices of an indexed PNG that `zeltran --render` wrote.
std::vector<std::uint8_t> ReadIndices(const fs::path& path, PixelSize size) {
  std::vector<std::uint8_t> pixels;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return pixels;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    if (png_get_image_width(png, info) == static_cast<png_uint_32>(size.width) &&
        png_get_image_height(png, info) == static_cast<png_uint_32>(size.height) &&
        png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) {
      pixels.resize(static_cast<std::size_t>(size.width) * size.height);
      for (int y = 0; y < size.height; ++y) {
        rows.push_back(pixels.data() + static_cast<std::size_t>(y) * size.width);
      }
      png_set_packing(png);
      png_read_image(png, rows.data());
    }
  } else {
    pixels.clear();
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return pixels;
}

class WineWindowTest : public WindowTest {
 protected:
  std::vector<std::string> Command() const override { return {ZELTRAN_WINE, program_.string()}; }
  void AddEnvironment(
      std::map<std::string, std::optional<std::string>>& environment) const override {
    environment.insert({{"WINEPREFIX", kWinePrefix.string()},
                        {"WINEDEBUG", "-all"},
                        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                        {"LANG", "C.UTF-8"}});
  }
  void TearDown() override {
    // Wine's own processes of this prefix (its server, its desktop) would
    // outlive the X server they are bound to.
    zeltran_.reset();
    std::system(("WINEPREFIX=" + kWinePrefix.string() + " wineserver -k 2>/dev/null").c_str());
  }

  fs::path program_ = kWindowsBuild / "src/app/zeltran.exe";

  // The first scene's colour indices at `size`, from the native program.
  std::vector<std::uint8_t> NativeStill(PixelSize size) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    const fs::path path = dir_.path() / ("native-" + name + ".png");
    ChildProcess still({kZeltran, "--seed", "1", "--render", path.string(), "--size", name},
                       Environment({}), dir_.path());
    if (still.WaitForExit(2min) != 0) return {};
    return ReadIndices(path, size);
  }

  // The share of the pixels of `shot` whose colour is not the most common
  // colour of their index in `indices` (0: the same bands).
  static double MixedShare(const RgbImage& shot, const std::vector<std::uint8_t>& indices) {
    std::map<std::uint32_t, std::map<int, int>> indices_of_colour;
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        ++indices_of_colour[shot.At(x, y)][indices[static_cast<std::size_t>(y) * shot.width + x]];
      }
    }
    int consistent = 0;
    for (const auto& [colour, counts] : indices_of_colour) {
      int most = 0;
      for (const auto& [index, count] : counts) most = std::max(most, count);
      consistent += most;
    }
    return static_cast<double>(shot.width * shot.height - consistent) / (shot.width * shot.height);
  }
};

TEST_F(WineWindowTest, NoticeThenDrawingThenRotationThenSweepThenEscape) {
  StartAtNotice();
  if (HasFatalFailure()) return;
  const auto notice = Screenshot();
  ASSERT_TRUE(notice);
  KeepScreen(*notice, "window-notice");
  EXPECT_EQ(Title(), "ZELTRAN \u2014 seed 0x00000001");
  EXPECT_EQ(FirstTextRowMismatches(*notice), 0);

  Key("space");
  const auto drawing = WaitForScreen(IsDrawing);
  ASSERT_TRUE(drawing) << "no drawing; " << Ended();
  KeepScreen(*drawing, "window-drawing");
  ASSERT_TRUE(WaitUntilRotating()) << "the picture was not completed; " << Ended();
  const auto rotating = Screenshot();
  ASSERT_TRUE(rotating);
  KeepScreen(*rotating, "window-rotating");
  Key("b");
  const auto sweeping = WaitForScreen(IsSweeping);
  ASSERT_TRUE(sweeping) << "no sweep; " << Ended();
  KeepScreen(*sweeping, "window-sweeping");
  KeyMayEnd("Escape");
  ExpectExit(0, 5s);
  EXPECT_TRUE(WindowGone());
  EXPECT_EQ(Stderr(), "");
}

// The keys of a break, as xdotool names them: the Pause key with Ctrl, and
// the Break that X makes of it.
class WineWindowBreakTest : public WineWindowTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(WineWindowBreakTest, WhileDrawingEndsWith255) {
  StartAtNotice();
  GoTo(Moment::kDrawing);
  if (HasFatalFailure()) return;
  KeyMayEnd(GetParam());
  ExpectExit(255, 5s);
  EXPECT_TRUE(WindowGone());
}

INSTANTIATE_TEST_SUITE_P(Keys, WineWindowBreakTest, ::testing::Values("ctrl+Pause", "ctrl+Break"),
                         [](const auto& info) {
                           return std::string(info.param).substr(5);  // after "ctrl+"
                         });

TEST_F(WineWindowTest, FullscreenCoversTheScreen) {
  StartAtNotice({"--fullscreen"});
  if (HasFatalFailure()) return;
  GoTo(Moment::kDrawing);
  if (HasFatalFailure()) return;
  const auto shot = WaitForCompletePicture();
  ASSERT_TRUE(shot) << "the picture was not completed; " << Ended();
  KeepScreen(*shot, "window-fullscreen");
  EXPECT_EQ(shot->width, 1280);
  EXPECT_EQ(shot->height, 1024);
}

TEST_F(WineWindowTest, HiresDrawsTheNativeStillAndF12SavesIt) {
  constexpr PixelSize kWindow{1280, 960};  // --scale 4: all of it 4:3 picture
  const std::vector<std::uint8_t> still = NativeStill(kWindow);
  ASSERT_FALSE(still.empty()) << "no native still at 1280x960";
  StartAtNotice({"--hires", "--scale", "4"});
  if (HasFatalFailure()) return;
  Key("space");
  ASSERT_TRUE(WaitForScreen(IsDrawing)) << "no drawing; " << Ended();
  const auto drawn = WaitForCompletePicture();
  ASSERT_TRUE(drawn) << "the picture was not completed; " << Ended();
  KeepScreen(*drawn, "window-hires");
  ASSERT_EQ(drawn->width, kWindow.width);
  ASSERT_EQ(drawn->height, kWindow.height);
  EXPECT_LT(MixedShare(*drawn, still), 0.002);

  // Paused, F12 saves the picture as shown, into the current folder.
  Key("Pause");
  ASSERT_TRUE(WaitUntilStill()) << "the picture went on moving after Pause";
  Key("F12");
  const std::string name = "zeltran-00000001-scene1-001.png";
  ASSERT_TRUE(WaitUntil([&] { return Stderr().find("saved") != std::string::npos; }, 10s))
      << Stderr();
  // Wine names the test's folder on its Z: drive.
  std::string err = Stderr();
  std::erase(err, '\r');
  EXPECT_EQ(err.rfind("zeltran: saved Z:", 0), 0u) << err;
  EXPECT_NE(err.find(name + "\n"), std::string::npos) << err;
  EXPECT_TRUE(ReadIndices(dir_.path() / name, kWindow) == still)
      << "F12's picture is not the still";
  KeyMayEnd("Escape");
}

// The download as a user unpacks it, into a folder of a name beyond ASCII:
// the program finds its fonts beside itself and shows the notice.
TEST_F(WineWindowTest, TheDownloadUnpackedShowsTheNotice) {
  fs::path zip;
  for (const auto& entry : fs::directory_iterator(kWindowsBuild)) {
    if (entry.path().extension() == ".zip") zip = entry.path();
  }
  ASSERT_FALSE(zip.empty()) << "no zip in " << kWindowsBuild;
  const fs::path folder = dir_.path() / "Téléchargements 下载";
  fs::create_directory(folder);
  ChildProcess tar({ZELTRAN_CMAKE, "-E", "tar", "xf", zip.string()}, Environment({}), folder);
  ASSERT_EQ(tar.WaitForExit(1min), 0);
  program_ = folder / zip.stem() / "zeltran.exe";
  ASSERT_TRUE(fs::exists(program_));
  StartAtNotice();
  if (HasFatalFailure()) return;
  const auto notice = Screenshot();
  ASSERT_TRUE(notice);
  KeepScreen(*notice, "download-notice");
  EXPECT_EQ(FirstTextRowMismatches(*notice), 0);
  EXPECT_EQ(Stderr(), "");
}

}  // namespace
}  // namespace zeltran

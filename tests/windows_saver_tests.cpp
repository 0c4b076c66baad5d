// zeltran.scr under Wine on a test's own Xvfb, started with the arguments
// Windows gives a screensaver: /s covers the screen and ends on a move of
// the mouse; /p HWND draws inside a window the test makes and ends with it;
// /c stores the pace that /s then shows; an argument Windows never gives is
// a message box, one line on stderr and exit code 2. The screens are kept
// in build/windows/screens.
#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "platform/exit_codes.h"
#include "x_test_support.h"

namespace zeltran {
namespace {

const fs::path kWindowsBuild = ZELTRAN_WINDOWS_BUILD;
const fs::path kWinePrefix = kWindowsBuild / "wine-prefix-window";
const fs::path kSaver = kWindowsBuild / "src/app/zeltran.scr";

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

class WineSaverTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // Each test starts without the settings of the one before.
    Wine({"reg", "delete", "HKCU\\Software\\ZELTRAN", "/f"});
  }
  void TearDown() override {
    zeltran_.reset();
    host_.reset();
    std::system(("WINEPREFIX=" + kWinePrefix.string() + " wineserver -k 2>/dev/null").c_str());
  }

  std::vector<std::string> WineEnvironment() const {
    return Environment({{"DISPLAY", xvfb_->display()},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"SDL_VIDEODRIVER", std::nullopt},
                        {"WINEPREFIX", kWinePrefix.string()},
                        {"WINEDEBUG", "-all"},
                        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                        {"LANG", "C.UTF-8"}});
  }
  // A Wine program run to its end; its standard output.
  std::string Wine(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZELTRAN_WINE);
    const fs::path out = wine_dir_.path() / "out.txt";
    ChildProcess child(arguments, WineEnvironment(), wine_dir_.path(), fs::path(), out);
    child.WaitForExit(1min);
    std::string text = ReadFile(out);
    std::erase(text, '\r');
    return text;
  }
  // zeltran.scr with Windows' arguments, and its window once it is shown.
  void StartSaver(const std::vector<std::string>& arguments, const std::string& title = "ZELTRAN") {
    std::vector<std::string> argv = {ZELTRAN_WINE, kSaver.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    zeltran_ = std::make_unique<ChildProcess>(argv, WineEnvironment(), dir_.path(), stderr_path());
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::string found =
              xvfb_->Query("search --onlyvisible --name '^" + title + "$'").output;
          window_ = found.substr(0, found.find('\n'));
          return !window_.empty() || !zeltran_->Running();
        },
        30s))
        << "no window named " << title;
    ASSERT_FALSE(window_.empty()) << Ended();
  }
  // The screen shows something beyond black.
  static bool Lit(const RgbImage& shot) {
    return CountColour(shot, kBlack, 0, shot.height) < shot.width * shot.height * 99 / 100;
  }
  // The strips above and below the notice's place: the picture fills the
  // monitor, the notice keeps 4:3, so they stay black all through it.
  enum class Strip { kTop, kBottom };
  // The newest screen once the drawing has reached `strip`, nullopt if it
  // has not within `limit` or the saver has ended. Drawn, each pixel shows
  // a colour at some step of the rotation, which carries each of the
  // scene's ten colours through every band. So the strip is watched over
  // the steps, not judged from one screen: a scene's colours may be black
  // in any number of its registers, up to nine of the ten, and a drawn row
  // then all black for a step.
  std::optional<RgbImage> WaitForDrawn(Strip strip, std::chrono::milliseconds limit = 30s) {
    std::vector<bool> shown;
    std::size_t shown_count = 0;
    return WaitForScreen(
        [&](const RgbImage& shot) {
          const PixelRect notice = PictureRect(kTextPictureSize, false, {shot.width, shot.height});
          const int first = strip == Strip::kTop ? 0 : notice.y + notice.height;
          const int end = strip == Strip::kTop ? notice.y : shot.height;
          const auto pixels =
              static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(end - first);
          if (shown.size() != pixels) {
            shown.assign(pixels, false);
            shown_count = 0;
          }
          for (std::size_t i = 0; i < pixels; ++i) {
            if (!shown[i] && shot.At(static_cast<int>(i % shot.width),
                                     first + static_cast<int>(i / shot.width)) != kBlack) {
              shown[i] = true;
              ++shown_count;
            }
          }
          return pixels > 0 && shown_count >= pixels * 9 / 10;
        },
        limit);
  }
  bool MouseTo(int x, int y) {
    return xvfb_->Query("mousemove " + std::to_string(x) + " " + std::to_string(y)).ok;
  }

  std::unique_ptr<ChildProcess> host_;
  ScratchDirectory wine_dir_;  // Wine's output, apart from the saver's folder
};

TEST_F(WineSaverTest, RunningCoversTheScreenAndEndsOnAMouseMove) {
  ASSERT_TRUE(MouseTo(640, 512));
  StartSaver({"/s"});
  if (HasFatalFailure()) return;
  // The notice first, then the drawing: the saver types its keys itself.
  const auto notice = WaitForScreen(Lit, 20s);
  ASSERT_TRUE(notice) << Ended();
  EXPECT_EQ(notice->width, 1280);
  EXPECT_EQ(notice->height, 1024);
  KeepScreen(*notice, "saver-notice");
  const auto drawing = WaitForDrawn(Strip::kTop);
  ASSERT_TRUE(drawing) << "no drawing; " << Ended();
  KeepScreen(*drawing, "saver-drawing");
  // A move of two pixels is a knock on the table, not a person.
  ASSERT_TRUE(MouseTo(642, 512));
  ASSERT_TRUE(WaitForScreen([&](const RgbImage& shot) { return shot.rgb != drawing->rgb; }))
      << "the saver stopped on a small move; " << Ended();
  ASSERT_TRUE(MouseTo(700, 600));
  ExpectExit(0, 5s);
  EXPECT_TRUE(WindowGone());
  EXPECT_EQ(Stderr(), "");
}

TEST_F(WineSaverTest, ThePreviewDrawsInsideTheHostAndEndsWithIt) {
  const fs::path host_out = dir_.path() / "host.txt";
  host_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{ZELTRAN_WINE,
                               (kWindowsBuild / "tests/windows/zeltran_host_window.exe").string(),
                               "320x240"},
      WineEnvironment(), dir_.path(), fs::path(), host_out);
  std::string hwnd;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string text = ReadFile(host_out);
        hwnd = text.substr(0, text.find_first_of("\r\n"));
        return text.find('\n') != std::string::npos;
      },
      30s));
  std::vector<std::string> argv = {ZELTRAN_WINE, kSaver.string(), "/p", hwnd};
  zeltran_ = std::make_unique<ChildProcess>(argv, WineEnvironment(), dir_.path(), stderr_path());
  // The saver's window is inside the host's once the host says so.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(host_out).find("child") != std::string::npos; }, 30s))
      << Ended();
  // Under Wine a window of another process inside the host's is not drawn
  // into the host's X window: the screen is kept to be looked at, not judged.
  const std::string found = xvfb_->Query("search --onlyvisible --name '^Preview host$'").output;
  window_ = found.substr(0, found.find('\n'));
  if (const auto shot = Screenshot()) KeepScreen(*shot, "saver-preview");
  EXPECT_TRUE(zeltran_->Running()) << Ended();
  // Ctrl+C closes the host's window: the preview ends with it.
  host_->Signal(SIGINT);
  EXPECT_EQ(host_->WaitForExit(10s), 0);
  ExpectExit(0, 10s);
  EXPECT_EQ(Stderr(), "");
}

TEST_F(WineSaverTest, TheSettingsStoreThePaceAndTheSaverShowsIt) {
  // Gentle unless chosen: a picture drawn over most of a minute, whose
  // last rows are still to come ten seconds after its first.
  StartSaver({"/s"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForDrawn(Strip::kTop)) << "no drawing; " << Ended();
  EXPECT_FALSE(WaitForDrawn(Strip::kBottom, 10s)) << "drawn at the original pace";
  ASSERT_TRUE(zeltran_->Running()) << Ended();
  ASSERT_TRUE(MouseTo(10, 10));
  ASSERT_TRUE(MouseTo(300, 300));
  ExpectExit(0, 5s);

  // The settings: Original, and OK.
  StartSaver({"/c"}, "ZELTRAN Settings");
  if (HasFatalFailure()) return;
  if (const auto dialog = Screenshot()) KeepScreen(*dialog, "saver-settings");
  // The keys start on the pace chosen, Gentle: Down chooses Original, Enter is OK.
  ASSERT_TRUE(KeyMayEnd("Down"));
  ASSERT_TRUE(KeyMayEnd("Return"));
  ExpectExit(0, 10s);
  EXPECT_NE(Wine({"reg", "query", "HKCU\\Software\\ZELTRAN", "/v", "Pace"}).find("original"),
            std::string::npos);

  // Now the saver draws at the original pace: the whole picture in about
  // three seconds.
  StartSaver({"/s"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForDrawn(Strip::kTop)) << "no drawing; " << Ended();
  EXPECT_TRUE(WaitForDrawn(Strip::kBottom)) << "not drawn whole; " << Ended();
}

TEST_F(WineSaverTest, AnArgumentWindowsNeverGivesIsAMessageBoxAndExitCode2) {
  StartSaver({"/x"});
  if (HasFatalFailure()) return;
  if (const auto box = Screenshot()) KeepScreen(*box, "saver-message-box");
  std::string err = Stderr();
  std::erase(err, '\r');
  EXPECT_EQ(err, "zeltran.scr: Windows starts a screensaver with /s, /p HWND or /c, not '/x'\n");
  KeyMayEnd("Return");
  ExpectExit(kExitUsage, 10s);
  // Nothing left behind but the test's own file of the saver's stderr.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path(), stderr_path());
  }
}

}  // namespace
}  // namespace zeltran

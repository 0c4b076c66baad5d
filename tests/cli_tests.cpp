// The command line and the exports: option errors, stills and loops read
// back, reproducibility, and what an unwritable path leaves behind.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "export/atomic_file.h"
#include "export/export_driver.h"
#include "platform/exit_codes.h"
#include "platform/hardware.h"

#include "control/scene_cycle.h"
#include "scratch_directory.h"
#include "test_support.h"

namespace zeltran {
namespace {

using zeltran::testing::ScratchDirectory;

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CommandLine, AcceptsTheOptions) {
  const ParseOutcome outcome = ParseCommandLine(
      {"--seed", "0x2A1E0C07", "--record", "loop.gif", "--scene", "3", "--phase", "sweeping"});
  ASSERT_TRUE(outcome.command_line.has_value()) << outcome.output;
  const CommandLine& c = *outcome.command_line;
  EXPECT_EQ(c.seed, 0x2A1E0C07u);
  EXPECT_EQ(c.record_path, fs::path("loop.gif"));
  EXPECT_EQ(c.scene, 3);
  EXPECT_EQ(c.phase, RecordPhase::kSweeping);

  const ParseOutcome window = ParseCommandLine({"--fullscreen", "--scale", "2", "--square-pixels"});
  ASSERT_TRUE(window.command_line.has_value()) << window.output;
  EXPECT_TRUE(window.command_line->fullscreen);
  EXPECT_EQ(window.command_line->scale, 2);
  EXPECT_FALSE(window.command_line->seed.has_value());
}

TEST(CommandLine, ReadsSeedsInDecimalAndHex) {
  EXPECT_EQ(ParseSeed("0"), 0u);
  EXPECT_EQ(ParseSeed("4294967295"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseSeed("0xffffffff"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseSeed("0X10"), 16u);
  for (const char* bad : {"4294967296", "0x100000000", "-1", "12a", "0x", "", " 1", "1.5"}) {
    EXPECT_FALSE(ParseSeed(bad).has_value()) << bad;
  }
}

TEST(CommandLine, RejectsBadInputWithOneLineAndExitCode2) {
  struct Case {
    std::vector<std::string> arguments;
    const char* mentions;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "--bogus"},
      {{"--seed", "4294967296"}, "--seed"},
      {{"--seed", "twelve"}, "twelve"},
      {{"--seed"}, "--seed"},
      {{"--render", "a.png", "--scene", "0"}, "--scene"},
      {{"--render", "a.png", "--scene", "1000001"}, "--scene"},
      {{"--render", "a.png", "--scene", "x"}, "--scene"},
      {{"--scene", "2"}, "--scene"},
      {{"--phase", "sweeping"}, "--phase"},
      {{"--render", "a.png", "--phase", "rotating"}, "--phase"},
      {{"--record", "a.gif", "--phase", "spinning"}, "--phase"},
      {{"--render"}, "--render"},
      {{"--render", "a.png", "--record", "b.gif"}, "--re"},
      {{"--render", "a.png", "--fullscreen"}, "--"},
      {{"--scale", "0"}, "--scale"},
  };
  for (const Case& c : cases) {
    const ParseOutcome outcome = ParseCommandLine(c.arguments);
    EXPECT_FALSE(outcome.command_line.has_value()) << c.arguments[0];
    EXPECT_EQ(outcome.exit_code, kExitUsage) << outcome.output;
    EXPECT_TRUE(outcome.output_is_error);
    EXPECT_NE(outcome.output.find(c.mentions), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find('\n'), outcome.output.size() - 1) << outcome.output;
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  const ParseOutcome help = ParseCommandLine({"--help"});
  EXPECT_EQ(help.exit_code, kExitOk);
  EXPECT_FALSE(help.output_is_error);
  EXPECT_NE(help.output.find("--record"), std::string::npos);
  EXPECT_NE(help.output.find("2 centiseconds"), std::string::npos);
  const ParseOutcome version = ParseCommandLine({"--version"});
  EXPECT_EQ(version.exit_code, kExitOk);
  EXPECT_EQ(version.output.rfind("zeltran ", 0), 0u);
}

// The PNG's header, palette, pixel aspect and indices.
struct PngImage {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  std::vector<png_color> palette;
  png_uint_32 aspect_x = 0, aspect_y = 0;
  std::vector<std::uint8_t> indices;
};

PngImage ReadPng(const fs::path& path) {
  PngImage image;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return image;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.bit_depth = png_get_bit_depth(png, info);
    image.color_type = png_get_color_type(png, info);
    png_colorp colors = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colors, &count) != 0) image.palette.assign(colors, colors + count);
    int unit = 0;
    png_get_pHYs(png, info, &image.aspect_x, &image.aspect_y, &unit);
    image.indices.resize(static_cast<std::size_t>(image.width) * image.height);
    for (png_uint_32 y = 0; y < image.height; ++y)
      png_read_row(png, &image.indices[y * image.width], nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return image;
}

TEST(Render, WritesTheDrawnSceneAsAnIndexedPng) {
  ScratchDirectory dir;
  const fs::path path = dir.path() / "still.png";
  EXPECT_EQ(RenderStill(path, 0x2A1E0C07u, 1), 0x2A1E0C07u);
  const PngImage image = ReadPng(path);
  EXPECT_EQ(image.width, 320u);
  EXPECT_EQ(image.height, 200u);
  EXPECT_EQ(image.bit_depth, 8);
  EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(image.palette.size(), 256u);
  EXPECT_EQ(image.aspect_x * 5, image.aspect_y * 6);  // pixels 1.2 times as tall as wide
  // A drawn image uses indices 1..9 only, and the first 16 registers beyond
  // the scene's keep the mode's defaults (register 15 white, 0 black).
  for (const std::uint8_t index : image.indices) {
    ASSERT_GE(index, 1);
    ASSERT_LE(index, 9);
  }
  EXPECT_EQ(image.palette[0].red, 0);
  EXPECT_EQ(image.palette[15].red, 255);
  EXPECT_EQ(image.palette[15].blue, 255);

  // The same seed gives the same file; the next scene another.
  const fs::path again = dir.path() / "again.png";
  RenderStill(again, 0x2A1E0C07u, 1);
  EXPECT_EQ(ReadFile(path), ReadFile(again));
  const fs::path next = dir.path() / "next.png";
  RenderStill(next, 0x2A1E0C07u, 2);
  EXPECT_NE(ReadFile(path), ReadFile(next));
}

TEST(Render, ShowsTheScenesThatTheProgramDrawsForTheSameSeed) {
  // The program itself, with the keys that move on after each full drawing.
  using namespace std::chrono_literals;
  testing::HeadlessPc pc(
      {ScriptedInput::Key(1s, 'a'), ScriptedInput::Key(5s, 'b'), ScriptedInput::Key(6s, 'c')}, 11s,
      0x2A1E0C07u);
  std::vector<FramebufferArray> drawn;
  pc.on_event = [&](const PlatformEvent& event, Keyboard&) {
    const std::size_t due = event.time >= 10s ? 2 : event.time >= 4900ms ? 1 : 0;
    if (drawn.size() < due) drawn.push_back(pc.machine.adapter().framebuffer());
  };
  pc.Run(ZeltranMain);
  ASSERT_EQ(drawn.size(), 2u);

  ScratchDirectory dir;
  for (int scene = 1; scene <= 2; ++scene) {
    const fs::path path = dir.path() / ("scene" + std::to_string(scene) + ".png");
    RenderStill(path, 0x2A1E0C07u, scene);
    const PngImage image = ReadPng(path);
    EXPECT_TRUE(std::equal(image.indices.begin(), image.indices.end(), drawn[scene - 1].begin()))
        << "scene " << scene;
  }
}

TEST(Record, WritesALoopOfTenSteps) {
  ScratchDirectory dir;
  for (const RecordPhase phase : {RecordPhase::kRotating, RecordPhase::kSweeping}) {
    const fs::path path = dir.path() / "loop.gif";
    RecordLoop(path, 7u, 2, phase);
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->SWidth, 320);
    EXPECT_EQ(gif->SHeight, 200);
    ASSERT_EQ(gif->ImageCount, 10);
    std::vector<std::vector<GifColorType>> colors;
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& frame = gif->SavedImages[i];
      GraphicsControlBlock control;
      ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
      EXPECT_EQ(control.DelayTime, 2);
      const ColorMapObject* map =
          frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
      colors.emplace_back(map->Colors, map->Colors + map->ColorCount);
      // The sweep shows black with one white register among 1..10.
      if (phase == RecordPhase::kSweeping) {
        int white = 0;
        for (int r = 1; r <= 10; ++r) white += colors.back()[r].Red == 255;
        EXPECT_EQ(white, 1);
      }
    }
    // Every step moves the colours one register on; after ten the loop closes.
    for (int i = 0; i < 10; ++i) {
      const auto& a = colors[i];
      const auto& b = colors[(i + 1) % 10];
      int moved_forward = 0, moved_back = 0;
      for (int r = 1; r <= 10; ++r) {
        const int next = r % 10 + 1, previous = (r + 8) % 10 + 1;
        moved_forward +=
            a[r].Red == b[next].Red && a[r].Green == b[next].Green && a[r].Blue == b[next].Blue;
        moved_back += a[r].Red == b[previous].Red && a[r].Green == b[previous].Green &&
                      a[r].Blue == b[previous].Blue;
      }
      EXPECT_TRUE(moved_forward == 10 || moved_back == 10) << "frame " << i;
    }
    DGifCloseFile(gif, &error);
  }
}

TEST(Export, AnUnwritablePathLeavesNothingBehind) {
  ScratchDirectory dir;
  const fs::path file = dir.path() / "plain-file";
  std::ofstream(file) << "x";
  for (const fs::path& target : {file / "still.png", dir.path() / "missing" / "still.png"}) {
    try {
      RenderStill(target, 1u, 1);
      ADD_FAILURE() << "wrote " << target;
    } catch (const ExportError& error) {
      EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos) << error.what();
    }
    EXPECT_THROW(RecordLoop(file / "loop.gif", 1u, 1, RecordPhase::kRotating), ExportError);
  }
  EXPECT_EQ(dir.Entries(), std::vector<fs::path>{file});
}

// The executable itself: exit codes, the one line, and nothing written.
int RunZeltran(const std::string& arguments, std::string* error_output = nullptr) {
  const std::string command =
      std::string(ZELTRAN_BINARY_DIR) + "/src/app/zeltran " + arguments + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  if (error_output != nullptr) *error_output = output;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Executable, ReportsErrorsByExitCode) {
  if (!fs::exists(fs::path(ZELTRAN_BINARY_DIR) / "src/app/zeltran"))
    GTEST_SKIP() << "no zeltran binary";
  ScratchDirectory dir;
  std::string output;
  EXPECT_EQ(RunZeltran("--scene 0 --render " + (dir.path() / "a.png").string(), &output),
            kExitUsage);
  EXPECT_NE(output.find("--scene"), std::string::npos) << output;
  EXPECT_EQ(RunZeltran("--render " + (dir.path() / "no/such/dir/a.png").string(), &output),
            kExitError);
  EXPECT_NE(output.find("no/such/dir/a.png"), std::string::npos) << output;
  EXPECT_TRUE(dir.Entries().empty());
  EXPECT_EQ(RunZeltran("--seed 0x10 --render " + (dir.path() / "a.png").string(), &output),
            kExitOk);
  EXPECT_NE(output.find("seed 0x00000010"), std::string::npos) << output;
}

}  // namespace
}  // namespace zeltran

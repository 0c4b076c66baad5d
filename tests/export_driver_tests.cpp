// The exports' content: stills and loops read back, the same scenes as the
// program draws, the pictures drawn anew at a size, what an unwritable path
// leaves behind, and the shortcut by which an export reaches its scene held
// against the program's own cycle.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "export/atomic_file.h"
#include "export/export_driver.h"
#include "export/gif_export.h"
#include "platform/hardware.h"
#include "program/control/scene_cycle.h"
#include "scratch_directory.h"
#include "test_support.h"

namespace zeltran::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored, so two exports can be compared byte for byte. A file that
// cannot be opened comes back as an empty string, not as an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Without a size the request leaves the choice of resolution to the export, which the tests below
// find to be 320 x 200. With one, the picture is drawn anew at that size. Fields not named here
// keep the defaults of ExportRequest.
ExportRequest Still(const fs::path& where, std::uint32_t seed, int scene,
                    std::optional<PixelSize> size = std::nullopt) {
  return {.what = ExportKind::kStill, .where = where, .size = size, .scene = scene, .seed = seed};
}

ExportRequest Loop(const fs::path& where, std::uint32_t seed, int scene, RecordPhase phase,
                   std::optional<PixelSize> size = std::nullopt, Pace pace = Pace::kOriginal) {
  return {.what = ExportKind::kLoop,
          .where = where,
          .size = size,
          .pace = pace,
          .phase = phase,
          .scene = scene,
          .seed = seed};
}

// The PNG's header, palette, pixel aspect and indices.
struct PngImage {
  // The zeros stay when the file cannot be opened, so a check of the width or height then fails
  // instead of reading stray values.
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  std::vector<png_color> palette;
  // Pixels per unit across and down, from the pHYs chunk. Both stay 0 when the file has no such
  // chunk, which is how a picture with square pixels is told apart.
  png_uint_32 aspect_x = 0, aspect_y = 0;
  std::vector<std::uint8_t> indices;
};

PngImage ReadPng(const fs::path& path) {
  PngImage image;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return image;
  // With no error handlers given, libpng reports an error by a longjmp to the buffer that is set
  // up below.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 on the first pass. After a libpng error it returns again with another value,
  // the reading is skipped, and control goes on to the release of the structs and the file.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.bit_depth = png_get_bit_depth(png, info);
    image.color_type = png_get_color_type(png, info);
    png_colorp colors = nullptr;
    int count = 0;
    // The palette that libpng hands out belongs to the info struct, so it is copied here, before
    // that struct is destroyed.
    if (png_get_PLTE(png, info, &colors, &count) != 0) image.palette.assign(colors, colors + count);
    int unit = 0;
    png_get_pHYs(png, info, &image.aspect_x, &image.aspect_y, &unit);
    // One byte per pixel, which fits the 8-bit palette images that the exports write. The row
    // offset y * width below rests on the same layout.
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
  EXPECT_EQ(ExportPicture(Still(path, kTestSeed, 1)).seed, kTestSeed);
  const PngImage image = ReadPng(path);
  EXPECT_EQ(image.width, 320u);
  EXPECT_EQ(image.height, 200u);
  EXPECT_EQ(image.bit_depth, 8);
  EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(image.palette.size(), 256u);
  // pHYs counts pixels per unit, so more of them across means narrower pixels. A ratio of 6 to 5
  // gives 30 on both sides, and 320 x 200 pixels of that shape fill a 4:3 screen. Multiplying
  // crosswise avoids a division.
  EXPECT_EQ(image.aspect_x * 5, image.aspect_y * 6);  // pixels 1.2 times as tall as wide
  // A drawn image uses indices 1..9 only, and the first 16 registers beyond
  // the scene's keep the mode's defaults (register 15 white, 0 black).
  for (const std::uint8_t index : image.indices) {
    // A failed ASSERT leaves the test at the first bad pixel; an EXPECT here could report up to
    // 64000 of them.
    ASSERT_GE(index, 1);
    ASSERT_LE(index, 9);
  }
  EXPECT_EQ(image.palette[0].red, 0);
  EXPECT_EQ(image.palette[15].red, 255);
  EXPECT_EQ(image.palette[15].blue, 255);

  // The same seed gives the same file; the next scene another.
  const fs::path again = dir.path() / "again.png";
  // The second export goes to a file of its own, so both can be read afterwards, and equal bytes
  // also show that the path does not enter the content.
  ExportPicture(Still(again, kTestSeed, 1));
  EXPECT_EQ(ReadFile(path), ReadFile(again));
  const fs::path next = dir.path() / "next.png";
  ExportPicture(Still(next, kTestSeed, 2));
  EXPECT_NE(ReadFile(path), ReadFile(next));
}

TEST(Render, ShowsTheScenesThatTheProgramDrawsForTheSameSeed) {
  // The program itself, with the keys that move on after each full drawing.
  using namespace std::chrono_literals;
  HeadlessPc pc(
      {ScriptedInput::Key(1s, 'a'), ScriptedInput::Key(5s, 'b'), ScriptedInput::Key(6s, 'c')}, 11s);
  std::vector<FramebufferArray> drawn;
  pc.on_event = [&](const PlatformEvent& event, Keyboard&) {
    // How many pictures should have been taken by the time of this event. The first is due from
    // 4.9 s on, just ahead of the key at 5 s, and the second from 10 s on, well after the key at 6
    // s.
    const std::size_t due = event.time >= 10s ? 2 : event.time >= 4900ms ? 1 : 0;
    // The size check takes each picture once, at the first event after it falls due. The
    // framebuffer is copied, since the program goes on drawing into its own.
    if (drawn.size() < due) drawn.push_back(pc.machine.adapter().framebuffer());
  };
  pc.Run(ZeltranMain);
  // The loop below indexes drawn by scene, so it must not run with fewer than two pictures.
  ASSERT_EQ(drawn.size(), 2u);

  ScratchDirectory dir;
  for (int scene = 1; scene <= 2; ++scene) {
    const fs::path path = dir.path() / ("scene" + std::to_string(scene) + ".png");
    ExportPicture(Still(path, kTestSeed, scene));
    const PngImage image = ReadPng(path);
    // Scenes count from 1 and the captured pictures from 0. The palette indices are compared, not
    // the colours, because the registers go on changing once a scene is drawn.
    EXPECT_TRUE(std::equal(image.indices.begin(), image.indices.end(), drawn[scene - 1].begin()))
        << "scene " << scene;
  }
}

TEST(Record, WritesALoopOfTenSteps) {
  ScratchDirectory dir;
  for (const RecordPhase phase : {RecordPhase::kRotating, RecordPhase::kSweeping}) {
    const fs::path path = dir.path() / "loop.gif";
    ExportPicture(Loop(path, 7u, 2, phase));
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    ASSERT_NE(gif, nullptr);
    // DGifSlurp decodes the whole file into SavedImages. The frame count, the extensions and the
    // colour maps read below are there only after it has succeeded.
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->SWidth, 320);
    EXPECT_EQ(gif->SHeight, 200);
    ASSERT_EQ(gif->ImageCount, 10);
    std::vector<std::vector<GifColorType>> colors;
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& frame = gif->SavedImages[i];
      GraphicsControlBlock control;
      ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
      // GIF delays are in hundredths of a second: 2 is 20 ms a step, so the ten steps last 0.2 s.
      EXPECT_EQ(control.DelayTime, 2);
      // A frame's own colour map takes precedence over the one shared by the file.
      const ColorMapObject* map =
          frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
      // The colours are copied out so that each frame can be compared with the next one after this
      // loop.
      colors.emplace_back(map->Colors, map->Colors + map->ColorCount);
      // The sweep shows black with one white register among 1..10.
      if (phase == RecordPhase::kSweeping) {
        int white = 0;
        // Each comparison adds 0 or 1. Red alone is enough to tell the white register from the
        // black ones.
        for (int r = 1; r <= 10; ++r) white += colors.back()[r].Red == 255;
        EXPECT_EQ(white, 1);
      }
    }
    // Every step moves the colours one register on; after ten the loop closes.
    for (int i = 0; i < 10; ++i) {
      const auto& a = colors[i];
      // The remainder pairs frame 9 with frame 0, which is the check that the loop closes without
      // a jump.
      const auto& b = colors[(i + 1) % 10];
      int moved_forward = 0, moved_back = 0;
      for (int r = 1; r <= 10; ++r) {
        // Both neighbours wrap within 1..10. For r = 10 next is 1; for r = 1 previous is 9 % 10 +
        // 1 = 10, and for r = 5 it is 13 % 10 + 1 = 4.
        const int next = r % 10 + 1, previous = (r + 8) % 10 + 1;
        moved_forward +=
            a[r].Red == b[next].Red && a[r].Green == b[next].Green && a[r].Blue == b[next].Blue;
        moved_back += a[r].Red == b[previous].Red && a[r].Green == b[previous].Green &&
                      a[r].Blue == b[previous].Blue;
      }
      // Either direction will do, but all ten registers must agree on it. In the sweep a near miss
      // scores high: with white going from 3 to 4, the backward count still reaches 8, failing
      // just at r = 3 and r = 5.
      EXPECT_TRUE(moved_forward == 10 || moved_back == 10) << "frame " << i;
    }
    DGifCloseFile(gif, &error);
  }
}

// At 320 x 239 every column samples its own X and the rows 122 + 6t sample
// the whole Y = 102 + 5t: there the engine's picture is the program's.
constexpr int kExactWidth = 320;
constexpr int kExactHeight = 239;
// A row of the 239-row picture and the row of the 320 x 200 screen that it must equal.
struct ExactRow {
  int output_row;
  int source_row;
};
std::vector<ExactRow> ExactRows() {
  std::vector<ExactRow> rows;
  // The 40 pairs run from output row 2 with source row 2 (t = -20) to output row 236 with source
  // row 197 (t = 19), so both stay inside their pictures. Six output rows to five source rows is
  // the 1.2 pixel height.
  for (int t = -20; t <= 19; ++t) rows.push_back({122 + 6 * t, 102 + 5 * t});
  return rows;
}

TEST(RenderAtSize, DrawsTheSceneAnewWithTheSameRegisters) {
  ScratchDirectory dir;
  for (int scene = 1; scene <= 4; ++scene) {
    const fs::path still = dir.path() / "still.png";
    const fs::path sized = dir.path() / "sized.png";
    ExportPicture(Still(still, kTestSeed, scene));
    EXPECT_EQ(
        ExportPicture(Still(sized, kTestSeed, scene, PixelSize{kExactWidth, kExactHeight})).seed,
        kTestSeed);
    const PngImage source = ReadPng(still);
    const PngImage image = ReadPng(sized);
    ASSERT_EQ(image.width, static_cast<png_uint_32>(kExactWidth));
    ASSERT_EQ(image.height, static_cast<png_uint_32>(kExactHeight));
    EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(image.aspect_x, 0u);  // square pixels: no pHYs
    // Equal sizes are required first, as the loop indexes both palettes by the same register.
    ASSERT_EQ(image.palette.size(), source.palette.size());
    for (std::size_t r = 0; r < source.palette.size(); ++r) {
      EXPECT_EQ(image.palette[r].red, source.palette[r].red) << "scene " << scene << " reg " << r;
      EXPECT_EQ(image.palette[r].green, source.palette[r].green);
      EXPECT_EQ(image.palette[r].blue, source.palette[r].blue);
    }
    // Rows between these fall between two source rows, so they have no exact counterpart and are
    // not compared.
    for (const ExactRow row : ExactRows()) {
      const auto* expected = &source.indices[static_cast<std::size_t>(row.source_row) * 320];
      const auto* actual = &image.indices[static_cast<std::size_t>(row.output_row) * 320];
      EXPECT_TRUE(std::equal(actual, actual + 320, expected))
          << "scene " << scene << ", source row " << row.source_row;
    }
  }
  // Wider than 4:3: centred and cropped, every index a band's.
  const fs::path wide = dir.path() / "wide.png";
  ExportPicture(Still(wide, 1u, 1, PixelSize{1000, 300}));
  const PngImage image = ReadPng(wide);
  EXPECT_EQ(image.width, 1000u);
  EXPECT_EQ(image.height, 300u);
  EXPECT_TRUE(std::all_of(image.indices.begin(), image.indices.end(),
                          [](std::uint8_t index) { return index >= 1 && index <= 9; }));
}

TEST(RecordAtSize, RecordsTheSameLoopAtTheNewSize) {
  ScratchDirectory dir;
  const fs::path loop = dir.path() / "loop.gif";
  const fs::path sized = dir.path() / "sized.gif";
  const fs::path still = dir.path() / "still.png";
  ExportPicture(Loop(loop, 7u, 2, RecordPhase::kSweeping));
  ExportPicture(Loop(sized, 7u, 2, RecordPhase::kSweeping, PixelSize{kExactWidth, kExactHeight}));
  // One still serves as the reference for all frames: a loop moves the colour registers and leaves
  // the indices as they were drawn.
  ExportPicture(Still(still, 7u, 2));
  const PngImage source = ReadPng(still);
  int error = 0;
  GifFileType* original = DGifOpenFileName(loop.c_str(), &error);
  GifFileType* gif = DGifOpenFileName(sized.c_str(), &error);
  ASSERT_NE(original, nullptr);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(original), GIF_OK);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->SWidth, kExactWidth);
  EXPECT_EQ(gif->SHeight, kExactHeight);
  // The loop below uses one frame number for both files, so the counts must agree before it
  // starts.
  ASSERT_EQ(gif->ImageCount, original->ImageCount);
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock a, b;
    ASSERT_EQ(DGifSavedExtensionToGCB(original, i, &a), GIF_OK);
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &b), GIF_OK);
    EXPECT_EQ(a.DelayTime, b.DelayTime);
    // Packs each entry of the map in force for a frame into one number, red highest: 255, 0, 0
    // becomes 0xFF0000. Comparing the vectors then checks the map lengths along with the colours.
    const auto colors = [](GifFileType* file, int frame) {
      const ColorMapObject* map = file->SavedImages[frame].ImageDesc.ColorMap
                                      ? file->SavedImages[frame].ImageDesc.ColorMap
                                      : file->SColorMap;
      std::vector<int> rgb;
      for (int r = 0; r < map->ColorCount; ++r) {
        rgb.push_back(map->Colors[r].Red << 16 | map->Colors[r].Green << 8 | map->Colors[r].Blue);
      }
      return rgb;
    };
    EXPECT_EQ(colors(gif, i), colors(original, i)) << "frame " << i;
    // RasterBits holds one index per byte, row after row, and 320 is the row length in both
    // pictures, so the same stride serves for either.
    const GifByteType* pixels = gif->SavedImages[i].RasterBits;
    for (const ExactRow row : ExactRows()) {
      EXPECT_TRUE(std::equal(pixels + row.output_row * 320, pixels + row.output_row * 320 + 320,
                             &source.indices[static_cast<std::size_t>(row.source_row) * 320]))
          << "frame " << i << ", source row " << row.source_row;
    }
  }
  DGifCloseFile(original, &error);
  DGifCloseFile(gif, &error);
}

TEST(Export, AnUnwritablePathLeavesNothingBehind) {
  ScratchDirectory dir;
  const fs::path file = dir.path() / "plain-file";
  // The temporary stream is closed at the end of this statement, so the file is in place before
  // the first export is tried.
  std::ofstream(file) << "x";
  // Two ways to fail: the first target has a regular file where its directory should be, the
  // second a directory that does not exist.
  for (const fs::path& target : {file / "still.png", dir.path() / "missing" / "still.png"}) {
    try {
      ExportPicture(Still(target, 1u, 1));
      // Reached only if the export did not throw. ADD_FAILURE records that and lets the remaining
      // cases run.
      ADD_FAILURE() << "wrote " << target;
    } catch (const ExportError& error) {
      // The message has to name the target path itself.
      EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos) << error.what();
    }
    EXPECT_THROW(ExportPicture(Loop(file / "loop.gif", 1u, 1, RecordPhase::kRotating)),
                 ExportError);
    EXPECT_THROW(ExportPicture(Still(target, 1u, 1, PixelSize{64, 48})), ExportError);
    EXPECT_THROW(
        ExportPicture(Loop(file / "loop.gif", 1u, 1, RecordPhase::kRotating, PixelSize{64, 48})),
        ExportError);
  }
  // Just the file made above may remain: no partial or temporary output, and no directory created
  // for the missing one.
  EXPECT_EQ(dir.Entries(), std::vector<fs::path>{file});
}

// ---------------------------------------------------------------- the shortcut

// The exports reach their scene by a shortcut that sets the scenes before it
// up without drawing them (export_driver.h). What it gives must be what the
// program's own cycle shows when SceneScript's keys take it there: the seed,
// the screen once drawn, the registers, the scene, and the loop of the phase
// after it, frame for frame at both paces.
void ExpectTheCyclesCapture(const ExportRequest& request, LoopCapture loop) {
  // The program's cycle is captured once, with the picture drawn, and serves as the reference for
  // both passes below.
  const SceneCapture cycle = CaptureExportScene(request, true, loop, SceneRoute::kProgramCycle);
  for (const bool drawn : {true, false}) {
    SCOPED_TRACE(drawn ? "drawn" : "set up");
    const SceneCapture shortcut = CaptureExportScene(request, drawn, loop, SceneRoute::kShortcut);
    EXPECT_EQ(shortcut.seed, cycle.seed);
    // Without drawing there is no finished picture to compare, but the seed, registers, scene and
    // loop must still match.
    if (drawn) {
      EXPECT_TRUE(shortcut.framebuffer == cycle.framebuffer);
    }
    EXPECT_EQ(shortcut.registers, cycle.registers);
    EXPECT_EQ(shortcut.scene, cycle.scene);
    // A mismatch returns from this function before the loop could index past the shorter capture.
    // The ASSERT macros need a function returning void for that.
    ASSERT_EQ(shortcut.loop.size(), cycle.loop.size());
    for (std::size_t frame = 0; frame < cycle.loop.size(); ++frame) {
      EXPECT_EQ(shortcut.loop[frame], cycle.loop[frame]) << "frame " << frame;
    }
    if (loop == LoopCapture::kSteps) {
      // The steps are compared by the delay that a GIF would store for them, so rates that round
      // to the same delay count as equal.
      EXPECT_EQ(GifDelayCentiseconds(shortcut.steps_per_second),
                GifDelayCentiseconds(cycle.steps_per_second));
    }
  }
}

TEST(SceneRoutes, TheShortcutToAStillIsTheProgramsOwnCycle) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    for (const int scene : {1, 2, 3, 7}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", scene " + std::to_string(scene));
      // The request names no file, because captures are compared here and nothing is exported.
      ExpectTheCyclesCapture({.scene = scene, .seed = seed}, LoopCapture::kNone);
    }
  }
  SCOPED_TRACE("scene 20");
  // A long way round: nineteen scenes come before this one, so a slip in setting up any of them
  // has the most room to show.
  ExpectTheCyclesCapture({.scene = 20, .seed = kTestSeed}, LoopCapture::kNone);
}

TEST(SceneRoutes, TheShortcutToALoopIsTheProgramsOwnCycle) {
  struct Kind {
    Pace pace;
    LoopCapture loop;
    // Ten frames when counted by steps or by retraces at the original pace, 180 by retraces at the
    // gentle one.
    std::size_t rotation_frames;  // the loop's length: the sweep's differs
  };
  for (const std::uint32_t seed : {1u, 7u, kTestSeed, 0xDEADBEEFu}) {
    for (const int scene : {1, 4}) {
      for (const RecordPhase phase : {RecordPhase::kRotating, RecordPhase::kSweeping}) {
        for (const Kind kind : {Kind{Pace::kOriginal, LoopCapture::kSteps, 10},
                                Kind{Pace::kOriginal, LoopCapture::kRetraces, 10},
                                Kind{Pace::kGentle, LoopCapture::kRetraces, 180}}) {
          SCOPED_TRACE("seed " + std::to_string(seed) + ", scene " + std::to_string(scene) +
                       (phase == RecordPhase::kRotating ? ", rotating, " : ", sweeping, ") +
                       PaceName(kind.pace) +
                       (kind.loop == LoopCapture::kSteps ? ", steps" : ", retraces"));
          const ExportRequest request{
              .pace = kind.pace, .phase = phase, .scene = scene, .seed = seed};
          ExpectTheCyclesCapture(request, kind.loop);
          if (phase == RecordPhase::kRotating) {
            // The comparison above would also pass if both routes gave the same wrong length, so
            // the length is pinned here. This call leaves the route to its default.
            EXPECT_EQ(CaptureExportScene(request, true, kind.loop).loop.size(),
                      kind.rotation_frames);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zeltran::testing

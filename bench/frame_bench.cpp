// The cost of turning the adapter into pixels for a window: the 64,000
// framebuffer bytes through the 256 colour registers into 0xFFRRGGBB, and the
// 80 x 25 text screen drawn at 720 x 400. The target for the graphics frame is
// 1 % of a 14.268 ms retrace period, 143 us; scripts/benchmark prints each
// median as a share of that period.
//
// The scaled present is measured only through SDL's software renderer on an
// offscreen surface (960 x 720, the default window): no display is involved,
// so a window's accelerated renderer and its compositor are not measured.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "frontends/headless/headless_pc.h"
#include "live/font_lookup.h"
#include "platform/psf_font.h"
#include "platform/services.h"
#include "presentation/frame_conversion.h"
#include "presentation/geometry.h"
#include "presentation/text_renderer.h"
#include "program/control/intro_screen.h"
#include "program/core/globals.h"
#include "program/synthesis/field.h"
#include "program/synthesis/scene_setup.h"
#include "scene_machine.h"

namespace {

using namespace zeltran;

// The adapter after the first scene of a fixed seed, drawn in full.
AdapterSnapshot DrawnSceneSnapshot() {
  bench::SceneMachine<> scene;
  for (PixelY = 0; PixelY <= MaxY; ++PixelY) DrawRow();
  AdapterSnapshot snapshot;
  scene.machine.adapter().FillSnapshot(snapshot);
  return snapshot;
}

// The adapter showing the notice, as the program leaves it before its first key.
AdapterSnapshot NoticeSnapshot() {
  HeadlessPc<> pc(MachineOptions{1u},
                  std::vector<ScriptedInput>{ScriptedInput::Key(Nanoseconds{0}, ' ')});
  pc.Run(ShowIntroScreen);
  AdapterSnapshot snapshot;
  pc.machine.adapter().FillSnapshot(snapshot);
  return snapshot;
}

void GraphicsFrameConversion(benchmark::State& state) {
  const AdapterSnapshot snapshot = DrawnSceneSnapshot();
  std::vector<std::uint32_t> argb(kFramebufferSize);
  for (auto _ : state) {
    ConvertGraphicsFrame(snapshot, argb);
    benchmark::DoNotOptimize(argb.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFramebufferSize);
  state.SetLabel("target < 143 us, 1 % of a retrace period");
}
BENCHMARK(GraphicsFrameConversion)->Unit(benchmark::kMicrosecond);

void TextScreenRendering(benchmark::State& state) {
  const std::filesystem::path font_path = DefaultTextFontPath();
  if (!std::filesystem::exists(font_path)) {
    state.SkipWithError("the text font is not installed (console-data)");
    return;
  }
  const BitmapFont font = BitmapFont::Load(font_path);
  const AdapterSnapshot snapshot = NoticeSnapshot();
  std::vector<std::uint32_t> argb(kTextPicturePixels);
  for (auto _ : state) {
    RenderTextScreen(snapshot.text, snapshot.cursor_column, snapshot.cursor_row,
                     snapshot.frame_number, font, argb);
    benchmark::DoNotOptimize(argb.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTextPicturePixels);
}
BENCHMARK(TextScreenRendering)->Unit(benchmark::kMicrosecond);

struct SurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
struct RendererDeleter {
  void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};
struct TextureDeleter {
  void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};

// Conversion, texture upload and a nearest-neighbour copy to 960 x 720 with
// SDL's software renderer drawing into a surface in memory.
void SoftwareScaledPresent(benchmark::State& state) {
  const AdapterSnapshot snapshot = DrawnSceneSnapshot();
  const PixelSize window = DefaultWindowSize();
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  const std::unique_ptr<SDL_Surface, SurfaceDeleter> surface(
      SDL_CreateRGBSurfaceWithFormat(0, window.width, window.height, 32, SDL_PIXELFORMAT_ARGB8888));
  const std::unique_ptr<SDL_Renderer, RendererDeleter> renderer(
      surface ? SDL_CreateSoftwareRenderer(surface.get()) : nullptr);
  const std::unique_ptr<SDL_Texture, TextureDeleter> texture(
      renderer ? SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                   SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight)
               : nullptr);
  if (!texture) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  std::vector<std::uint32_t> argb(kFramebufferSize);
  const PixelRect rect = PictureRect(kGraphicsPictureSize, false, window);
  const SDL_Rect target{rect.x, rect.y, rect.width, rect.height};
  for (auto _ : state) {
    ConvertGraphicsFrame(snapshot, argb);
    SDL_UpdateTexture(texture.get(), nullptr, argb.data(), kScreenWidth * 4);
    SDL_RenderClear(renderer.get());
    SDL_RenderCopy(renderer.get(), texture.get(), nullptr, &target);
    SDL_RenderPresent(renderer.get());
    benchmark::DoNotOptimize(surface->pixels);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(SoftwareScaledPresent)->Unit(benchmark::kMicrosecond);

}  // namespace

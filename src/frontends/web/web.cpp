// The page (web.h). One thread: the program runs as it does everywhere, and
// every wait of its emulated PC sleeps through emscripten's Asyncify, which
// hands the browser back its event loop, so keys arrive and frames show
// while the program waits. The page's script (page.js) draws the frames that
// Present hands it on the canvas and hands over the browser's key events,
// which the key table the window shares (live/key_map.h) turns into the PC's
// keystrokes. With --hires the picture is drawn anew at the canvas's
// resolution, which page.js gives with zeltran_set_picture_size, as the
// window's --hires draws it. Where page.js draws with WebGL2 (#hires), the
// picture goes to it as its colour indices, which stay in the program's
// memory for page.js to upload the rows that changed, and the 256 colour
// registers; the GPU looks each pixel's colour up.
//
// A hidden tab holds the program as a covered wallpaper does (Keyboard::
// SetHeld, from zeltran_set_visible): its waits sleep until the tab is shown
// again, without a timer, and the page's clock stands still meanwhile, so
// that the program goes on where it was.
#include "frontends/web/web.h"

#include <emscripten.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "advance/auto_advance.h"
#include "advance/scene_script.h"
#include "advance/scene_tracker.h"
#include "fieldengine/field_engine.h"
#include "frontends/web/dom_keys.h"
#include "live/key_map.h"
#include "platform/clock.h"
#include "platform/exit_codes.h"
#include "platform/frontend.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/pace.h"
#include "platform/psf_font.h"
#include "presentation/drawn_rows.h"
#include "presentation/frame_conversion.h"
#include "presentation/geometry.h"
#include "presentation/hires_picture.h"
#include "presentation/screen_painter.h"

namespace zeltran {
namespace {

// The page's side (page.js).
EM_JS(void, PageShow,
      (const std::uint8_t* rgba, int width, int height, double frame_number, int text),
      { zeltranPage.show(rgba, width, height, frame_number, text); });
// The picture as `width` x `height` indices, of which rows `first_row` to
// `end_row` (exclusive) changed since the last call, and the registers as
// 256 RGBA words.
EM_JS(void, PageShowIndexed,
      (const std::uint8_t* indices, int width, int height, int first_row, int end_row,
       const std::uint32_t* registers, double frame_number),
      {
        zeltranPage.showIndexed(indices, width, height, first_row, end_row, registers,
                                frame_number);
      });
// The widest and tallest picture page.js draws from its indices (the GPU's
// largest texture), or 0 when it draws every frame from RGBA bytes.
EM_JS(int, PageLargestIndexedPicture, (), { return zeltranPage.largestIndexed; });
EM_JS(void, PageSeedChosen, (std::uint32_t seed), { zeltranPage.seedChosen(seed); });
EM_JS(void, PageEnded, (int exit_code, const char* message),
      { zeltranPage.ended(exit_code, UTF8ToString(message)); });
EM_JS(void, PageRestarting, (), { zeltranPage.restarting(); });
EM_JS(void, PageSceneStarted, (int scene), { zeltranPage.sceneStarted(scene); });
EM_JS(void, PageGoingTo, (int scene, int target), { zeltranPage.goingTo(scene, target); });
EM_JS(void, PageStageChanged, (int stage, int paused),
      { zeltranPage.stageChanged(stage, paused); });
// Returns once the tab is shown (at once if it is).
EM_ASYNC_JS(void, PageWaitUntilShown, (), { await zeltranPage.whenShown(); });

// Milliseconds of the page's monotonic clock.
double PageNow() { return emscripten_get_now(); }

// Whether the tab is hidden (zeltran_set_visible), since when, and for how
// long it was hidden before.
bool page_hidden = false;
double hidden_since_ms = 0;
double hidden_before_ms = 0;

// Milliseconds the tab has been shown: the page's clock without the times
// it was hidden.
double ShownMs() {
  const double now = PageNow();
  return now - hidden_before_ms - (page_hidden ? now - hidden_since_ms : 0);
}

// Machine time as the virtual clock keeps it, moving only by the calls'
// costs and by the machine's waits, paced by the page's clock: AdvanceTo
// (the machine hands it every wait, IsVirtual) sleeps through Asyncify until
// the page's clock reaches the time, so the browser runs meanwhile and its
// key events reach the keyboard, and then moves machine time to exactly that
// time. The browser's timers wake late by a few milliseconds, and that never
// reorders what the program does and what the monitor shows (a retrace
// passing before the colour load that waited for it). Before each of its
// timed waits the machine resynchronises, and machine time catches up with
// the page's clock, so the pace stays the PC's own. The clock counts only
// the time the tab is shown, and while it is hidden a wait lasts until it
// is shown again: the machine is held then, and nothing wakes it.
//
// Running ahead (on the way to a later scene), the waits end at once, the
// browser getting its turn now and then, and afterwards the page's clock
// takes up at the machine's time.
class PageClock final : public Clock {
 public:
  PageClock() : start_ms_(ShownMs()) {}
  Nanoseconds Now() const override { return now_; }
  bool IsVirtual() const override { return true; }
  void Charge(Nanoseconds cost) override { now_ += cost; }
  void AdvanceTo(Nanoseconds t) override {
    if (page_hidden) PageWaitUntilShown();
    if (ahead_) {
      YieldNowAndThen();
    } else {
      const double wait_ms = static_cast<double>((t - Elapsed()).count()) / 1e6;
      // A wait of 0 still yields to the event loop.
      emscripten_sleep(wait_ms > 1 ? static_cast<unsigned>(wait_ms) : 0);
    }
    if (t > now_) now_ = t;
  }
  void Resync() override {
    if (!ahead_) now_ = std::max(now_, Elapsed());
  }
  TimeOfDay LocalTime() const override { return RealClock().LocalTime(); }
  std::chrono::steady_clock::time_point SteadyTime(Nanoseconds t) const override {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(t));
  }

  void RunAhead(bool ahead) {
    if (ahead_ && !ahead) start_ms_ = ShownMs() - static_cast<double>(now_.count()) / 1e6;
    ahead_ = ahead;
  }

 private:
  // Running ahead, the browser's turn at most every kYieldEveryMs (every row
  // of a drawing waits for a retrace, so it comes often enough).
  void YieldNowAndThen() {
    if (PageNow() - yielded_ms_ < kYieldEveryMs) return;
    emscripten_sleep(0);
    yielded_ms_ = PageNow();
  }

  static constexpr double kYieldEveryMs = 50;
  Nanoseconds Elapsed() const {
    return Nanoseconds{static_cast<std::int64_t>((ShownMs() - start_ms_) * 1e6)};
  }
  double start_ms_;
  Nanoseconds now_{0};
  bool ahead_ = false;
  double yielded_ms_ = 0;
};

// How often a waiting program looks for keys from the page.
constexpr Nanoseconds kInputPoll{4'000'000};

// The size page.js asks the picture to be drawn at (--hires); 0 x 0 until then.
PixelSize wanted_picture_size{0, 0};

// On the way to a later scene: the visitor's keys and Pause wait until it
// is reached (a key would end a drawing that the later scenes' colours
// depend on); Break still ends the program.
bool running_ahead = false;

// The painter's options: the picture drawn anew at the canvas's size with
// --hires, no larger than `largest_indexed` (when page.js draws from
// indices; else 0).
PainterOptions PagePainting(const LiveOptions& live, int largest_indexed) {
  PainterOptions painting{
      .picture = live.hires ? PictureSource::kRedrawnFilling : PictureSource::kAdapter,
      .execution = HiresPicture::Execution::kSynchronous,
      .order = ChannelOrder::kAbgr};
  if (largest_indexed > 0) painting.largest_redrawn = {largest_indexed, largest_indexed};
  return painting;
}

// Shows every frame on the page's canvas, as the painter paints it in RGBA
// bytes: the picture through the colour registers, or the text screen; or,
// where page.js draws from indices, the picture as its indices and the
// registers.
// Tells the page each scene's number and where the program stands, for the
// saved pictures' names and for what a tap does. With --hires the picture is
// drawn anew at the canvas's resolution, band by band as the program draws
// its rows, each band computed before the frame that asks for it is shown.
// On the way to a later scene nothing is shown but how far it has come.
class PageFrontend final : public Frontend {
 public:
  PageFrontend(const BitmapFont& text_font, const LiveOptions& live, PageClock& clock)
      : largest_indexed_(live.hires ? PageLargestIndexedPicture() : 0),
        painter_(text_font, PagePainting(live, largest_indexed_)),
        rgba_(kTextPicturePixels),
        clock_(clock),
        script_(live.scene, ScenePhase::kDrawing, SceneScript::Notice::kLeaveIt),
        scene_asked_(live.scene) {
    if (live.hires) tracker_.emplace(live.scene_probe);
  }

  // Every platform call: the scenes, the stage, the rows' scenes (--hires),
  // and on the way to a later scene (--scene) its keys: every scene before
  // it is drawn in full on a clock that runs ahead, nothing shown.
  void Observe(const PlatformEvent& event, Keyboard& keyboard) {
    script_.Observe(event, keyboard);
    if (tracker_) tracker_->Observe(event);
    const SceneTracker& where = script_.tracker();
    const bool skipping = where.scene() >= 1 && !script_.reached();
    if (skipping != skipping_) {
      skipping_ = running_ahead = skipping;
      clock_.RunAhead(skipping);
    }
    if (where.scene_began()) {
      if (skipping) {
        PageGoingTo(where.scene(), scene_asked_);
      } else {
        PageSceneStarted(where.scene());
      }
    }
  }

  // The picture at its own pixels (the canvas's style places it 4:3): the
  // text screen, the 320 x 200 picture, or with --hires, once page.js has
  // given the canvas's size, the picture drawn anew at it.
  void Present(const AdapterSnapshot& snapshot) override {
    if (skipping_) return;
    if (tracker_ && wanted_picture_size.width > 0) {
      painter_.Follow(snapshot, tracker_->rows(), wanted_picture_size);
    }
    const bool picture = snapshot.mode == VideoMode::kGraphics320x200;
    if (largest_indexed_ > 0 && picture) {
      ShowIndexed(snapshot);
      return;
    }
    // Through the registers into RGBA bytes here, a picture too large for
    // every frame (#hires on a large screen at a high device pixel ratio,
    // ten million pixels and more, where page.js has no WebGL2) would take
    // the page's one thread from the program, whose rows would then come
    // late: after a frame that took more than kQuickShowMs to show, the next
    // picture waits kShowShare times as long, and the frames between are
    // left out.
    const double now = PageNow();
    if (picture && now < next_show_ms_) return;
    const PixelSize size = painter_.UnscaledSize(snapshot.mode);
    rgba_.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
    painter_.PaintUnscaled(snapshot, snapshot.frame_number, rgba_);
    PageShow(reinterpret_cast<const std::uint8_t*>(rgba_.data()), size.width, size.height,
             static_cast<double>(snapshot.frame_number), picture ? 0 : 1);
    const double took = PageNow() - now;
    next_show_ms_ = picture && took > kQuickShowMs ? now + kShowShare * took : 0;
  }
  void Poll(Keyboard& keyboard, Nanoseconds now) override {
    last_poll_ = now;
    const auto stage = static_cast<int>(script_.tracker().stage());
    const bool paused = keyboard.Paused() && !page_hidden;
    if (!skipping_ && (stage != stage_told_ || paused != paused_told_)) {
      stage_told_ = stage;
      paused_told_ = paused;
      PageStageChanged(stage, paused ? 1 : 0);
    }
  }
  std::optional<Nanoseconds> NextInputTime() const override { return last_poll_ + kInputPoll; }
  void SeedChosen(std::uint32_t seed) override { PageSeedChosen(seed); }

 private:
  // The picture to page.js as indices: the one drawn anew, or until it has
  // a size the adapter's 320 x 200; all its rows count as changed when the
  // image is another than the last frame's.
  void ShowIndexed(const AdapterSnapshot& snapshot) {
    HiresPicture* redrawn = painter_.redrawn();
    std::span<const std::uint8_t> indices = snapshot.framebuffer;
    PixelSize size = kGraphicsPictureSize;
    field_engine::RowRange changed{0, size.height};
    if (redrawn != nullptr && redrawn->size().width > 0) {
      indices = redrawn->pixels();
      size = redrawn->size();
      changed = redrawn->TakeChangedRows();
    }
    if (indices.data() != shown_indices_ || size != shown_size_) changed = {0, size.height};
    shown_indices_ = indices.data();
    shown_size_ = size;
    registers_ = ArgbPaletteFromDac(snapshot.dac);
    for (std::uint32_t& colour : registers_) colour = SwapRedAndBlue(colour);
    PageShowIndexed(indices.data(), size.width, size.height, changed.first, changed.end,
                    registers_.data(), static_cast<double>(snapshot.frame_number));
  }

  // With #hires, the largest picture page.js draws from its indices; 0
  // without, or when it has no WebGL2.
  const int largest_indexed_;
  ScreenPainter painter_;
  std::vector<std::uint32_t> rgba_;  // the canvas's bytes
  ArgbPalette registers_{};          // as RGBA bytes
  const std::uint8_t* shown_indices_ = nullptr;
  PixelSize shown_size_;
  std::optional<DrawingTracker> tracker_;
  static constexpr double kQuickShowMs = 4;
  static constexpr double kShowShare = 4;
  double next_show_ms_ = 0;  // PageNow before which no picture frame is shown
  PageClock& clock_;
  Nanoseconds last_poll_{0};
  // Where the program stands, and the keys to the scene asked for.
  SceneScript script_;
  int scene_asked_;
  bool skipping_ = false;
  int stage_told_ = -1;
  bool paused_told_ = false;
};

// The running program's keyboard, for the page's key events; none between runs.
Keyboard* running_keyboard = nullptr;
bool restart_requested = false;

// Where page.js writes a key event's `code` and `key` before zeltran_key_down.
// Longer names than these hold are no keys the table knows.
constexpr std::size_t kKeyNameSize = 32;
char key_names[2][kKeyNameSize];

std::string_view KeyName(int which) {
  const char* name = key_names[which];
  return {name, strnlen(name, kKeyNameSize)};
}

// What page.js does after zeltran_key_down.
enum PageKeyResult {
  kNotOurs = 0,  // nothing: the browser may act on the key
  kTaken = 1,    // the program took it (or it is a held action key)
  kFullscreen = 2,
  kSave = 3,
};

}  // namespace

int RunPage(const LiveOptions& live) {
  // The page keeps its two fonts where page.js put them (--graphics-font
  // names another file of the page's, which there is none of).
  std::optional<BitmapFont> text_font;
  std::optional<BitmapFont> graphics_font;
  try {
    text_font.emplace(BitmapFont::Load(std::filesystem::path("/fonts/default8x16.psf")));
    graphics_font.emplace(BitmapFont::Load(live.fonts.graphics.empty()
                                               ? std::filesystem::path("/fonts/cp865-8x8.psf")
                                               : live.fonts.graphics));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
    return kExitError;
  }
  for (;;) {
    PageClock clock;
    Keyboard keyboard;
    PageFrontend frontend(*text_font, live, clock);
    std::optional<AutoAdvance> advance;
    if (live.advance) advance.emplace(*live.advance);
    AdvancingFrontend advancing(frontend, advance ? &*advance : nullptr);
    Machine machine(clock, keyboard, advancing, MachineOptionsOf(live, &*graphics_font));
    machine.SetTrace([&](const PlatformEvent& event) {
      advancing.Observe(event);
      frontend.Observe(event, keyboard);
    });
    keyboard.SetHeld(page_hidden);
    running_keyboard = &keyboard;
    const ProgramExit exit = RunProgram(machine, live.program);
    running_keyboard = nullptr;
    running_ahead = false;
    restart_requested = false;
    PageEnded(exit.exit_code, exit.message.c_str());
    while (!restart_requested) {
      if (page_hidden) PageWaitUntilShown();
      emscripten_sleep(20);
    }
    PageRestarting();
  }
}

}  // namespace zeltran

extern "C" {

// The canvas's size in device pixels (--hires), from page.js as it changes.
EMSCRIPTEN_KEEPALIVE void zeltran_set_picture_size(int width, int height) {
  if (width > 0 && height > 0) zeltran::wanted_picture_size = {width, height};
}

// The tab hidden (0) or shown (1), from page.js's visibilitychange.
EMSCRIPTEN_KEEPALIVE void zeltran_set_visible(int visible) {
  using namespace zeltran;
  const bool hidden = visible == 0;
  if (hidden == page_hidden) return;
  if (hidden) {
    hidden_since_ms = PageNow();
  } else {
    hidden_before_ms += PageNow() - hidden_since_ms;
  }
  page_hidden = hidden;
  if (running_keyboard != nullptr) running_keyboard->SetHeld(hidden);
}

EMSCRIPTEN_KEEPALIVE char* zeltran_key_names() { return &zeltran::key_names[0][0]; }

// A keydown event: its `code` and `key` in zeltran_key_names(), the character
// the key types without Shift in the user's layout and the one it types now
// (0 for none, U+FFFD for a dead key), the modifiers (dom_keys.h) and whether
// it is the key's typematic repeat. Between runs, any key that reaches the
// program starts it again.
EMSCRIPTEN_KEEPALIVE int zeltran_key_down(int symbol, int text, unsigned modifiers, int repeat) {
  using namespace zeltran;
  KeyPress press;
  press.key = KeyIdFromDomEvent(KeyName(0), KeyName(1));
  press.symbol = static_cast<char32_t>(symbol);
  press.modifiers = KeyModifiersFromPage(modifiers);
  const MappedKey mapped = MapKeyDown(press);
  std::optional<Keystroke> keystroke;
  if (mapped.action == KeyAction::kKeystroke) {
    keystroke = mapped.keystroke;
  } else if (mapped.action == KeyAction::kText && text != 0) {
    keystroke = MapCharacter(static_cast<char32_t>(text));
  }
  if (running_ahead && (keystroke || mapped.action == KeyAction::kPause)) return kTaken;
  if (keystroke) {
    if (running_keyboard == nullptr) {
      restart_requested = true;
    } else {
      running_keyboard->Press(*keystroke);
    }
    return kTaken;
  }
  if (!IsAction(mapped.action)) return kNotOurs;
  if (repeat != 0) return kTaken;  // an action happens once per press
  switch (mapped.action) {
    case KeyAction::kToggleFullscreen:
      return kFullscreen;
    case KeyAction::kScreenshot:
      return kSave;
    case KeyAction::kPause:
      if (running_keyboard != nullptr) running_keyboard->PressPause();
      return kTaken;
    default:
      if (running_keyboard != nullptr) running_keyboard->PressBreak();
      return kTaken;
  }
}
}

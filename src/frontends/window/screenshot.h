// F12's still pictures: the graphics screen as an indexed PNG (with --hires,
// the picture at the size it is shown), named after the seed and the scene, with the first free
// counter in the folder. The files are written by a worker of their own, so a slow disk never holds
// up the window.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hardware.h"
#include "presentation/geometry.h"

namespace zeltran {

// "zeltran-2A1E0C07-scene3-001.png"; counters past 999 take more digits.
std::string ScreenshotFileName(std::uint32_t seed, int scene, int counter);

// What a screenshot holds: the picture and where it comes from.
struct ScreenshotPicture {
  FramebufferArray framebuffer{};
  DacArray dac{};
  // With --hires: the colour indices as shown, row-major, instead of
  // `framebuffer`; empty otherwise.
  std::vector<std::uint8_t> hires;
  PixelSize hires_size;
  std::uint32_t seed = 0;
  int scene = 0;
};

// Writes `picture` into `folder` under the first name whose counter (from 1)
// is free, taking that name in one step, so that other writers in the same
// folder (another instance with the same seed) cannot take it too, and
// returns the path. Throws ExportError when the file cannot be written.
std::filesystem::path SaveScreenshot(const std::filesystem::path& folder,
                                     const ScreenshotPicture& picture);

// Saves screenshots in the order asked, on a thread of its own, and reports
// each on stderr ("zeltran: saved PATH", or why not) and, in a few words, to
// `noted` on that thread ("saved NAME", "no screenshot: why"), for a window
// title where a person looks. Pictures still waiting when this goes are
// written first.
class ScreenshotWriter {
 public:
  using Note = std::function<void(const std::string& note)>;
  explicit ScreenshotWriter(std::filesystem::path folder, Note noted = {});
  ~ScreenshotWriter();
  ScreenshotWriter(const ScreenshotWriter&) = delete;
  ScreenshotWriter& operator=(const ScreenshotWriter&) = delete;

  // Returns at once. A picture asked for while kMaxWaiting are still waiting
  // (a disk that stands still) is refused with a line on stderr.
  void Save(ScreenshotPicture picture);

  static constexpr std::size_t kMaxWaiting = 8;

 private:
  void Run();

  const std::filesystem::path folder_;
  const Note noted_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ScreenshotPicture> waiting_;  // guarded by mutex_
  bool stopping_ = false;                  // guarded by mutex_
  std::thread thread_;
};

}  // namespace zeltran

/*
 * Writes pictures to PNG files away from the thread that asks for them. Save puts a picture into a
 * bounded queue, and the one worker thread in Run takes them out in order, encodes each with the
 * lock released and reports how it went. The queue and the stop flag are the state both threads
 * share, under one mutex. The destructor raises the flag and joins, and the worker returns only
 * once the queue is empty as well.
 */
#include "frontends/window/screenshot.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "export/atomic_file.h"
#include "export/png_export.h"
#include "host/utf8_path.h"

namespace zeltran {

std::string ScreenshotFileName(std::uint32_t seed, int scene, int counter) {
  char name[64];
  std::snprintf(name, sizeof name, "zeltran-%08X-scene%d-%03d.png", seed, scene, counter);
  return name;
}

std::filesystem::path SaveScreenshot(const std::filesystem::path& folder,
                                     const ScreenshotPicture& picture) {
  // Counter 1 is provisional: the picture is encoded once, and the loop below then settles the
  // name.
  AtomicFile file(folder / ScreenshotFileName(picture.seed, picture.scene, 1));
  if (picture.hires.empty()) {
    WriteIndexedPng(file, picture.framebuffer, picture.dac);
  } else {
    WriteIndexedPng(file,
                    {picture.hires_size.width, picture.hires_size.height, picture.hires.data()},
                    picture.dac, LargePictureCompression());
  }
  for (int counter = 1;; ++counter) {
    // With 001 and 002 taken, two commits are turned down and the third gives 003.
    if (file.CommitIfAbsent(folder / ScreenshotFileName(picture.seed, picture.scene, counter))) {
      return file.Target();
    }
  }
}

// The worker starts inside this constructor, which is sound because thread_ is declared last: the
// mutex, the queue and the flag already exist when Run uses them.
ScreenshotWriter::ScreenshotWriter(std::filesystem::path folder, Note noted)
    : folder_(std::move(folder)), noted_(std::move(noted)), thread_([this] { Run(); }) {}

ScreenshotWriter::~ScreenshotWriter() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock, so the worker cannot miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ScreenshotWriter::Save(ScreenshotPicture picture) {
  {
    const std::lock_guard lock(mutex_);
    // The picture being written has already left the queue, so it does not count towards the
    // limit.
    if (waiting_.size() < kMaxWaiting) {
      waiting_.push_back(std::move(picture));
      wake_.notify_one();
      return;
    }
  }
  std::fputs("zeltran: no screenshot: the earlier ones are still being written\n", stderr);
  if (noted_) noted_("no screenshot: the earlier ones are still being written");
}

void ScreenshotWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    // Waking to an empty queue means stopping_ is set; with pictures left, the loop writes them
    // first.
    if (waiting_.empty()) return;
    const ScreenshotPicture picture = std::move(waiting_.front());
    waiting_.pop_front();
    // Released for the slow write, so that Save waits only for a queue operation.
    lock.unlock();
    std::string note;
    try {
      const auto path = SaveScreenshot(folder_, picture);
      std::fprintf(stderr, "zeltran: saved %s\n", Utf8FromPath(path).c_str());
      note = "saved " + Utf8FromPath(path.filename());
    } catch (const std::exception& failure) {
      // One failed picture must not end the worker: an exception leaving the thread's function
      // would terminate the program.
      std::fprintf(stderr, "zeltran: no screenshot: %s\n", failure.what());
      note = std::string("no screenshot: ") + failure.what();
    }
    if (noted_) noted_(note);
    lock.lock();
  }
}

}  // namespace zeltran

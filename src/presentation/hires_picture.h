// The graphics picture at a resolution of the window's own. It is an image of
// colour indices, shown through the adapter's colour registers like the
// 320 x 200 framebuffer, so the colours rotate and sweep exactly as there.
// Each source row owns a band of output rows (those whose samples fall in
// it), computed by the field engine from the scene that last drew that row;
// a band whose row no scene has drawn since the mode set holds index 0.
//
// The bands are computed on worker threads and applied on the thread that
// owns the picture (the window's), whenever it calls Update with the rows of
// its newest frame: the program's thread never waits for any of it. A new
// size is built in the background while the old picture stays on show; once
// every band of the new one is there, it replaces the old. A synchronous mode
// runs the same code with each band computed inside Update, for tests.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "fieldengine/field_engine.h"
#include "presentation/drawn_rows.h"
#include "presentation/geometry.h"

namespace zeltran {

class HiresPicture {
 public:
  enum class Execution : std::uint8_t {
    kBackground,   // bands on worker threads; Update never waits for them
    kSynchronous,  // each band computed inside Update
  };
  using BandFunction = void (*)(const field_engine::SceneDescription& scene, int width, int height,
                                int first_row, int row_count, std::uint8_t* indices);

  explicit HiresPicture(Execution execution,
                        BandFunction evaluate_band = &field_engine::EvaluateBand);
  ~HiresPicture();  // waits for the bands in flight
  HiresPicture(const HiresPicture&) = delete;
  HiresPicture& operator=(const HiresPicture&) = delete;

  // Called on a worker thread after each band it finishes (so that the owner
  // can wake up and call Update). Set it before the first Update.
  void SetBandDoneCallback(std::function<void()> callback) { band_done_ = std::move(callback); }

  // The size to show, within what the field engine takes (a larger size gets
  // a smaller picture of its shape, to be shown scaled). The first call
  // makes the picture (all index 0); later ones start a new one in the
  // background.
  void Resize(PixelSize size);
  // Applies the bands that are done, and starts those that `rows` (the rows
  // as they stand at the newest frame) ask for. Returns whether the shown
  // picture changed.
  bool Update(const DrawnRows& rows);

  // The picture on show, row-major, one index per pixel. Valid after Resize.
  PixelSize size() const;
  std::span<const std::uint8_t> pixels() const;
  // The output rows of the shown picture that changed since the last call,
  // as one range (first == end: none); all of them when it was replaced.
  field_engine::RowRange TakeChangedRows();
  // The size asked for last.
  PixelSize target_size() const { return target_size_; }

  // Whether the shown picture has the size asked for and holds every band
  // that the rows of the last Update ask for.
  bool Settled() const;
  // Waits until no band is in flight; the next Update applies them.
  void WaitForBands();
  // Updates until Settled, waiting for the workers in between.
  void Settle(const DrawnRows& rows);

 private:
  struct Layer;
  struct Job;
  struct Workers;

  void LaunchMissing(const std::shared_ptr<Layer>& layer, const DrawnRows& rows);
  void Launch(const std::shared_ptr<Layer>& layer, int source_row, std::uint32_t serial,
              const field_engine::SceneDescription& scene);
  void Run(Job* job, std::uint8_t* target);
  void ApplyDone();
  bool LayerComplete(const Layer& layer) const;
  void MarkChanged(field_engine::RowRange rows);

  const Execution execution_;
  const BandFunction evaluate_band_;
  std::function<void()> band_done_;
  std::unique_ptr<Workers> workers_;  // kBackground only

  // The owner's thread only.
  std::shared_ptr<Layer> shown_;
  std::shared_ptr<Layer> next_;  // being built at a new size
  PixelSize target_size_;
  std::array<std::uint32_t, kScreenHeight> wanted_{};
  field_engine::RowRange changed_{};
  bool shown_changed_ = false;  // since the start of the last Update
  std::vector<std::unique_ptr<Job>> jobs_;
  std::vector<Job*> free_jobs_;
  std::vector<Job*> applying_;

  // Shared with the workers.
  std::mutex mutex_;
  std::condition_variable all_done_;
  std::vector<Job*> done_;  // guarded by mutex_
  int in_flight_ = 0;       // guarded by mutex_
};

}  // namespace zeltran

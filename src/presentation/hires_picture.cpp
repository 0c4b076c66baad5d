#include "presentation/hires_picture.h"

#ifndef ZELTRAN_WITHOUT_THREADS
#include <tbb/info.h>
#include <tbb/task_arena.h>
#endif

#include <algorithm>
#include <cstring>

#include "presentation/geometry.h"

namespace zeltran {
namespace {

constexpr std::uint32_t kNothingAsked = 0xFFFFFFFFu;

int ClampSide(int side) {
  return std::clamp(side, field_engine::kMinOutputSize, field_engine::kMaxOutputSize);
}

}  // namespace

struct HiresPicture::Layer {
  explicit Layer(PixelSize picture_size)
      : size(picture_size),
        pixels(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height)) {
    for (int row = 0; row < kScreenHeight; ++row) {
      bands[static_cast<std::size_t>(row)] =
          field_engine::OutputRowsOfSourceRow(row, size.width, size.height);
    }
    asked.fill(kNothingAsked);
  }
  std::uint8_t* BandPixels(int row) {
    return pixels.data() + static_cast<std::size_t>(bands[static_cast<std::size_t>(row)].first) *
                               static_cast<std::size_t>(size.width);
  }
  std::size_t BandBytes(int row) const {
    const field_engine::RowRange band = bands[static_cast<std::size_t>(row)];
    return static_cast<std::size_t>(band.end - band.first) * static_cast<std::size_t>(size.width);
  }

  PixelSize size;
  std::vector<std::uint8_t> pixels;
  std::array<field_engine::RowRange, kScreenHeight> bands{};
  // The scene each band holds (0: index 0), and the newest asked for.
  std::array<std::uint32_t, kScreenHeight> holds{};
  std::array<std::uint32_t, kScreenHeight> asked{};
  int in_flight = 0;  // bands started and not yet applied
};

// One band to compute. A band of the picture on show goes into a buffer of
// its own, copied in when done, so the shown picture never holds a band half
// written; a band of a picture being built goes straight into it (one at a
// time per row).
struct HiresPicture::Job {
  std::shared_ptr<Layer> layer;
  int source_row = 0;
  std::uint32_t serial = 0;
  field_engine::SceneDescription scene;
  bool direct = false;
  std::vector<std::uint8_t> buffer;
};

#ifndef ZELTRAN_WITHOUT_THREADS
struct HiresPicture::Workers {
  // One core is left to the program's and the window's threads.
  Workers()
      : arena(std::max(2, tbb::info::default_concurrency()) - 1,
              /*reserved_for_masters=*/0) {}
  tbb::task_arena arena;
};
constexpr HiresPicture::Execution Available(HiresPicture::Execution execution) { return execution; }
#else
// A build without threads (the page) computes every band inside Update.
struct HiresPicture::Workers {};
constexpr HiresPicture::Execution Available(HiresPicture::Execution) {
  return HiresPicture::Execution::kSynchronous;
}
#endif

HiresPicture::HiresPicture(Execution execution, BandFunction evaluate_band)
    : execution_(Available(execution)), evaluate_band_(evaluate_band) {
  if (execution_ == Execution::kBackground) workers_ = std::make_unique<Workers>();
  changed_ = {0, 0};
}

HiresPicture::~HiresPicture() { WaitForBands(); }

void HiresPicture::Resize(PixelSize size) {
  // Beyond what the field engine takes, a smaller picture of the same shape,
  // shown scaled: never a square stretched into a wide area.
  const PixelRect fitted = FitWithin({0, 0, size.width, size.height},
                                     {field_engine::kMaxOutputSize, field_engine::kMaxOutputSize});
  size = {ClampSide(fitted.width), ClampSide(fitted.height)};
  target_size_ = size;
  if (!shown_) {
    shown_ = std::make_shared<Layer>(size);
    MarkChanged({0, size.height});
    return;
  }
  if (size == shown_->size) {
    next_.reset();  // bands in flight for it keep it alive until they are applied
    return;
  }
  if (next_ && next_->size == size) return;
  next_ = std::make_shared<Layer>(size);
}

bool HiresPicture::Update(const DrawnRows& rows) {
  if (!shown_) return false;
  wanted_ = rows.scene_serial;
  shown_changed_ = false;
  ApplyDone();
  LaunchMissing(shown_, rows);
  if (next_) LaunchMissing(next_, rows);
  ApplyDone();
  if (next_ && LayerComplete(*next_)) {
    shown_ = std::move(next_);
    next_.reset();
    MarkChanged({0, shown_->size.height});
  }
  return shown_changed_;
}

void HiresPicture::LaunchMissing(const std::shared_ptr<Layer>& layer, const DrawnRows& rows) {
  const bool shown = layer == shown_;
  for (int row = 0; row < kScreenHeight; ++row) {
    const auto at = static_cast<std::size_t>(row);
    const std::uint32_t want = rows.scene_serial[at];
    if (layer->asked[at] != kNothingAsked) {
      // A band being built is written in place: the next one waits for it.
      if (!shown || layer->asked[at] == want) continue;
    } else if (layer->holds[at] == want) {
      continue;
    }
    if (layer->BandBytes(row) == 0) {
      // Cropped away at this size: nothing to compute.
      layer->holds[at] = want;
      continue;
    }
    if (want == 0) {
      std::memset(layer->BandPixels(row), 0, layer->BandBytes(row));
      layer->holds[at] = 0;
      layer->asked[at] = kNothingAsked;
      if (shown) MarkChanged(layer->bands[at]);
      continue;
    }
    Launch(layer, row, want, rows.scene[at]);
  }
}

void HiresPicture::Launch(const std::shared_ptr<Layer>& layer, int source_row, std::uint32_t serial,
                          const field_engine::SceneDescription& scene) {
  const auto at = static_cast<std::size_t>(source_row);
  layer->asked[at] = serial;
  ++layer->in_flight;
  if (free_jobs_.empty()) {
    jobs_.push_back(std::make_unique<Job>());
    free_jobs_.push_back(jobs_.back().get());
  }
  Job* job = free_jobs_.back();
  free_jobs_.pop_back();
  job->layer = layer;
  job->source_row = source_row;
  job->serial = serial;
  job->scene = scene;
  job->direct = layer != shown_;
  std::uint8_t* target = layer->BandPixels(source_row);
  if (!job->direct) {
    job->buffer.resize(layer->BandBytes(source_row));
    target = job->buffer.data();
  }
  {
    const std::lock_guard lock(mutex_);
    ++in_flight_;
  }
#ifndef ZELTRAN_WITHOUT_THREADS
  if (execution_ == Execution::kBackground) {
    workers_->arena.enqueue([this, job, target] { Run(job, target); });
    return;
  }
#endif
  Run(job, target);
}

// On a worker (or, synchronously, the owner's thread).
void HiresPicture::Run(Job* job, std::uint8_t* target) {
  const Layer& layer = *job->layer;
  const field_engine::RowRange band = layer.bands[static_cast<std::size_t>(job->source_row)];
  if (band.end > band.first) {
    evaluate_band_(job->scene, layer.size.width, layer.size.height, band.first,
                   band.end - band.first, target);
  }
  {
    const std::lock_guard lock(mutex_);
    done_.push_back(job);
  }
  if (band_done_) band_done_();
  const std::lock_guard lock(mutex_);
  --in_flight_;
  // Notified under the lock: a waiting destructor cannot run before this returns.
  all_done_.notify_all();
}

void HiresPicture::ApplyDone() {
  {
    const std::lock_guard lock(mutex_);
    applying_.swap(done_);
  }
  for (Job* job : applying_) {
    Layer& layer = *job->layer;
    const auto at = static_cast<std::size_t>(job->source_row);
    --layer.in_flight;
    if (job->direct) {
      layer.holds[at] = job->serial;
      layer.asked[at] = kNothingAsked;
    } else if (layer.asked[at] == job->serial) {
      std::memcpy(layer.BandPixels(job->source_row), job->buffer.data(), job->buffer.size());
      layer.holds[at] = job->serial;
      layer.asked[at] = kNothingAsked;
      if (job->layer == shown_) MarkChanged(layer.bands[at]);
    }
    job->layer.reset();
    free_jobs_.push_back(job);
  }
  applying_.clear();
}

bool HiresPicture::LayerComplete(const Layer& layer) const {
  return layer.in_flight == 0 && layer.holds == wanted_;
}

bool HiresPicture::Settled() const {
  return shown_ && !next_ && shown_->size == target_size_ && LayerComplete(*shown_);
}

void HiresPicture::WaitForBands() {
  std::unique_lock lock(mutex_);
  all_done_.wait(lock, [this] { return in_flight_ == 0; });
}

void HiresPicture::Settle(const DrawnRows& rows) {
  Update(rows);
  while (!Settled()) {
    WaitForBands();
    Update(rows);
  }
}

PixelSize HiresPicture::size() const { return shown_ ? shown_->size : PixelSize{}; }

std::span<const std::uint8_t> HiresPicture::pixels() const {
  if (!shown_) return {};
  return shown_->pixels;
}

field_engine::RowRange HiresPicture::TakeChangedRows() {
  const field_engine::RowRange rows = changed_;
  changed_ = {0, 0};
  return rows;
}

void HiresPicture::MarkChanged(field_engine::RowRange rows) {
  if (rows.first >= rows.end) return;
  shown_changed_ = true;
  if (changed_.first >= changed_.end) {
    changed_ = rows;
  } else {
    changed_ = {std::min(changed_.first, rows.first), std::max(changed_.end, rows.end)};
  }
}

}  // namespace zeltran

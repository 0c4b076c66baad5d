// The keyboard service: the BIOS's key queue, the Pause hold and the
// Ctrl-Break request. Front ends feed it from any thread; the program's thread
// reads it through the machine. One mutex guards everything, and a condition
// variable wakes the program when something arrives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zeltran {

// A keystroke as the BIOS queues it: character code and scan code. Keys without
// a character have character 0.
struct Keystroke {
  std::uint8_t character = 0;
  std::uint8_t scan_code = 0;
  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// A request to end the program from outside it (window closed, display lost,
// a fatal front-end error). The program's thread acts on it at its next call
// into the platform.
struct StopRequest {
  int exit_code = 0;
  std::string message;  // printed on stderr when not empty
};

class Keyboard {
 public:
  // The BIOS buffer has 16 slots and holds 15 keystrokes: one slot stays free
  // so that head == tail means empty.
  static constexpr int kQueueCapacity = 15;

  Keyboard() = default;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // A key press. While paused it only ends the pause and is discarded; when
  // the queue is full it is dropped.
  void Press(Keystroke keystroke);
  // The Pause key: the program holds still until the next key press.
  void PressPause();
  // Ctrl-Break: sets the break request and queues the zero keystroke. It also
  // ends a pause, so that a held program can always be broken.
  void PressBreak();
  // Ends the program from outside (see StopRequest). The first request wins.
  void RequestStop(StopRequest request);
  // A hold from outside, for a picture nobody can see (a covered wallpaper):
  // the program holds still as under Pause, but keys queue as usual and none
  // ends it; only SetHeld(false) does. Stop requests still end the program.
  void SetHeld(bool held);

  // Program side.
  bool HasKeystroke() const;
  std::optional<Keystroke> PopKeystroke();
  void ClearQueue();
  // Whether the program holds still: the Pause key, or a hold from outside.
  bool Paused() const;
  bool BreakRequested() const;
  void ClearBreakRequest();
  std::optional<StopRequest> PendingStop() const;
  int QueuedCount() const;

  // Every change (a key, pause, break, stop) bumps the version. A waiter reads
  // the version, checks what it needs, and then blocks in WaitForChange until
  // the version moves on or the deadline passes.
  std::uint64_t Version() const;
  void WaitForChange(std::uint64_t seen_version,
                     std::chrono::steady_clock::time_point deadline) const;
  // Whether a thread sleeps in WaitForChange having seen every change so far,
  // so that only the next change can move it. Tests use it to act on a program
  // that is known to wait; only the program's thread waits.
  bool WaiterIsUpToDate() const;

 private:
  void ChangedLocked();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t version_ = 0;
  mutable std::optional<std::uint64_t> waiter_saw_;  // while a thread sleeps: the version it saw
  Keystroke queue_[kQueueCapacity + 1]{};
  int head_ = 0;
  int tail_ = 0;
  bool paused_ = false;
  bool held_ = false;
  // Mirrors of paused_ || held_ and stop_ that the program's thread reads at every call
  // without taking the lock.
  std::atomic<bool> paused_flag_{false};
  std::atomic<bool> stop_flag_{false};
  bool break_requested_ = false;
  std::optional<StopRequest> stop_;
};

}  // namespace zeltran

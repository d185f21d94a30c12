#pragma once

// Live mode's worker: evaluates the frames on a thread of its own, so that the window stays
// responsive, and keeps the rolling analysis. At most one frame is in work and one waits; a
// newer frame replaces the waiting one, which counts as dropped, so a camera faster than the
// evaluation never builds up a queue.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/live_series.h"

namespace orvo {

// What the window shows of live mode: a copy, taken whenever it asks.
struct TLiveState {
  int Evaluated = 0;  // frames that entered the rolling set
  int Dropped = 0;    // frames replaced while waiting for a busy worker
  int Skipped = 0;    // frames that could not be used, and other files skipped
  int Capacity = kDefaultLiveFrames;
  bool Busy = false;               // a frame is in work
  std::string LastFrame;           // the file of the last frame taken into work
  std::string Note;                // the last reason a file was skipped
  std::vector<std::string> Files;  // the rolling set, oldest first
  TSHResult Result;
  std::vector<TLiveHistoryPoint> History;
};

class TLiveWorker {
 public:
  // `changed` is called on the worker's thread after every frame; it must only hand the news
  // to the window's own thread.
  TLiveWorker(TLiveSetup setup, int capacity, std::function<void()> changed);
  // Gives up the waiting frame, lets the one in work finish and ends the thread.
  ~TLiveWorker();
  TLiveWorker(const TLiveWorker&) = delete;
  TLiveWorker& operator=(const TLiveWorker&) = delete;

  // A complete frame file found at `time_s` seconds since the start.
  void Offer(const std::string& file, double time_s);
  // A file skipped before it reached the worker (not an image); counted with its note.
  void Skip(const std::string& note);
  void SetCapacity(int capacity);
  TLiveState State() const;
  // Returns once no frame is in work or waiting (tests and the benchmark).
  void WaitIdle() const;

 private:
  struct TOffer {
    std::string File;
    double TimeS = 0;
  };

  void Run();
  void Work(const TOffer& offer, TSpotField& field);
  void Changed();

  const TLiveSetup setup_;
  const std::function<void()> changed_;
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  std::optional<TOffer> waiting_;
  std::optional<int> new_capacity_;
  bool quit_ = false;
  TLiveSeries series_;  // the worker thread's, except under the mutex
  TLiveState state_;
  std::thread thread_;  // last: starts when everything above exists
};

}  // namespace orvo

/*
 * Evaluates camera frames on one background thread and publishes the outcome as a state that
 * callers copy. Offer and SetCapacity leave a request under the mutex and wake Run, which takes it
 * out, computes with the mutex released and locks again to publish. Once the thread runs, only it
 * touches the series, so the computation needs no lock; the requests and the state are shared and
 * do.
 */
#include "app/live_worker.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

namespace orvo {

namespace {

std::string FileName(const std::string& file) {
  return std::filesystem::path(file).filename().string();
}

}  // namespace

TLiveWorker::TLiveWorker(TLiveSetup setup, int capacity, std::function<void()> changed)
    : setup_(std::move(setup)), changed_(std::move(changed)) {
  series_.Capacity = std::clamp(capacity, kMinLiveFrames, kMaxLiveFrames);
  state_.Capacity = series_.Capacity;
  thread_ = std::thread([this] { Run(); });
}

TLiveWorker::~TLiveWorker() {
  {
    // Set under the mutex, so that Run cannot miss the flag between testing its condition and
    // going to sleep.
    std::lock_guard lock(mutex_);
    quit_ = true;
    waiting_.reset();
  }
  wake_.notify_all();
  thread_.join();
}

void TLiveWorker::Offer(const std::string& file, double time_s) {
  {
    std::lock_guard lock(mutex_);
    // If A, B and C arrive in turn while another frame is in work, A and B count as dropped and C
    // is evaluated.
    if (waiting_) ++state_.Dropped;
    waiting_ = TOffer{file, time_s};
  }
  wake_.notify_all();
}

void TLiveWorker::Skip(const std::string& note) {
  {
    std::lock_guard lock(mutex_);
    ++state_.Skipped;
    state_.Note = note;
  }
  Changed();
}

void TLiveWorker::SetCapacity(int capacity) {
  {
    std::lock_guard lock(mutex_);
    new_capacity_ = std::clamp(capacity, kMinLiveFrames, kMaxLiveFrames);
  }
  wake_.notify_all();
}

TLiveState TLiveWorker::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void TLiveWorker::WaitIdle() const {
  std::unique_lock lock(mutex_);
  // Waits on the same condition variable as Run, which is why the wake-ups use notify_all.
  wake_.wait(lock, [this] { return quit_ || (!waiting_ && !new_capacity_ && !state_.Busy); });
}

void TLiveWorker::Changed() {
  if (changed_) changed_();
}

void TLiveWorker::Run() {
  // One field for all frames: its full-size planes are made once, not for every frame.
  TSpotField field;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || waiting_ || new_capacity_; });
    if (quit_) break;
    // Both requests are taken and Busy is set under one lock, so WaitIdle never sees a gap that
    // looks idle.
    std::optional<int> capacity = std::exchange(new_capacity_, std::nullopt);
    std::optional<TOffer> offer = std::exchange(waiting_, std::nullopt);
    state_.Busy = true;
    if (offer) state_.LastFrame = offer->File;
    lock.unlock();
    // The new capacity goes first, so a frame taken together with it enters the resized set.
    if (capacity) SetLiveCapacity(series_, setup_, *capacity);
    if (offer) {
      Work(*offer, field);
    } else {
      std::lock_guard state_lock(mutex_);
      state_.Capacity = series_.Capacity;
      state_.Files = LiveFiles(series_);
      state_.Result = series_.Result;
    }
    lock.lock();
    state_.Busy = false;
    // The callback runs unlocked because it may call State, which takes this same non-recursive
    // mutex.
    lock.unlock();
    wake_.notify_all();
    Changed();
    lock.lock();
  }
}

void TLiveWorker::Work(const TOffer& offer, TSpotField& field) {
  std::string note;
  try {
    TLiveFrame frame;
    frame.File = offer.File;
    frame.TimeS = offer.TimeS;
    frame.Eval = EvaluateLiveFrame(setup_, offer.File, field);
    if (frame.Eval.Valid) {
      AddLiveFrame(series_, setup_, std::move(frame));
    } else {
      note = frame.Eval.ErrorText;
    }
  } catch (const std::exception& e) {
    // Out of memory for a huge file, say: that frame is lost, live mode goes on.
    note = e.what();
  }
  // The loader's messages may name the file already.
  const std::string name = FileName(offer.File);
  if (!note.empty() && !note.starts_with(name + ": ")) note = name + ": " + note;
  std::lock_guard lock(mutex_);
  if (note.empty()) {
    ++state_.Evaluated;
  } else {
    ++state_.Skipped;
    state_.Note = note + " - skipped";
  }
  state_.Capacity = series_.Capacity;
  state_.Files = LiveFiles(series_);
  state_.Result = series_.Result;
  state_.History = series_.History;
}

}  // namespace orvo

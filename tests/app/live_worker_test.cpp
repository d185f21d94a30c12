// The live worker: frames evaluated on its own thread, at most one waiting, a newer frame
// replacing the waiting one while the worker is busy.

#include "app/live_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/live_frames.h"

namespace orvo {
namespace {

class LiveWorkerTest : public test::SessionTest {
 protected:
  void SetUp() override {
    test::OpenLiveSetup(session_, host_, CopySimulatedSet("set"), setup_);
    for (int k = 1; k <= 3; ++k) {
      frames_.push_back(Path("frame_" + std::to_string(k) + ".png"));
      test::WriteLiveFrame(frames_.back(), k, 20);
    }
  }

  test::FakeHost host_;
  AnalysisSession session_{host_};
  TLiveSetup setup_;
  std::vector<std::string> frames_;
};

// While the worker is still busy with the first frame (here: held in its report), two more
// arrive: the second waits and is replaced by the third, which counts as dropped.
TEST_F(LiveWorkerTest, NewerFrameReplacesTheWaitingOneWhileBusy) {
  std::mutex mutex;
  std::condition_variable cv;
  bool reporting = false;
  bool release = false;
  TLiveWorker worker(setup_, 5, [&] {
    std::unique_lock lock(mutex);
    reporting = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  worker.Offer(frames_[0], 0.5);
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return reporting; });
  }
  worker.Offer(frames_[1], 1.0);
  worker.Offer(frames_[2], 1.5);
  EXPECT_EQ(worker.State().Dropped, 1);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  worker.WaitIdle();
  const TLiveState state = worker.State();
  EXPECT_EQ(state.Evaluated, 2);
  EXPECT_EQ(state.Dropped, 1);
  EXPECT_EQ(state.Skipped, 0);
  EXPECT_EQ(state.Files, (std::vector<std::string>{frames_[0], frames_[2]}));
  ASSERT_TRUE(state.Result.Valid) << state.Result.ErrorText;
  EXPECT_EQ(state.Result.ImagesUsed, 2);
  ASSERT_EQ(state.History.size(), 2u);
  EXPECT_DOUBLE_EQ(state.History[1].TimeS, 1.5);
  test::ExpectMode(state.Result, 4, 20);
}

// A file that fails to load is skipped with a note and live mode goes on; a smaller rolling set
// keeps the newest frames.
TEST_F(LiveWorkerTest, SkipsFilesThatFailAndFollowsTheCapacity) {
  std::ofstream(Path("broken.png"), std::ios::binary) << "half a PNG";
  TLiveWorker worker(setup_, 5, nullptr);
  worker.Offer(frames_[0], 0.5);
  worker.WaitIdle();
  worker.Offer(Path("broken.png"), 1.0);
  worker.WaitIdle();
  worker.Skip("notes.txt: not an image file - skipped");
  worker.Offer(frames_[1], 1.5);
  worker.WaitIdle();
  TLiveState state = worker.State();
  EXPECT_EQ(state.Evaluated, 2);
  EXPECT_EQ(state.Skipped, 2);
  EXPECT_EQ(state.Note, "notes.txt: not an image file - skipped");
  EXPECT_EQ(state.Files, (std::vector<std::string>{frames_[0], frames_[1]}));

  worker.Offer(Path("broken.png"), 2.0);
  worker.WaitIdle();
  state = worker.State();
  EXPECT_TRUE(state.Note.starts_with("broken.png: ")) << state.Note;
  EXPECT_TRUE(state.Note.ends_with(" - skipped")) << state.Note;

  worker.SetCapacity(1);
  worker.WaitIdle();
  state = worker.State();
  EXPECT_EQ(state.Capacity, 1);
  EXPECT_EQ(state.Files, std::vector<std::string>{frames_[1]});
  EXPECT_EQ(state.Result.ImagesUsed, 1);
}

}  // namespace
}  // namespace orvo

// The images of a measurement evaluated on several threads: the same evaluations bit for bit
// whatever the thread count and with files read early, progress in image order on the calling
// thread, giving up, the one plane kept, and the memory check before loading.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imageio/image_stats.h"
#include "shcore/image_prepare.h"
#include "shcore/measurement_evaluation.h"
#include "shcore/set_file.h"
#include "sim/sim_set.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// One simulated set of five noisy PNG images with calibration frames, written
// once for all tests of this file.
class ThreadedEvaluation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("orvo_threads_" + std::to_string(getpid())));
    fs::remove_all(*dir_);
    TSimParams p = DefaultSimParams();
    p.Geometry.Width = 480;
    p.Geometry.Height = 440;
    p.Geometry.PupilX = 241.3;
    p.Geometry.PupilY = 218.6;
    p.Geometry.PupilR = 190;
    p.ZernikeNm = {0, 0, 0, 40, 120, -60, 0, 70};
    p.Images = 5;
    p.TiltJitterNm = 200;
    p.Calibration = true;
    p.CalFrames = 2;
    set_file_ = new std::string((*dir_ / WriteSimulatedSet(p, dir_->string()).SetFile).string());
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete set_file_;
  }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ReadSetFile(*set_file_, measurement_, error)) << error;
    ASSERT_TRUE(measurement_.Dark.Enabled);
    ASSERT_EQ(measurement_.Images.size(), 5u);
    std::string message;
    reference_ = ReferenceForMeasurement(measurement_, message);
    ASSERT_TRUE(reference_.Valid) << message;
  }

  static fs::path* dir_;
  static std::string* set_file_;
  TSHMeasurement measurement_;
  TSHReference reference_;
};

fs::path* ThreadedEvaluation::dir_ = nullptr;
std::string* ThreadedEvaluation::set_file_ = nullptr;

// Exact equality of everything an evaluation holds (EXPECT_EQ on doubles compares bits, as far
// as NaN is not involved, and no field here is NaN).
void ExpectSameEval(const TSHImageEval& a, const TSHImageEval& b) {
  EXPECT_EQ(a.Valid, b.Valid);
  EXPECT_EQ(a.ErrorText, b.ErrorText);
  const TSHImageStats& s = a.Stats;
  const TSHImageStats& t = b.Stats;
  EXPECT_EQ(std::vector<double>({double(s.Detected), double(s.ValidCount), double(s.SaturatedCount),
                                 s.ShiftX, s.ShiftY, s.MaxDeviation, s.Background, s.Noise,
                                 s.MedianFlux}),
            std::vector<double>({double(t.Detected), double(t.ValidCount), double(t.SaturatedCount),
                                 t.ShiftX, t.ShiftY, t.MaxDeviation, t.Background, t.Noise,
                                 t.MedianFlux}));
  ASSERT_EQ(a.Spots.size(), b.Spots.size());
  for (size_t k = 0; k < a.Spots.size(); ++k) {
    const TSHMeasSpot& p = a.Spots[k];
    const TSHMeasSpot& q = b.Spots[k];
    ASSERT_EQ(std::vector<double>({double(p.Valid), double(p.Found), p.X, p.Y, p.DX, p.DY, p.Flux,
                                   p.Peak, double(p.Saturated)}),
              std::vector<double>({double(q.Valid), double(q.Found), q.X, q.Y, q.DX, q.DY, q.Flux,
                                   q.Peak, double(q.Saturated)}))
        << "spot " << k;
  }
  ASSERT_EQ(a.Rim.size(), b.Rim.size());
  for (size_t k = 0; k < a.Rim.size(); ++k) {
    EXPECT_EQ(std::vector<double>(
                  {double(a.Rim[k].I), double(a.Rim[k].J), a.Rim[k].X, a.Rim[k].Y, a.Rim[k].Flux}),
              std::vector<double>(
                  {double(b.Rim[k].I), double(b.Rim[k].J), b.Rim[k].X, b.Rim[k].Y, b.Rim[k].Flux}));
  }
}

TEST_F(ThreadedEvaluation, SameEvaluationsWithOneTwoAndEightThreads) {
  TEvaluationRun run;
  run.Threads = 1;
  TSHMeasurement one = measurement_;
  ASSERT_EQ(EvaluateAllImages(one, reference_, run), 5);
  for (const TSHImageItem& item : one.Images) {
    EXPECT_GT(item.Eval.Stats.ValidCount, 100);
    // The calibration masters, built once, went into every image.
    EXPECT_NE(item.Info.find(", calibrated (dark (2 files, mean)"), std::string::npos) << item.Info;
  }
  // Two and eight threads, each image on one or two; four on one image at a time, which reads
  // the next one meanwhile; eight for two images at a time, each reading ahead.
  const uint64_t ahead = ProjectedImageBytes(480, 440) + ReadAheadBytes(480, 440);
  ASSERT_TRUE(PlanImageWork(4, 5, 480, 440, 1).ReadAhead);
  ASSERT_TRUE(PlanImageWork(8, 5, 480, 440, 2 * ahead).ReadAhead);
  ASSERT_EQ(PlanImageWork(8, 5, 480, 440, 2 * ahead).Workers, 2);
  const std::pair<int, uint64_t> runs[] = {{2, 0}, {8, 0}, {4, 1}, {8, 2 * ahead}};
  for (const auto& [threads, budget] : runs) {
    SCOPED_TRACE(std::to_string(threads) + " threads, budget " + std::to_string(budget));
    run.Threads = threads;
    run.BudgetBytes = budget;
    TSHMeasurement many = measurement_;
    ASSERT_EQ(EvaluateAllImages(many, reference_, run), 5);
    for (size_t k = 0; k < many.Images.size(); ++k) {
      EXPECT_EQ(many.Images[k].Info, one.Images[k].Info);
      EXPECT_EQ(many.Images[k].SaturationLevel, one.Images[k].SaturationLevel);
      EXPECT_TRUE(many.Images[k].Loaded);
      ExpectSameEval(many.Images[k].Eval, one.Images[k].Eval);
    }
  }
}

// Files read early, while the reference would be built, go to their own images, whether a
// worker measures them at once, reads them ahead or keeps its plane; the evaluations keep their
// bits.
TEST_F(ThreadedEvaluation, FilesReadEarlyGiveTheSameEvaluations) {
  TEvaluationRun run;
  run.Threads = 1;
  TSHMeasurement one = measurement_;
  ASSERT_EQ(EvaluateAllImages(one, reference_, run), 5);
  struct TCase {
    int Threads;
    uint64_t Budget;
    int KeepPlane;
    int Early;  // files read early
  };
  // Up to eight threads are left to the reference; a budget of one image reads ahead.
  for (const TCase& c : {TCase{15, 0, -1, 5}, TCase{15, 0, 2, 5}, TCase{12, 0, 0, 4},
                         TCase{11, 1, 4, 1}, TCase{4, 0, -1, 1}}) {
    SCOPED_TRACE(std::to_string(c.Threads) + " threads, keeping " + std::to_string(c.KeepPlane));
    run.Threads = c.Threads;
    run.BudgetBytes = c.Budget;
    run.KeepPlane = c.KeepPlane;
    TSHMeasurement many = measurement_;
    TEarlyReads early = ReadImagesEarly(many, run);
    ASSERT_EQ(early.Samples.size(), 5u);
    EXPECT_EQ(std::count_if(early.Samples.begin(), early.Samples.end(),
                            [](const auto& f) { return f.valid(); }),
              c.Early);
    run.Early = &early;
    ASSERT_EQ(EvaluateAllImages(many, reference_, run), 5);
    run.Early = nullptr;
    // Every file read early was taken.
    for (const auto& samples : early.Samples) EXPECT_FALSE(samples.valid());
    for (size_t k = 0; k < many.Images.size(); ++k) {
      EXPECT_EQ(many.Images[k].Info, one.Images[k].Info);
      ExpectSameEval(many.Images[k].Eval, one.Images[k].Eval);
      EXPECT_EQ(many.Images[k].Plane.empty(), static_cast<int>(k) != c.KeepPlane);
    }
  }
  // Nothing is read early of a set whose first image is no PNG.
  TSHMeasurement other = measurement_;
  const fs::path text = *dir_ / "first.png";
  std::ofstream(text) << "no image\n";
  other.Images[0].FileName = text.string();
  run.Threads = 15;
  EXPECT_TRUE(ReadImagesEarly(other, run).Samples.empty());
}

TEST_F(ThreadedEvaluation, ProgressInImageOrderOnTheCallingThreadAndGivingUp) {
  measurement_.Images[1].Enabled = false;
  std::vector<int> seen;
  std::vector<std::thread::id> threads;
  TEvaluationRun run;
  run.Threads = 8;
  run.Progress = [&](int image, int images) {
    EXPECT_EQ(images, 4);
    seen.push_back(image);
    threads.push_back(std::this_thread::get_id());
    return true;
  };
  EXPECT_EQ(EvaluateAllImages(measurement_, reference_, run), 4);
  EXPECT_EQ(seen, std::vector<int>({1, 2, 3, 4}));
  EXPECT_EQ(threads, std::vector<std::thread::id>(4, std::this_thread::get_id()));
  EXPECT_FALSE(measurement_.Images[1].Loaded);

  // Given up when the third enabled image (entry 3) comes: the two before keep their
  // evaluations, the images not reached keep empty ones, though workers had them in hand.
  seen.clear();
  run.Progress = [&](int image, int) {
    seen.push_back(image);
    return image < 3;
  };
  EXPECT_EQ(EvaluateAllImages(measurement_, reference_, run), 2);
  EXPECT_EQ(seen, std::vector<int>({1, 2, 3}));
  EXPECT_TRUE(measurement_.Images[0].Eval.Valid);
  EXPECT_TRUE(measurement_.Images[2].Eval.Valid);
  for (const int k : {3, 4}) {
    EXPECT_FALSE(measurement_.Images[k].Eval.Valid);
    EXPECT_TRUE(measurement_.Images[k].Eval.ErrorText.empty());
    EXPECT_TRUE(measurement_.Images[k].Eval.Spots.empty());
  }
}

TEST_F(ThreadedEvaluation, OnlyTheShownImageKeepsItsPlane) {
  // The window prepared another image before; the evaluation lets that plane go.
  ASSERT_EQ(PrepareImageItem(measurement_, 4), "");
  ASSERT_FALSE(measurement_.Images[4].Plane.empty());
  ASSERT_EQ(PrepareImageItem(measurement_, 0), "");
  EXPECT_TRUE(measurement_.Images[4].Plane.empty());  // one prepared plane at a time
  const TDoubleImage prepared_two = [&] {
    TSHMeasurement copy = measurement_;
    EXPECT_EQ(PrepareImageItem(copy, 2), "");
    return copy.Images[2].Plane;
  }();

  // Four workers, and one worker reading ahead (the shown image's file is read once more while
  // it is measured, as the field takes its first plane over).
  TEvaluationRun run;
  run.Threads = 4;
  run.KeepPlane = 2;
  for (const uint64_t budget : {uint64_t{0}, uint64_t{1}}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    run.BudgetBytes = budget;
    ASSERT_EQ(EvaluateAllImages(measurement_, reference_, run), 5);
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(measurement_.Images[k].Plane.empty(), k != 2) << k;
      EXPECT_TRUE(measurement_.Images[k].Loaded);
    }
    EXPECT_EQ(measurement_.Images[2].Plane, prepared_two);
    measurement_.Images[2].Plane = TDoubleImage();
  }
}

TEST_F(ThreadedEvaluation, ImagesThatCannotFitIntoTheMemoryAreRefusedBeforeLoading) {
  TEvaluationRun run;
  run.Threads = 8;
  // 480 x 440 pixels need 5.6 MiB, against three quarters of 4 MiB.
  run.MemoryBytes = 4 * 1024 * 1024;
  ASSERT_GT(ProjectedImageBytes(480, 440), run.MemoryBytes / 4 * 3);
  const std::string refusal =
      "image_01.png: 480 x 440 pixels need about " +
      std::to_string((ProjectedImageBytes(480, 440) + (1 << 20) - 1) >> 20) +
      " MiB to evaluate, more than the 3 MiB of memory at hand.";
  EXPECT_EQ(EvaluateAllImages(measurement_, reference_, run), 0);
  for (const TSHImageItem& item : measurement_.Images) {
    EXPECT_EQ(item.Eval.ErrorText, refusal);
    EXPECT_FALSE(item.Loaded);
  }
  // Without the reference's size the first image tells it.
  TSHReference sizeless = reference_;
  sizeless.Width = sizeless.Height = 0;
  EXPECT_EQ(EvaluateAllImages(measurement_, sizeless, run), 0);
  EXPECT_EQ(measurement_.Images[4].Eval.ErrorText, refusal);
  // A budget below one image still evaluates them, one at a time; room for two at a time
  // evaluates them two at a time: the same evaluations either way.
  TSHMeasurement all = measurement_;
  run.MemoryBytes = 0;
  EXPECT_EQ(EvaluateAllImages(all, reference_, run), 5);
  for (const uint64_t budget : {uint64_t{1}, 2 * ProjectedImageBytes(480, 440)}) {
    TSHMeasurement some = measurement_;
    run.BudgetBytes = budget;
    EXPECT_EQ(EvaluateAllImages(some, reference_, run), 5);
    for (size_t k = 0; k < all.Images.size(); ++k) {
      ExpectSameEval(some.Images[k].Eval, all.Images[k].Eval);
    }
  }
}

// Workers and their threads within the budget: as many images at once as fit and help, every
// thread given to one of them up to eight each, so that large frames use the cores one or two
// at a time, and
// reading ahead where the budget (or for a single image the memory at hand) holds the plane.
TEST(ImageWorkPlan, ImagesInWorkFitTheBudgetAndEveryThreadIsUsed) {
  const uint64_t big_ahead = ProjectedImageBytes(5472, 3648) + ReadAheadBytes(5472, 3648);
  const uint64_t small_ahead = ProjectedImageBytes(480, 440) + ReadAheadBytes(480, 440);
  struct Case {
    int threads, images, width, height;
    uint64_t budget, room;
    std::vector<int> worker_threads;  // empty: as many workers as fit, checked below
    bool read_ahead;
  } cases[] = {
      {15, 200, 1280, 960, kImageBudgetBytes, 0, {}, false},
      {15, 5, 5472, 3648, kImageBudgetBytes, 0, {8}, true},
      {15, 5, 5472, 3648, kImageBudgetBytes, big_ahead, {8}, true},
      {15, 5, 5472, 3648, kImageBudgetBytes, big_ahead - 1, {8}, false},
      {15, 5, 5472, 3648, 2 * ProjectedImageBytes(5472, 3648), 0, {8, 7}, false},
      {15, 5, 5472, 3648, 2 * big_ahead, 0, {8, 7}, true},
      {8, 3, 480, 440, kImageBudgetBytes, 0, {3, 3, 2}, false},
      {8, 20, 480, 440, 4 * small_ahead, 0, {2, 2, 2, 2}, false},
      {12, 20, 480, 440, 4 * small_ahead, 0, {3, 3, 3, 3}, true},
      {1, 50, 1280, 960, kImageBudgetBytes, 0, {1}, false},
      {4, 1, 480, 440, 1, 0, {4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.images) + " of " +
                 std::to_string(c.width) + " x " + std::to_string(c.height));
    const TImageWorkPlan plan =
        PlanImageWork(c.threads, c.images, c.width, c.height, c.budget, c.room);
    EXPECT_EQ(plan.ReadAhead, c.read_ahead);
    std::vector<int> worker_threads;
    for (int w = 0; w < plan.Workers; ++w) worker_threads.push_back(WorkerThreads(plan, w));
    if (!c.worker_threads.empty()) {
      EXPECT_EQ(worker_threads, c.worker_threads);
    }
    EXPECT_GE(plan.Workers, 1);
    EXPECT_GE(*std::min_element(worker_threads.begin(), worker_threads.end()), 1);
    EXPECT_LE(*std::max_element(worker_threads.begin(), worker_threads.end()), 8);
    EXPECT_EQ(std::accumulate(worker_threads.begin(), worker_threads.end(), 0),
              std::min(c.threads, 8 * plan.Workers));
    const uint64_t ahead = plan.ReadAhead ? ReadAheadBytes(c.width, c.height) : 0;
    if (plan.Workers > 1) {
      EXPECT_LE(plan.Workers * (ProjectedImageBytes(c.width, c.height) + ahead), c.budget);
    }
  }
  // As many small images at once as the budget holds, at most one per thread; how many wait
  // makes no difference.
  const TImageWorkPlan small = PlanImageWork(15, 200, 1280, 960, kImageBudgetBytes);
  EXPECT_EQ(small.Workers,
            std::min<uint64_t>(15, kImageBudgetBytes / ProjectedImageBytes(1280, 960)));
  EXPECT_EQ(PlanImageWork(15, 50, 1280, 960, kImageBudgetBytes).Workers, small.Workers);
}

}  // namespace
}  // namespace orvo

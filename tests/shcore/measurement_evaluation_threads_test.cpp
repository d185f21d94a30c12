// The images of a measurement evaluated on several threads: the same evaluations bit for bit
// whatever the thread count, progress in image order on the calling thread, giving up, the one
// plane kept, and the memory check before loading.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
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
  for (const int threads : {2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    run.Threads = threads;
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

  TEvaluationRun run;
  run.Threads = 4;
  run.KeepPlane = 2;
  ASSERT_EQ(EvaluateAllImages(measurement_, reference_, run), 5);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(measurement_.Images[k].Plane.empty(), k != 2) << k;
    EXPECT_TRUE(measurement_.Images[k].Loaded);
  }
  EXPECT_EQ(measurement_.Images[2].Plane, prepared_two);
}

TEST_F(ThreadedEvaluation, ImagesThatCannotFitIntoTheMemoryAreRefusedBeforeLoading) {
  TEvaluationRun run;
  run.Threads = 8;
  // 480 x 440 pixels at 48 bytes: 9.7 MiB, against three quarters of 8 MiB.
  run.MemoryBytes = 8 * 1024 * 1024;
  EXPECT_EQ(ProjectedImageBytes(480, 440), 480u * 440u * 48u);
  EXPECT_EQ(EvaluateAllImages(measurement_, reference_, run), 0);
  for (const TSHImageItem& item : measurement_.Images) {
    EXPECT_EQ(item.Eval.ErrorText,
              "image_01.png: 480 x 440 pixels need about 10 MiB to evaluate, more than the 6 MiB "
              "of memory at hand.");
    EXPECT_FALSE(item.Loaded);
  }
  // Without the reference's size the first image tells it.
  TSHReference sizeless = reference_;
  sizeless.Width = sizeless.Height = 0;
  EXPECT_EQ(EvaluateAllImages(measurement_, sizeless, run), 0);
  EXPECT_EQ(measurement_.Images[4].Eval.ErrorText,
            "image_01.png: 480 x 440 pixels need about 10 MiB to evaluate, more than the 6 MiB "
            "of memory at hand.");
  // Room for two images at a time: fewer at once, the same evaluations.
  TSHMeasurement all = measurement_;
  run.MemoryBytes = 3 * ProjectedImageBytes(480, 440);
  EXPECT_EQ(EvaluateAllImages(measurement_, reference_, run), 5);
  run.MemoryBytes = 0;
  EXPECT_EQ(EvaluateAllImages(all, reference_, run), 5);
  for (size_t k = 0; k < all.Images.size(); ++k) {
    ExpectSameEval(measurement_.Images[k].Eval, all.Images[k].Eval);
  }
}

}  // namespace
}  // namespace orvo

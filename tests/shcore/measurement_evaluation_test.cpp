/*
 * Checks the path from image files on disk to measured spot shifts: preparing an image with
 * calibration frames and hot pixel removal, getting a reference from its possible sources, and
 * evaluating the enabled images against it. Simulated frames with known spot positions supply the
 * expected values. The fixture gives each test its own folder, and small helpers write files there
 * and build measurements from their paths. Prepared planes and dark masters are kept inside the
 * measurement, so the tests call ResetPreparedImages after changing the dark settings. The last
 * test runs the whole chain, from a written set file to the pupil.
 */
#include "shcore/measurement_evaluation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "calibration/calibration_masters.h"
#include "imageio/image_load.h"
#include "imageio/image_stats.h"
#include "shcore/calibration_file.h"
#include "shcore/image_prepare.h"
#include "shcore/set_file.h"
#include "sim/sim_image_file.h"
#include "sim/sim_set.h"
#include "sim_scene.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test::NearestTrueSpot;
using test::QuietSimParams;
using test::RenderSimSpots;
using test::TrueSpotOf;
using test::TrueSpots;

// A scratch folder of image files for one test, removed afterwards.
class MeasurementFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name together keep tests that run in parallel processes out of
    // each other's folder.
    dir_ = fs::temp_directory_path() /
           ("orvo_meas_eval_" + std::to_string(getpid()) + "_" + info->name());
    // A run that crashed never reached TearDown, and its process id can come round again, so
    // leftovers are cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Only joins the name to the folder and creates nothing, so tests also use it for files that
  // must not exist.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A 16-bit FITS file; the test values are integers, so they come back exactly.
  std::string WriteFits(const std::string& name, const TDoubleImage& frame) const {
    WriteSimImage(Path(name), frame, TSimFormat::Fits, 16, 1.0);
    return Path(name);
  }

  std::string WriteText(const std::string& name, const std::string& text) const {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the path is returned. Binary mode keeps "\r\n" as written.
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }

  fs::path dir_;
};

// Frames are 400 pixels wide and 360 high. The fixed pixel positions below, such as the last pixel
// (359, 399), and the sizes in the expected messages depend on this.
const TSimParams kParams = QuietSimParams(400, 360, 150);

// The image is taken by value, so the sum is built in a copy and the caller's frame stays as it
// was.
TDoubleImage Plus(TDoubleImage a, const std::function<double(int, int)>& f) {
  for (int r = 0; r < a.height(); ++r) {
    for (int c = 0; c < a.width(); ++c) a(r, c) += f(r, c);
  }
  return a;
}

// Runs from 0 at (0, 0) to 2 * 399 + 359 = 1157 at the last pixel of a test frame. The values are
// whole numbers, which a 16-bit file can hold.
double Gradient(int r, int c) { return 2.0 * c + r; }

// A dark frame: the simulator's bias plus a thermal gradient.
TDoubleImage DarkFrame() {
  // The dark must have the size of the light frames, because PrepareImage refuses any other.
  TDoubleImage dark(kParams.Geometry.Width, kParams.Geometry.Height, kParams.Camera.BiasAdu);
  return Plus(dark, Gradient);
}

// Prepares one file three times, with no masters, with a dark, and with a dark and a bias, and
// checks both the pixels and the steps listed in Info.
TEST_F(MeasurementFiles, PrepareImageAppliesTheDarkAndRemovesHotPixels) {
  TDoubleImage light = Plus(RenderSimSpots(kParams, TrueSpots(kParams, {})), Gradient);
  const int hot[][2] = {{5, 9}, {300, 20}, {350, 390}};  // background pixels (row, column)
  for (const auto& h : hot) light(h[0], h[1]) += 5000;
  const std::string image = WriteFits("image.fits", light);

  const TPreparedImage plain = PrepareImage(image, 0, nullptr);
  ASSERT_TRUE(plain.Ok) << plain.Error;
  EXPECT_EQ(plain.SaturationLevel, 65535);
  TOrvoRawImage raw;
  std::string error;
  // The bare loader gives the start of the expected Info, so only the parts that PrepareImage
  // appends are spelled out here.
  ASSERT_TRUE(LoadRawImage(image, raw, error));
  EXPECT_EQ(plain.Info, raw.Info + ", 3 hot pixels");
  // light still holds the added 5000, so a drop of more than 4000 shows that the spike was
  // replaced, without fixing the exact new value.
  for (const auto& h : hot) EXPECT_LT(plain.Plane(h[0], h[1]), light(h[0], h[1]) - 4000);
  // An ordinary pixel must come through unchanged to the last digit.
  EXPECT_EQ(plain.Plane(100, 3), light(100, 3));

  TOrvoCalibFiles files;
  files[ockDark] = {WriteFits("dark.fits", DarkFrame())};
  TOrvoCalibMasters masters;
  ASSERT_EQ(BuildCalibMasters(files, masters), "");
  const TPreparedImage dark = PrepareImage(image, 0, &masters);
  ASSERT_TRUE(dark.Ok) << dark.Error;
  EXPECT_EQ(dark.Info, raw.Info + ", dark subtracted, 3 hot pixels");
  // The bias and the gradient are gone: the background is one level everywhere, the stray light
  // above the dark's median.
  const double level = dark.Plane(0, 0);
  // In the light frame the gradient adds 798, 359, 1157 and 184 at these pixels and 0 at (0, 0),
  // so equal levels are only possible once it is fully subtracted.
  for (const auto& [r, c] : {std::pair{0, 399}, {359, 0}, {359, 399}, {180, 2}}) {
    EXPECT_DOUBLE_EQ(dark.Plane(r, c), level);
  }
  EXPECT_GT(level, kParams.Camera.BackgroundAdu + kParams.Camera.BiasAdu);
  EXPECT_LT(level, kParams.Camera.BackgroundAdu + kParams.Camera.BiasAdu + Gradient(359, 399));

  // The dark entry stays in files, so the rebuilt masters hold both kinds and Info changes from
  // "dark subtracted" to "calibrated".
  files[ockBias] = {WriteFits("bias.fits", TDoubleImage(400, 360, kParams.Camera.BiasAdu))};
  ASSERT_EQ(BuildCalibMasters(files, masters), "");
  const TPreparedImage calibrated = PrepareImage(image, 0, &masters);
  ASSERT_TRUE(calibrated.Ok) << calibrated.Error;
  EXPECT_EQ(calibrated.Info,
            raw.Info + ", calibrated (dark (1 file), bias (1 file)), 3 hot pixels");
}

TEST_F(MeasurementFiles, PrepareImageFailures) {
  const std::string image = WriteFits("image.fits", RenderSimSpots(kParams, {}));
  TOrvoCalibFiles files;
  files[ockDark] = {WriteFits("small_dark.fits", TDoubleImage(200, 100, 300))};
  TOrvoCalibMasters masters;
  // Building succeeds because a single dark has nothing to be compared with. The size conflict
  // only shows when the masters meet an image.
  ASSERT_EQ(BuildCalibMasters(files, masters), "");
  const TPreparedImage wrong_dark = PrepareImage(image, 0, &masters);
  EXPECT_FALSE(wrong_dark.Ok);
  EXPECT_TRUE(wrong_dark.Plane.empty());
  EXPECT_EQ(wrong_dark.Error,
            "Dark frame: the dark frame has a different size (200 x 100, image 400 x 360).");

  const TPreparedImage missing = PrepareImage(Path("none.fits"), 0, nullptr);
  EXPECT_FALSE(missing.Ok);
  EXPECT_EQ(missing.Error, "File not found: " + Path("none.fits"));
}

// A colour FITS file (NAXIS3 = 3) with constant planes of value 1000, 2000 and 3000.
std::string ColourFitsBytes(int width, int height) {
  // The three colour planes are first written as one mono image of triple height. The pixel bytes
  // of both layouts are the same, so only the header has to be rewritten.
  TDoubleImage planes(width, 3 * height);
  for (int r = 0; r < 3 * height; ++r) {
    // The integer division r / height gives the plane number: with height 30, rows 0 to 29 hold
    // 1000, 30 to 59 hold 2000 and 60 to 89 hold 3000.
    for (int c = 0; c < width; ++c) planes(r, c) = 1000.0 * (1 + r / height);
  }
  const std::string mono = SimFitsBytes(planes, 16, 1.0);
  std::string header;
  size_t at = 0;
  // FITS headers consist of 80-character cards. The loop stops at the END card and leaves its
  // offset in at, which is needed again below.
  for (; mono.compare(at, 3, "END") != 0; at += 80) {
    std::string card = mono.substr(at, 80);
    // Integer values are right-aligned to column 30, so index 29 is the last digit of the value.
    // The trailing spaces in the keyword keep NAXIS1 and NAXIS2 from matching.
    if (card.starts_with("NAXIS   ")) card.replace(29, 1, "3");
    if (card.starts_with("NAXIS2  ")) {
      std::string n = std::to_string(height);
      // For height 30 the digits go to indices 28 and 29, and the next line blanks 10 to 27, which
      // removes what is left of the old value 90.
      card.replace(30 - n.size(), n.size(), n);
      card.replace(10, 20 - n.size(), std::string(20 - n.size(), ' '));
      header += card;
      // The card just stored is reused as the template for NAXIS3, which has to follow NAXIS2
      // directly.
      card.replace(0, 8, "NAXIS3  ");
      card.replace(10, 20, std::string(19, ' ') + "3");
    }
    header += card;
  }
  header += mono.substr(at, 80);
  // Pads the header with spaces to one FITS block of 2880 bytes. This relies on all cards,
  // including the added one, fitting into 36; a longer header would be cut off.
  header.resize(2880, ' ');
  // The data starts at the first block boundary after the END card of the mono file, and its own
  // padding stays valid because the number of data bytes is unchanged.
  return header + mono.substr((at / 2880 + 1) * 2880);
}

TEST_F(MeasurementFiles, PrepareImageTakesTheChosenColourPlane) {
  const std::string file = WriteText("colour.fits", ColourFitsBytes(40, 30));
  // Modes 2, 3 and 4 select the first, second and third plane, so the constant value shows which
  // one was read.
  for (const auto& [mode, value] : {std::pair{2, 1000.0}, {3, 2000.0}, {4, 3000.0}}) {
    const TPreparedImage prepared = PrepareImage(file, mode, nullptr);
    ASSERT_TRUE(prepared.Ok) << prepared.Error;
    EXPECT_EQ(prepared.Plane(17, 23), value);
    EXPECT_TRUE(prepared.Info.ends_with(", channel " + ChannelName(mode))) << prepared.Info;
  }
}

TSHImageItem Item(const std::string& file, bool enabled = true) {
  TSHImageItem item;
  item.FileName = file;
  item.Enabled = enabled;
  return item;
}

TSHMeasurement WithImages(const std::vector<std::string>& files) {
  TSHMeasurement m = NewMeasurement();
  for (const std::string& f : files) m.Images.push_back(Item(f));
  return m;
}

TEST_F(MeasurementFiles, DarkMastersAreBuiltOnceUntilReset) {
  const TDoubleImage light = Plus(RenderSimSpots(kParams, TrueSpots(kParams, {})), Gradient);
  const std::string dark = WriteFits("dark.fits", DarkFrame());
  TSHMeasurement m = WithImages({WriteFits("a.fits", light), WriteFits("b.fits", light)});
  m.Dark.Enabled = true;
  m.Dark.File = dark;

  EXPECT_EQ(PrepareImageItem(m, 0), "");
  EXPECT_TRUE(m.Dark.MastersBuilt);
  // With the file deleted, a second attempt to build the masters would have to fail, so success
  // below proves that the stored ones were used.
  fs::remove(dark);
  // The second image still gets the masters built for the first one.
  EXPECT_EQ(PrepareImageItem(m, 1), "");
  ASSERT_TRUE(m.Images[1].Loaded);
  EXPECT_NE(m.Images[1].Info.find(", dark subtracted"), std::string::npos);
  // The first and last pixel differ by 1157 in the file, so equality means the dark was really
  // applied.
  EXPECT_DOUBLE_EQ(m.Images[1].Plane(0, 0), m.Images[1].Plane(359, 399));

  // The reset drops the masters along with the planes, so the next preparation looks for the
  // deleted file and fails.
  ResetPreparedImages(m);
  EXPECT_FALSE(m.Dark.MastersBuilt);
  for (const TSHImageItem& item : m.Images) {
    EXPECT_FALSE(item.Loaded);
    EXPECT_TRUE(item.Plane.empty());
  }
  const std::string gone = "Dark frame: Dark: file not found - dark.fits";
  EXPECT_EQ(PrepareImageItem(m, 0), gone);
  EXPECT_EQ(m.Images[0].LoadError, gone);
  EXPECT_TRUE(m.Images[0].Plane.empty());
  EXPECT_FALSE(m.Images[0].Loaded);

  // Without a file at all every image is refused, and so is every evaluation.
  m.Dark.File.clear();
  ResetPreparedImages(m);
  // The reference passed in is empty too, yet each image reports its dark frame problem: the
  // preparation error is what reaches the evaluation result.
  EXPECT_EQ(EvaluateAllImages(m, TSHReference()), 0);
  for (const TSHImageItem& item : m.Images) {
    EXPECT_EQ(item.LoadError, "Dark frame: choose the file.");
    EXPECT_EQ(item.Eval.ErrorText, "Dark frame: choose the file.");
  }
  // Frames switched off: the images load as they are.
  m.Dark.Enabled = false;
  ResetPreparedImages(m);
  EXPECT_EQ(PrepareImageItem(m, 0), "");
  EXPECT_EQ(m.Images[0].Plane(0, 0), light(0, 0));
}

TEST_F(MeasurementFiles, ReferenceSourcesAndTheirMessages) {
  const std::string ref = WriteFits("ref.fits", RenderSimSpots(kParams, TrueSpots(kParams, {})));
  const std::string image =
      WriteFits("image.fits", RenderSimSpots(kParams, TrueSpots(kParams, {0, 0, 0, 0, 300})));
  const std::string blank = WriteFits("blank.fits", RenderSimSpots(kParams, {}));
  const std::string garbage = WriteText("garbage.png", "not a picture");
  const std::string sensor_only = WriteText("sensor.txt",
                                            "pitch_um = 150\r\nlenslet_focal_mm = 5.2\r\n"
                                            "pixel_um = 5\r\nwavelength_nm = 632.8\r\n");
  const std::string broken = WriteText("broken.json", "{\"sensor\": [");
  // Each case below starts from a copy of this measurement, which is valid as it stands and takes
  // its reference from ref.fits.
  TSHMeasurement base = NewMeasurement();
  base.RefImageFile = ref;
  std::string message;
  const TSHReference measured = ReferenceForMeasurement(base, message);
  ASSERT_TRUE(measured.Valid) << message;
  EXPECT_EQ(message, "");
  EXPECT_EQ(measured.SourceText, "reference image ref.fits");
  const std::string full_cal = Path("full.txt");
  // Written from the measured reference, so the file holds spots as well as the sensor, unlike
  // sensor.txt.
  WriteCalibrationFile(full_cal, base.Sensor, measured);

  TOrvoRawImage raw;
  std::string garbage_error;
  // The wording of loader errors is fetched from the loaders themselves, so the table only pins
  // the prefix that is put before it.
  LoadRawImage(garbage, raw, garbage_error);
  TSHSensor scratch;
  bool has_sensor = false;
  TSHReference unused;
  std::string broken_error;
  ASSERT_FALSE(ReadCalibrationFile(broken, scratch, has_sensor, unused, broken_error));

  // Both the default sensor and sensor.txt come to this pitch; for the file it is 150 um / 5 um =
  // 30 px.
  const std::string ideal = "ideal grid (nominal pitch 30.000 px)";
  struct Case {
    const char* Name;
    std::function<void(TSHMeasurement&)> Set;
    std::string Message;
    std::string Source;  // of a valid reference
  };
  // An empty Message marks a case that must give a valid reference, and only then is Source
  // compared.
  const std::vector<Case> cases = {
      {"sensor without pitch", [](TSHMeasurement& m) { m.Sensor.PitchUm = 0; },
       "Enter the lenslet pitch.", ""},
      {"no reference image", [](TSHMeasurement& m) { m.RefImageFile.clear(); },
       "Choose the reference (calibration) image.", ""},
      {"missing reference image", [&](TSHMeasurement& m) { m.RefImageFile = Path("x.fits"); },
       "Reference image: File not found: " + Path("x.fits"), ""},
      {"unreadable reference image", [&](TSHMeasurement& m) { m.RefImageFile = garbage; },
       "Reference image: " + garbage_error, ""},
      {"reference image without spots", [&](TSHMeasurement& m) { m.RefImageFile = blank; },
       "Reference image: Only 0 spots found in the reference image (pitch 30.0 px expected).", ""},
      {"frames for the reference without a file",
       [](TSHMeasurement& m) {
         m.Dark.Enabled = true;
         m.Dark.ForReference = true;
       },
       "Reference image: Dark frame: choose the file.", ""},
      {"frames meant for the images only", [](TSHMeasurement& m) { m.Dark.Enabled = true; }, "",
       "reference image ref.fits"},
      {"no calibration file", [](TSHMeasurement& m) { m.CalSource = csFile; },
       "Choose the calibration file.", ""},
      {"unreadable calibration file",
       [&](TSHMeasurement& m) {
         m.CalSource = csFile;
         m.CalFile = broken;
       },
       "Calibration file: " + broken_error, ""},
      {"calibration file with spots",
       [&](TSHMeasurement& m) {
         m.CalSource = csFile;
         m.CalFile = full_cal;
       },
       "", "calibration file full.txt"},
      {"calibration file with the sensor only",
       [&](TSHMeasurement& m) {
         m.CalSource = csFile;
         m.CalFile = sensor_only;
         // A file without spots cannot serve as a reference alone, so an ideal grid is fitted to a
         // measurement image. The next case leaves the image out and fails.
         m.Images.push_back(Item(image));
       },
       "", "calibration file sensor.txt (no spots), " + ideal},
      {"sensor-only file and no image",
       [&](TSHMeasurement& m) {
         m.CalSource = csFile;
         m.CalFile = sensor_only;
       },
       "No enabled measurement image.", ""},
      {"ideal grid without an image", [](TSHMeasurement& m) { m.CalSource = csIdealGrid; },
       "No enabled measurement image.", ""},
      {"ideal grid with no usable image",
       [&](TSHMeasurement& m) {
         m.CalSource = csIdealGrid;
         // The disabled image is passed over although it is good. Both others fail to load, and
         // the message is that of the last one tried, not "File not found".
         m.Images = {Item(image, false), Item(Path("gone.fits")), Item(garbage)};
       },
       garbage_error, ""},
      {"ideal grid on an image without spots",
       [&](TSHMeasurement& m) {
         m.CalSource = csIdealGrid;
         // This image loads but has no spots, so the error comes from the grid step and carries
         // the "Ideal grid" prefix, which load errors do not have.
         m.Images = {Item(blank)};
       },
       "Ideal grid: Only 0 spots found in the first measurement image.", ""},
      {"ideal grid after a failing image",
       [&](TSHMeasurement& m) {
         m.CalSource = csIdealGrid;
         // A file that fails to load does not end the search; the grid comes from the next image
         // that can be used.
         m.Images = {Item(garbage), Item(image)};
       },
       "", ideal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSHMeasurement m = base;
    c.Set(m);
    const TSHReference reference = ReferenceForMeasurement(m, message);
    // message is shared by all cases and may still hold the previous error, so a successful call
    // has to clear it.
    EXPECT_EQ(message, c.Message);
    EXPECT_EQ(reference.Valid, c.Message.empty());
    if (!reference.Valid) continue;
    EXPECT_EQ(reference.SourceText, c.Source);
    // The suffix test also covers the sensor-only file, whose source text names the file before
    // the ideal grid.
    EXPECT_EQ(reference.Ideal, c.Source.ends_with(ideal));
    if (!reference.Ideal) {
      ASSERT_EQ(reference.Spots.size(), measured.Spots.size());
      // One spot at a fixed index checks that positions and order survive the calibration file.
      EXPECT_NEAR(reference.Spots[7].X, measured.Spots[7].X, 1e-3);
    }
  }
}

// A measurement as the simulator writes it, with noise, hot pixels and calibration frames,
// read back from its set file and evaluated against the truth of its images.
TEST_F(MeasurementFiles, SimulatedSetThroughTheWholeChain) {
  TSimParams p = DefaultSimParams();
  p.Geometry.Width = 480;
  p.Geometry.Height = 440;
  // The pupil centre lies off the middle of the 480 x 440 frame, so AutoPupil has to find it from
  // the spots.
  p.Geometry.PupilX = 241.3;
  p.Geometry.PupilY = 218.6;
  p.Geometry.PupilR = 180;
  p.Geometry.Obstruction = 0.25;
  p.ZernikeNm = {0, 0, 0, 60, 250, -80, 0, 90};
  p.Format = TSimFormat::Fits;
  p.Images = 3;
  p.TiltJitterNm = 300;
  p.Calibration = true;
  const TSimSetFiles files = WriteSimulatedSet(p, dir_.string());

  TSHMeasurement m;
  std::string error;
  ASSERT_TRUE(ReadSetFile(Path(files.SetFile), m, error)) << error;
  ASSERT_EQ(m.Images.size(), 3u);
  m.Images[1].Enabled = false;
  // An image of another size joins the list: the calibration frames already refuse it.
  m.Images.push_back(Item(WriteFits("small.fits", TDoubleImage(200, 100, 500))));
  std::string message;
  const TSHReference reference = ReferenceForMeasurement(m, message);
  ASSERT_TRUE(reference.Valid) << message;

  // Four images are listed: the second is disabled and the small one is refused, which leaves the
  // first and third.
  EXPECT_EQ(EvaluateAllImages(m, reference), 2);
  EXPECT_EQ(m.Images[1].Eval.ErrorText, "");
  EXPECT_FALSE(m.Images[1].Loaded);
  EXPECT_EQ(m.Images[3].Eval.ErrorText,
            "Dark frame: the dark frame has a different size (480 x 440, image 200 x 100).");
  // Without calibration frames the small image gets past preparation, so the size check against
  // the reference has to catch it.
  m.Dark.Enabled = false;
  ResetPreparedImages(m);
  EXPECT_EQ(EvaluateAllImages(m, reference), 2);
  EXPECT_EQ(m.Images[3].Eval.ErrorText, "image 200x100 differs from the reference 480x440");
  // Calibration is restored and the images are evaluated again, because the comparison with the
  // truth below uses these results.
  m.Dark.Enabled = true;
  ResetPreparedImages(m);
  EXPECT_EQ(EvaluateAllImages(m, reference), 2);
  for (const int k : {0, 2}) {
    EXPECT_NE(m.Images[k].Info.find(", calibrated (dark (3 files, median), bias (3 files, median)"),
              std::string::npos)
        << m.Images[k].Info;
  }

  const TSHCollectedEvals collected = CollectEvaluations(m);
  // Indices refer to positions in m.Images, so skipped images leave gaps and the evaluations can
  // still be traced to their files.
  ASSERT_EQ(collected.Indices, (TIntArray{0, 2}));
  ASSERT_EQ(collected.Evals.size(), 2u);
  const double pitch = NominalPitchPx(p.Geometry.Sensor);
  const std::vector<TSimSpot> reference_truth = TrueSpots(p, {});
  for (size_t e = 0; e < 2; ++e) {
    // The simulator counts images from 1, so index 2 is image number 3. Its own Zernike terms give
    // the true spots of that image.
    const int number = collected.Indices[e] + 1;
    SCOPED_TRACE(number);
    const std::vector<TSimSpot> truth = TrueSpots(p, SimImageZernike(p, number));
    const TSHImageEval& eval = collected.Evals[e];
    EXPECT_EQ(eval.Stats.ValidCount, static_cast<int>(reference.Spots.size()));
    for (size_t k = 0; k < reference.Spots.size(); ++k) {
      const TSimSpot* r =
          NearestTrueSpot(reference_truth, reference.Spots[k].X, reference.Spots[k].Y, 0.3 * pitch);
      ASSERT_NE(r, nullptr);
      const TSimSpot* t = TrueSpotOf(truth, r->I, r->J);
      ASSERT_NE(t, nullptr);
      // The count above is only an EXPECT, so the loop can still meet an invalid spot, whose shift
      // is not compared.
      if (!eval.Spots[k].Valid) continue;
      // Shifts are image minus reference, in pixels. eval.Spots runs parallel to reference.Spots,
      // so the same k addresses the same lenslet in both.
      EXPECT_NEAR(eval.Spots[k].DX, t->X - r->X, 0.05) << r->I << "," << r->J;
      EXPECT_NEAR(eval.Spots[k].DY, t->Y - r->Y, 0.05) << r->I << "," << r->J;
    }
  }
  const TSHPupil pupil = AutoPupil(reference, collected.Evals, p.Geometry.Obstruction);
  ASSERT_TRUE(pupil.Valid);
  EXPECT_NEAR(pupil.CentreX, p.Geometry.PupilX, 0.03 * pitch);
  EXPECT_NEAR(pupil.CentreY, p.Geometry.PupilY, 0.03 * pitch);
  EXPECT_NEAR(pupil.RadiusPx, p.Geometry.PupilR, 0.03 * pitch);
}

}  // namespace
}  // namespace orvo

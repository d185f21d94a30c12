/*
 * Writes whole simulated sets to disk and reads them back to see that the images, truth.json and
 * the set file agree. WriteSimulatedSet produces the files; the expected values come from calling
 * the simulator again with the same parameters, which works because noise and tilt depend only on
 * the seed and a stream number. The tests start from SmallSet and change a copy, and each takes
 * its output folder from Folder, which empties it first.
 */
#include "sim/sim_set.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shcore/set_file.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// Modes 4 and 8 are the only ones set, so the RMS with and without defocus can be worked out by
// hand. The tilt jitter is on so that the two images differ.
TSimParams SmallSet() {
  TSimParams p = DefaultSimParams();
  p.Geometry.Width = 240;
  p.Geometry.Height = 180;
  p.Geometry.PupilX = 119.5;
  p.Geometry.PupilY = 89.5;
  p.Geometry.PupilR = 80;
  p.ZernikeNm = {0, 0, 0, 0, 120, 0, 0, 0, 40};
  p.Images = 2;
  p.TiltJitterNm = 50;
  p.Calibration = true;
  p.CalFrames = 1;
  return p;
}

// A folder in one of this process: test programs running at the same time never share it.
fs::path Folder(const std::string& name) {
  // The static root is created once, on the first call. The named folder itself is deleted as
  // well, so files from an earlier run cannot satisfy an existence check.
  static const testing::TestFolder root("sim_set");
  const fs::path dir = root / name;
  fs::remove_all(dir);
  return dir;
}

TEST(SimSet, WritesImagesTruthAndASetThatNamesThem) {
  const TSimParams p = SmallSet();
  const fs::path dir = Folder("a");
  const TSimSetFiles files = WriteSimulatedSet(p, dir.string());
  const std::vector<std::string> expected = {"reference.png", "image_01.png",     "image_02.png",
                                             "dark_01.png",   "flat_01.png",      "bias_01.png",
                                             "truth.json",    "measurement.shset"};
  for (const auto& name : expected) EXPECT_TRUE(fs::exists(dir / name)) << name;

  const auto truth = nlohmann::json::parse(testing::FileText(dir / "truth.json"));
  EXPECT_EQ(truth["zernike_nm"][4], 120);
  // Orthonormal modes add in quadrature: sqrt(120^2 + 40^2) is about 126.5 nm. Without defocus,
  // mode 4, only the 40 nm of mode 8 remains.
  EXPECT_NEAR(truth["wavefront"]["rms_nm"].get<double>(), std::hypot(120.0, 40.0), 0.1);
  EXPECT_NEAR(truth["wavefront"]["rms_nm_no_defocus"].get<double>(), 40, 0.05);
  const auto& image = truth["images"][1];
  EXPECT_EQ(image["file"], "image_02.png");
  // Image numbers start at 1 while the JSON array starts at 0, so images[1] is compared with image
  // 2. The coordinates are compared exactly, so the JSON has to keep full double precision.
  const auto spots = SimulateSpots(p.Geometry, MakeSimWavefront(SimImageZernike(p, 2)));
  ASSERT_EQ(image["spots"].size(), spots.size());
  EXPECT_EQ(image["spots"][7]["x"].get<double>(), spots[7].X);
  EXPECT_EQ(image["spots"][7]["i"].get<int>(), spots[7].I);
  // Each image has its own tilt, and the tilt is what the truth says.
  EXPECT_NE(truth["images"][0]["tilt_nm"][0], truth["images"][1]["tilt_nm"][0]);
  EXPECT_EQ(image["zernike_nm"][2].get<double>(), SimImageZernike(p, 2)[2]);
  // The reference has a flat wavefront, so its spots stay on their cell centres.
  EXPECT_EQ(truth["reference"]["spots"][7]["dx"].get<double>(), 0);

  // The files hold the rendered frames: the reference rendered again from its stream.
  const TDoubleImage rendered = SimulateShot(p, MakeSimPattern(p), {}, kSimReferenceStream).Frame;
  const QImage png(QString::fromStdString((dir / "reference.png").string()));
  ASSERT_EQ(png.format(), QImage::Format_Grayscale16);
  int mismatches = 0;
  for (int r = 0; r < png.height(); ++r)
    for (int c = 0; c < png.width(); ++c) {
      // A scan line is a plain byte pointer; copying two bytes reads the 16-bit pixel without an
      // alignment or aliasing problem. Mismatches are counted, so a bad file gives one failure
      // instead of up to 43200.
      uint16_t v = 0;
      std::memcpy(&v, png.constScanLine(r) + 2 * c, 2);
      mismatches += v != rendered(r, c);
    }
  EXPECT_EQ(mismatches, 0);

  TSHMeasurement m;
  std::string error;
  ASSERT_TRUE(ReadSetFile((dir / files.SetFile).string(), m, error)) << error;
  // Paths read from the set file must come back absolute, so both sides are compared in that form.
  EXPECT_EQ(fs::path(m.RefImageFile), fs::absolute(dir / "reference.png"));
  ASSERT_EQ(m.Images.size(), 2u);
  EXPECT_EQ(fs::path(m.Images[1].FileName), fs::absolute(dir / "image_02.png"));
  EXPECT_TRUE(m.Dark.Enabled);
  ASSERT_EQ(m.Dark.Files[ockFlat].size(), 1u);
  EXPECT_EQ(fs::path(m.Dark.Files[ockFlat][0]), fs::absolute(dir / "flat_01.png"));
  EXPECT_EQ(m.Sensor.PitchUm, 150);
  EXPECT_EQ(m.System.DiameterMm, 200);
}

TEST(SimSet, TheSameSeedGivesTheSameBytes) {
  TSimParams p = SmallSet();
  p.Calibration = false;
  p.Images = 1;
  p.Format = TSimFormat::Fits;
  const fs::path a = Folder("seed_a"), b = Folder("seed_b"), c = Folder("seed_c");
  WriteSimulatedSet(p, a.string());
  WriteSimulatedSet(p, b.string());
  p.Seed = 7;
  WriteSimulatedSet(p, c.string());
  const std::string first = testing::FileText(a / "image_01.fits");
  // FITS files are padded to whole blocks of 2880 bytes.
  EXPECT_EQ(first.size() % 2880, 0u);
  EXPECT_EQ(first, testing::FileText(b / "image_01.fits"));
  EXPECT_NE(first, testing::FileText(c / "image_01.fits"));
  // The reference and the image share a seed but must not be the same frame.
  EXPECT_NE(first, testing::FileText(a / "reference.fits"));
}

// The reference beam fills the pupil; the edge and the blobs are the measurement images'.
TEST(SimSet, EdgeCutAndBlobsShowInTheImagesOnly) {
  TSimParams p = SmallSet();
  p.Calibration = false;
  p.Geometry.EdgeCut = 0.5;
  const fs::path dir = Folder("edge");
  WriteSimulatedSet(p, dir.string());
  auto truth = nlohmann::json::parse(testing::FileText(dir / "truth.json"));
  const size_t full = truth["reference"]["spots"].size();
  // The reference of the cut set is compared with the geometry without an edge, which shows that
  // the cut is not applied to it.
  EXPECT_EQ(full, SimulateSpots(SmallSet().Geometry, MakeSimWavefront({})).size());
  // A cut of 0.5 puts the edge through the pupil centre. About half the cells remain, plus those
  // the edge crosses, hence 0.6 and not 0.5.
  EXPECT_LT(truth["images"][0]["spots"].size(), 0.6 * full);
  EXPECT_EQ(truth["pupil"]["edge_cut_pct"], 50);

  p.Geometry.EdgeCut = 0;
  p.Blobs = 3;
  const fs::path blobs = Folder("blobs");
  WriteSimulatedSet(p, blobs.string());
  truth = nlohmann::json::parse(testing::FileText(blobs / "truth.json"));
  EXPECT_EQ(truth["reference"]["spots"].size(), full);
  // With blobs the images have no lenslet spots to list, while the reference keeps its full grid.
  EXPECT_TRUE(truth["images"][0]["spots"].empty());
  EXPECT_EQ(truth["blobs"], 3);
  // The blobs are drawn again from their stream, so the frame repeats for a seed.
  const TSimPattern pattern = MakeSimPattern(p);
  EXPECT_EQ(SimulateShot(p, pattern, {}, kSimImageStream + 1).Frame,
            SimulateShot(p, pattern, {}, kSimImageStream + 1).Frame);
}

TEST(SimSet, RefusesBadParameters) {
  TSimParams p = SmallSet();
  // The writer checks its parameters itself and throws, unlike the option parser, which returns a
  // message.
  p.Images = 0;
  EXPECT_THROW(WriteSimulatedSet(p, Folder("bad").string()), std::runtime_error);
}

}  // namespace
}  // namespace orvo

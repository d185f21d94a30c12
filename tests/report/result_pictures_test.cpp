#include "report/result_pictures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../shcore/sim_measurement.h"
#include "optics/psf_mtf.h"
#include "picture_probe.h"
#include "report/draw_canvas.h"
#include "report/draw_map.h"
#include "report/draw_spots.h"
#include "shcore/result.h"
#include "sim/sim_render.h"

namespace orvo {
namespace {

using testing::CountPixels;
using testing::Pixel;
using testing::TextPicture;

// A telescope with a 25 % obstruction, some astigmatism, coma and spherical aberration, measured
// three times with centroid noise and a different tilt each time.
struct Simulated {
  TSimGeometry geometry = testing::SimGeometry(0.25);
  TSHReference reference;
  TSHImageEvals images;
  TSHResult result;
  TOpticsResult optics;
  TDoubleImage plane;

  Simulated() {
    reference = testing::SimReference(geometry);
    TSimRandom random(7, 1);
    const std::vector<std::vector<double>> tilts = {{30, -20}, {-10, 40}, {25, 5}};
    std::vector<double> coefs(28, 0.0);
    coefs[3] = 40;
    coefs[4] = 25;
    coefs[7] = -30;
    coefs[12] = 35;
    TIntArray numbers;
    for (size_t i = 0; i < tilts.size(); ++i) {
      coefs[1] = tilts[i][0];
      coefs[2] = tilts[i][1];
      images.push_back(testing::SimImage(geometry, reference, coefs, 0.03, &random));
      numbers.push_back(static_cast<int>(i));
    }
    TSHSystem system = DefaultSystem();
    system.ObstructionPct = 25;
    AnalyzeWavefront(result, geometry.Sensor, system, testing::ManualPupilOptions(geometry),
                     reference, images, numbers);
    optics = ComputeOptics(result.Map, result.Mask, geometry.Sensor.WavelengthNm);

    plane = TDoubleImage(geometry.Width, geometry.Height, 0.0);
    TSimSpotShape shape;
    AddSimSpots(plane, SimulateSpots(geometry, MakeSimWavefront(coefs)), geometry, shape,
                SimFullSpotFlux(geometry, shape));
    AddSimBackground(plane, TSimCamera());
  }
};

const Simulated& Simulation() {
  static const Simulated simulated;
  return simulated;
}

// Where the pictures are left for people to look at: beside the test program.
QString PictureFolder() {
  const QString folder = QCoreApplication::applicationDirPath() + "/result_pictures";
  QDir().mkpath(folder);
  return folder;
}

TEST(ResultPictures, EveryStandardPictureOfASimulatedResult) {
  const Simulated& sim = Simulation();
  ASSERT_TRUE(sim.result.Valid) << sim.result.ErrorText;
  ASSERT_TRUE(sim.optics.Valid);
  const TResultPictureData data{.Result = sim.result,
                                .Optics = sim.optics,
                                .Reconstruction = rcModal,
                                .SpotPlane = sim.plane,
                                .Reference = sim.reference,
                                .Spots = sim.images[0].Spots,
                                .Obstruction = 0.25,
                                .SpotCaption = "1: simulated.png - 1272 spots"};
  const QString folder = PictureFolder();
  for (const TResultPictureFile& file : kResultPictureFiles) {
    const QSize size(file.Width, file.Height);
    const QImage image = ResultPicture(file.Kind, data, size);
    EXPECT_EQ(image.size(), size) << file.Suffix;
    EXPECT_TRUE(image.save(folder + "/simulated" + file.Suffix)) << file.Suffix;
    // As a small box of the main window shows it.
    EXPECT_TRUE(ResultPicture(file.Kind, data, QSize(300, 220))
                    .save(folder + "/small_simulated" + file.Suffix));
  }

  // Each kind is the picture of its own function.
  const QSize size(400, 300);
  EXPECT_EQ(ResultPicture(rpkMap, data, size), WavefrontMapPicture(size, sim.result, rcModal));
  EXPECT_EQ(ResultPicture(rpkPsf, data, size), PsfPicture(size, sim.optics));
  EXPECT_EQ(ResultPicture(rpkMtf, data, size), MtfPicture(size, sim.optics));
  EXPECT_EQ(ResultPicture(rpkProfile, data, size), CrossSectionPicture(size, sim.result));
  EXPECT_EQ(ResultPicture(rpkZernike, data, size), ZernikePicture(size, sim.result));
  EXPECT_EQ(ResultPicture(rpkStability, data, size), StabilityPicture(size, sim.result));

  // The pictures that are not in the protocol files.
  EXPECT_TRUE(TiltPicture(QSize(560, 340), sim.result).save(folder + "/simulated_TILT.png"));
  EXPECT_TRUE(WavefrontMapPicture(QSize(560, 480), sim.result, rcZonal)
                  .save(folder + "/simulated_MAP_zonal_title.png"));
  EXPECT_TRUE(ReferenceViewPicture(QSize(640, 520), sim.plane, sim.reference)
                  .save(folder + "/simulated_REFERENCE.png"));
  EXPECT_TRUE(DrawSpotImage(QSize(640, 520), sim.plane, sim.reference, sim.images[0].Spots,
                            sim.result.Pupil, 0.25, "1: simulated.png", 4, 320, 260)
                  .save(folder + "/simulated_SPOTS_zoomed.png"));
}

// The map shows the pupil: white at the obstructed centre and outside the rim, the colours of
// the scale in the annulus, whose extremes reach the two ends of the scale.
TEST(ResultPictures, MapShowsTheAnnularPupilOverTheFullScale) {
  const Simulated& sim = Simulation();
  ASSERT_TRUE(sim.result.Valid);
  // 348 x 298: 256 map pixels drawn one to one at (6, 22), centre (134, 150).
  const QImage image = WavefrontMapPicture(QSize(348, 298), sim.result, rcModal);
  EXPECT_EQ(Pixel(image, 134, 150), 0xFFFFFFu);
  EXPECT_EQ(Pixel(image, 8, 24), 0xFFFFFFu);
  EXPECT_NE(Pixel(image, 134, 70), 0xFFFFFFu);
  EXPECT_NE(Pixel(image, 214, 150), 0xFFFFFFu);
  int low = 0;
  int high = 0;
  for (int y = 22; y < 22 + 256; ++y) {
    for (int x = 6; x < 6 + 256; ++x) {
      low += Pixel(image, x, y) == (ColorScale(0, 0) & 0xFFFFFF) ? 1 : 0;
      high += Pixel(image, x, y) == (ColorScale(0, 1) & 0xFFFFFF) ? 1 : 0;
    }
  }
  EXPECT_GT(low, 0);
  EXPECT_GT(high, 0);
}

// The graphs carry their series in their colours: both cross-sections, the measured and the
// perfect MTF, the RMS markers of three images and both tilts.
TEST(ResultPictures, GraphsShowTheirSeries) {
  const Simulated& sim = Simulation();
  ASSERT_TRUE(sim.result.Valid);
  ASSERT_TRUE(sim.optics.Valid);
  const QSize size(500, 320);
  const QImage profile = CrossSectionPicture(size, sim.result);
  EXPECT_GT(CountPixels(profile, 0x0040C0), 400);
  EXPECT_GT(CountPixels(profile, 0xD08000), 400);
  const QImage mtf = MtfPicture(size, sim.optics);
  EXPECT_GT(CountPixels(mtf, 0x0040C0), 400);
  EXPECT_GT(CountPixels(mtf, kGrey), 300);
  // Three markers of about 37 pixels each beside the connecting lines.
  EXPECT_GT(CountPixels(StabilityPicture(size, sim.result), 0x0040C0), 3 * 30);
  const QImage tilt = TiltPicture(size, sim.result);
  EXPECT_GT(CountPixels(tilt, 0xC00000), 3 * 30);
  EXPECT_GT(CountPixels(tilt, 0x008000), 3 * 30);
  // The PSF peak is bright near the centre of the 360-pixel square.
  const QImage psf = PsfPicture(QSize(372, 386), sim.optics);
  int bright = 0;
  for (int y = 22 + 150; y < 22 + 210; ++y) {
    for (int x = 6 + 150; x < 6 + 210; ++x) bright += qRed(psf.pixel(x, y)) > 200 ? 1 : 0;
  }
  EXPECT_GT(bright, 4);
}

TEST(ResultPictures, WithoutResultOrOpticsTheBoxesShowTheirNames) {
  const TSHResult none;
  const TOpticsResult no_optics;
  const QSize size(300, 200);
  struct Case {
    std::function<QImage()> draw;
    const char* text;
  };
  const std::vector<Case> cases = {
      {[&] { return WavefrontMapPicture(size, none, rcModal); }, "Wavefront"},
      {[&] { return CrossSectionPicture(size, none); }, "Cross-sections"},
      {[&] { return ZernikePicture(size, none); }, "Zernike coefficients"},
      {[&] { return PsfPicture(size, no_optics); }, "PSF"},
      {[&] { return MtfPicture(size, no_optics); }, "MTF"},
      {[&] { return StabilityPicture(size, none); }, "RMS of the single images"},
      {[&] { return TiltPicture(size, none); }, "Tilt of the single images"},
      {[&] { return ReferenceViewPicture(size, TDoubleImage(), TSHReference()); },
       "No reference - load the calibration image or file."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.draw(), TextPicture(300, 200, 8, 8, c.text, 9, false, kGrey)) << c.text;
  }
  // A valid result without images has no single-image graphs.
  TSHResult no_images = Simulation().result;
  no_images.ImageIndex.clear();
  EXPECT_EQ(StabilityPicture(size, no_images),
            TextPicture(300, 200, 8, 8, "RMS of the single images", 9, false, kGrey));
}

}  // namespace
}  // namespace orvo

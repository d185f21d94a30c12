// The window's derived texts against numbers worked out by hand from the optics of the sensor.

#include "app/window_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "shcore/measurement.h"

namespace orvo {
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Pitch 150 um, lenslet focal length 5.2 mm, pixel 5 um, 632.8 nm; a 200 mm f/8 system.
TEST(WindowTexts, SensorInformationOfTheDefaultMeasurement) {
  const TSHMeasurement m = NewMeasurement();
  const std::string text = SensorInformationText(m, TSHResult());
  EXPECT_TRUE(Has(text, "SENSOR\r\n\r\nPitch on the camera: 30.00 px\r\n")) << text;
  EXPECT_TRUE(Has(text, "Lenslet f-number: f/34.7\r\n"));                    // 5200 / 150
  EXPECT_TRUE(Has(text, "Sensitivity: 1 px = 0.962 mrad slope\r\n"));        // 5 / 5.2
  EXPECT_TRUE(Has(text, "to the edge of its sub-aperture): +-14.42 mrad"));  // 75 / 5.2
  // 2.44 x 0.6328 um x 5200 / 150 = 53.53 um = 10.71 px.
  EXPECT_TRUE(Has(text, "(Airy diameter 2.44 lambda f / p): 53.5 um = 10.7 px\r\n"));
  // f/8: 2.44 x 0.6328 x 8 = 12.35 um.
  EXPECT_TRUE(Has(text, "TESTED SYSTEM\r\n\r\nf/8.00, Airy disc diameter 12.4 um\r\n"));
  EXPECT_FALSE(Has(text, "Pupil on the sensor"));  // only with a valid result
  EXPECT_FALSE(Has(text, "\r\n\r\n\r\n"));

  TSHMeasurement no_system = m;
  no_system.System.DiameterMm = 0;
  EXPECT_FALSE(Has(SensorInformationText(no_system, TSHResult()), "TESTED SYSTEM"));
  EXPECT_EQ(FNumberText(no_system.System), "");

  TSHMeasurement coc = m;
  coc.System.TestMode = tmCentreOfCurvature;
  coc.System.FocalMm = 3200;
  EXPECT_EQ(FNumberText(coc.System), "f/8.00 (focal length R/2)");
  EXPECT_EQ(FocalCaption(2), "Radius of curvature [mm]:");
  EXPECT_EQ(FocalCaption(0), "Focal length [mm]:");
}

TEST(WindowTexts, ReliabilityPanel) {
  TSHResult result;
  EXPECT_EQ(ReliabilityPanelText(result), "No result yet - press Analyze.");
  EXPECT_EQ(ReliabilityPanelColour(result), -1);
  result.ErrorText = "Too few lenslets.";
  EXPECT_EQ(ReliabilityPanelText(result), "No result: Too few lenslets.");
  result = TSHResult();
  result.Valid = true;
  result.ReliabilityText = "- few lenslets\r\n- one image";
  result.PvNm = 123.45;
  result.RmsNm = 21.75;
  result.Strehl = 0.8234;
  result.Reliability = rlLow;
  EXPECT_EQ(ReliabilityPanelText(result),
            "Reliability LOW: few lenslets; one image.   Wavefront PV 123.5 nm, RMS 21.8 nm, "
            "Strehl 0.823");
  const std::pair<TSHReliability, int32_t> kColours[] = {
      {rlHigh, 0xB0F0B0},
      {rlNormal, 0xC8F0D0},
      {rlLimited, 0xFFF0A0},
      {rlLow, 0xFFA0A0},
      {static_cast<TSHReliability>(7), 0xFFA0A0}};
  for (const auto& [level, colour] : kColours) {
    result.Reliability = level;
    EXPECT_EQ(ReliabilityPanelColour(result), colour) << level;
  }
}

// An image left out for disagreeing with the others says so in its note, whatever else the
// note would hold; an image kept shows its description.
TEST(WindowTexts, ImageLeftOutSaysWhyInItsNote) {
  TSHMeasurement m = NewMeasurement();
  m.Images.resize(2);
  m.Images[0].FileName = "a.png";
  m.Images[0].Info = "1280 x 960, green";
  m.Images[1].FileName = "b.png";
  m.Images[1].Info = "1280 x 960, green";
  TSHResult result;
  result.Valid = true;
  result.ImageIndex = {0, 1};
  result.ImageRmsNm = {30.5, 70.31};
  result.ImageLeftOut = {"", "astigmatism 0 deg 7.3 sigma from the others"};
  EXPECT_EQ(ImageGridRow(m, result, 0, false)[6], "1280 x 960, green");
  const TImageGridRow row = ImageGridRow(m, result, 1, false);
  EXPECT_EQ(row[6], "left out: astigmatism 0 deg 7.3 sigma from the others");
  EXPECT_EQ(row[5], "70.3");
}

TEST(WindowTexts, PictureFileNames) {
  EXPECT_EQ(ProposedPictureFile("ImageMap", "", ""), "map.png");
  EXPECT_EQ(ProposedPictureFile("ImagePSF", "/data/m1.shset", "Mirror"), "m1_psf.png");
  EXPECT_EQ(ProposedPictureFile("ImageSpots", "", "Mirror"), "Mirror_spots.png");
  const struct {
    const char* chosen;
    int filter;
    const char* written;
  } kCases[] = {
      {"/a/map", 2, "/a/map.bmp"},         {"/a/map", 3, "/a/map.jpg"},
      {"/a/map", 1, "/a/map.png"},         {"/a/map.JPEG", 1, "/a/map.JPEG"},
      {"/a/map.tif", 2, "/a/map.tif.bmp"}, {"/a/view.bmp", 3, "/a/view.bmp"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PictureFileWithExtension(c.chosen, c.filter), c.written) << c.chosen;
  }
}

// Three lenslets 30 px apart: one valid, one saturated, one whose spot was not found (it is
// looked for at its reference position moved by the overall shift of 4 px) and so is lost.
TEST(WindowTexts, SpotToolTipSaysWhyALensletWasLost) {
  TSHReference reference;
  reference.Valid = true;
  reference.Grid.Pitch = 30;
  reference.Spots = {
      {100, 100, 0, 0, false, 0, 0}, {130, 100, 0, 0, false, 1, 0}, {160, 100, 0, 0, false, 2, -1}};
  TSHImageEval eval;
  eval.Stats.ShiftX = 4;
  eval.Spots.resize(3);
  eval.Spots[0] = {true, true, 101, 99, 1, -1, 500, 90, false, slNone};
  eval.Spots[1] = {true, true, 133, 101, 3, 1, 500, 90, true, slNone};
  eval.Spots[2].Loss = slOutside;
  const struct {
    double X, Y;
    const char* Text;
  } kCases[] = {
      {103, 104, "Lenslet 0,0: valid"},
      {128, 92, "Lenslet 1,0: valid, saturated"},
      {164, 100, "Lenslet 2,-1: lost - outside the image"},
      {177, 100, "Lenslet 2,-1: lost - outside the image"},  // 13 px from the shifted spot
      {180, 100, ""},                                        // beyond half a pitch
      {117, 140, ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SpotToolTipText(reference, eval, c.X, c.Y), c.Text) << c.X << ", " << c.Y;
  }
  eval.Spots[2] = {false, true, 150, 100, 0, 0, 20, 0, false, slFaint};
  EXPECT_EQ(SpotToolTipText(reference, eval, 151, 101), "Lenslet 2,-1: lost - too faint");
  // An evaluation of another reference, or none, has nothing to say.
  EXPECT_EQ(SpotToolTipText(reference, TSHImageEval(), 100, 100), "");
  reference.Spots.pop_back();
  EXPECT_EQ(SpotToolTipText(reference, eval, 100, 100), "");
}

// The result's summary names the stand's wavefront that was subtracted, with the RMS it took off
// and the figures before; a result without one has no such line.
TEST(WindowTexts, SummaryNamesTheSubtractedSystemWavefront) {
  const TSHMeasurement m = NewMeasurement();
  TSHResult result;
  result.Valid = true;
  const auto stand_line = [&] {
    for (const std::string& line : ResultSummaryLines(m, result, TOpticsResult())) {
      if (line.starts_with("System wavefront")) return line;
    }
    return std::string();
  };
  EXPECT_EQ(stand_line(), "");
  result.SystemSubtracted.File = "/bench/null.wft";
  result.SystemSubtracted.RmsNm = 21.04;
  result.SystemSubtracted.MeasuredPvNm = 250.0;
  result.SystemSubtracted.MeasuredRmsNm = 48.26;
  EXPECT_EQ(stand_line(),
            "System wavefront subtracted: /bench/null.wft (RMS 21.0 nm; before the subtraction PV "
            "250.0, RMS 48.3 nm)");
}

}  // namespace
}  // namespace orvo

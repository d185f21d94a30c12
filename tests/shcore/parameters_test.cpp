/*
 * Pins the defaults, the validators' messages, the clamping of the spot options and the names of
 * the test modes. A validator returns the message of the first check that fails, or an empty
 * string, and the tables compare whole texts.
 */
#include "shcore/parameters.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(ParametersTest, DefaultsValidateAndGiveThirtyPixelPitch) {
  EXPECT_EQ(ValidateSensor(DefaultSensor()), "");
  EXPECT_EQ(ValidateSystem(DefaultSystem()), "");
  EXPECT_DOUBLE_EQ(NominalPitchPx(DefaultSensor()), 30);
  const TSHOptions o = DefaultOptions();
  EXPECT_EQ(o.ZernikeOrder, 6);
  EXPECT_TRUE(o.RemoveDefocus);
  EXPECT_DOUBLE_EQ(o.ThresholdPct, 15);
  EXPECT_DOUBLE_EQ(o.MinFluxPct, 50);
  EXPECT_DOUBLE_EQ(DefaultSystem().ConicTarget, -1);
}

// The first rows leave later fields unusable too, so the message shows which check runs first:
// pitch, focal length, pixel size, then wavelength.
TEST(ParametersTest, SensorChecksInOrderAtTheirBoundaries) {
  struct Case {
    double pitch, focal, pixel, wavelength;
    const char* message;
  } cases[] = {
      {0, 0, 0, 0, "Enter the lenslet pitch."},
      {150, 0, 0, 0, "Enter the focal length of the lenslets."},
      {150, 5.2, -1, 0, "Enter the pixel size."},
      {150, 5.2, 5, 100, "Enter the wavelength (nm)."},
      {150, 5.2, 5, 100.001, ""},
      {25, 5.2, 5, 632.8, "The lenslet pitch is only 5.0 px - at least 6 px are needed."},
      {29.99, 5.2, 5, 632.8, "The lenslet pitch is only 6.0 px - at least 6 px are needed."},
      {30, 5.2, 5, 632.8, ""},
  };
  // The wavelength limit of 100 is itself refused. The pitch is compared unrounded: 29.99 / 5 =
  // 5.998 px fails although the message prints 6.0, while 30 / 5 = 6 passes.
  for (const Case& c : cases) {
    const TSHSensor s{c.pitch, c.focal, c.pixel, c.wavelength};
    EXPECT_EQ(ValidateSensor(s), c.message) << c.pitch << " " << c.pixel << " " << c.wavelength;
  }
  // A pixel size of zero yields a pitch of 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(NominalPitchPx({150, 5.2, 0, 632.8}), 0);
}

TEST(ParametersTest, SystemChecksInOrderAtTheirBoundaries) {
  struct Case {
    double diameter, focal, obstruction;
    TSHTestMode mode;
    const char* message;
  } cases[] = {
      {0, 1600, 0, tmSinglePass, "Enter the aperture diameter."},
      {200, 0, 0, tmSinglePass, "Enter the focal length."},
      {200, -5, 0, tmCentreOfCurvature, "Enter the radius of curvature."},
      {200, 1600, -0.1, tmSinglePass, "The central obstruction must be 0 .. 80 % of the diameter."},
      {200, 1600, 80.1, tmSinglePass, "The central obstruction must be 0 .. 80 % of the diameter."},
      {200, 1600, 80, tmSinglePass, ""},
      {200, 300, 0, tmCentreOfCurvature, ""},
      {200, 299.9, 0, tmCentreOfCurvature,
       "The mirror is too fast for the centre of curvature model (R < 1.5 D)."},
      {200, 100, 0, tmDoublePass, ""},
  };
  // With D = 200 the limit of 1.5 D is 300, which passes while 299.9 fails; double pass accepts
  // even 100.
  for (const Case& c : cases) {
    const TSHSystem s{c.diameter, c.focal, c.obstruction, -1, c.mode};
    EXPECT_EQ(ValidateSystem(s), c.message) << c.diameter << " " << c.focal << " " << c.mode;
  }
}

// Percentages become fractions held within limits: 0 % rises to 0.01, 100 % drops to 0.95, and 50
// % stays 0.50.
TEST(ParametersTest, SpotOptionsAreClampedFractions) {
  TSHOptions o = DefaultOptions();
  o.ThresholdPct = 0;
  o.MinFluxPct = 100;
  EXPECT_DOUBLE_EQ(SpotOptionsFrom(o).ThresholdFrac, 0.01);
  EXPECT_DOUBLE_EQ(SpotOptionsFrom(o).MinFluxFrac, 0.95);
  o.ThresholdPct = 95;
  o.MinFluxPct = 50;
  EXPECT_DOUBLE_EQ(SpotOptionsFrom(o).ThresholdFrac, 0.90);
  EXPECT_DOUBLE_EQ(SpotOptionsFrom(o).MinFluxFrac, 0.50);
}

// A value outside the enumeration, here 7, gets the centre of curvature name.
TEST(ParametersTest, TestModeNames) {
  EXPECT_EQ(TestModeName(tmSinglePass), "single pass");
  EXPECT_EQ(TestModeName(tmDoublePass), "double pass (autocollimation)");
  EXPECT_EQ(TestModeName(tmCentreOfCurvature), "mirror at the centre of curvature");
  EXPECT_EQ(TestModeName(static_cast<TSHTestMode>(7)), "mirror at the centre of curvature");
}

}  // namespace
}  // namespace orvo

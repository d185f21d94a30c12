// Reading the parameter controls into the measurement record.

#include "app/parameter_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace orvo {
namespace {

// Checks how the texts and list positions of the parameter controls end up in a measurement
// record. Each test starts from this readable set, changes the fields it is about and passes it to
// StoreParameterTexts with a new record. An empty return means that every number was read;
// otherwise the message names the first that was not.
TParameterTexts GoodTexts() {
  TParameterTexts t;
  t.Title = "  Newton 150/750 \t";
  t.PitchUm = "150";
  t.LensletFocalMm = " 5,2 ";  // a decimal comma is read too
  t.PixelUm = "5.2";
  t.WavelengthNm = "632.8";
  t.FlipY = true;
  t.TestMode = 2;
  t.DiameterMm = "150";
  t.FocalMm = "1500";
  t.ObstructionPct = "20";
  t.ConicTarget = "-1";
  t.CalSource = 1;
  t.Channel = 3;
  t.ZernikeOrder = 8;
  t.Reconstruction = 1;
  t.RemoveDefocus = true;
  t.ThresholdPct = "12";
  t.MinFluxPct = "25";
  t.PupilManual = true;
  t.PupilX = 300;
  t.PupilY = 250.5;
  t.PupilR = 120;
  t.LeaveOutDisagreeing = true;
  t.DisagreeSigma = 4.5;
  return t;
}

TEST(ParameterTexts, ReadsEveryField) {
  TSHMeasurement m = NewMeasurement();
  EXPECT_EQ(StoreParameterTexts(GoodTexts(), m), "");
  EXPECT_EQ(m.Title, "Newton 150/750");
  EXPECT_EQ(m.Sensor.PitchUm, 150);
  // Exact comparison works because the text, once its blanks and comma are dealt with, gives the
  // same double as the literal 5.2.
  EXPECT_EQ(m.Sensor.LensletFocalMm, 5.2);
  EXPECT_EQ(m.Sensor.WavelengthNm, 632.8);
  EXPECT_TRUE(m.Options.FlipY);
  EXPECT_FALSE(m.Options.FlipX);
  // List positions arrive as enum values, here 2 as tmCentreOfCurvature, so reordering either the
  // list or the enum breaks the match.
  EXPECT_EQ(m.System.TestMode, tmCentreOfCurvature);
  EXPECT_EQ(m.System.FocalMm, 1500);
  EXPECT_EQ(m.System.ObstructionPct, 20);
  EXPECT_EQ(m.System.ConicTarget, -1);
  EXPECT_EQ(m.CalSource, csFile);
  EXPECT_EQ(m.Options.Channel, 3);
  EXPECT_EQ(m.Options.ZernikeOrder, 8);
  EXPECT_EQ(m.Options.Reconstruction, rcZonal);
  EXPECT_EQ(m.Options.ThresholdPct, 12);
  EXPECT_EQ(m.Options.MinFluxPct, 25);
  EXPECT_TRUE(m.Options.PupilManual);
  EXPECT_EQ(m.Options.PupilY, 250.5);
  EXPECT_TRUE(m.Options.LeaveOutDisagreeing);
  EXPECT_EQ(m.Options.DisagreeSigma, 4.5);
}

TEST(ParameterTexts, AThresholdOutsideItsRangeFallsBackToThreeSigma) {
  // NaN needs its own case: it compares false with both limits, so a test for "too small or too
  // large" alone would let it through.
  for (const double sigma : {0.0, -2.0, 1e9, std::nan("")}) {
    TSHMeasurement m = NewMeasurement();
    TParameterTexts t = GoodTexts();
    t.DisagreeSigma = sigma;
    StoreParameterTexts(t, m);
    EXPECT_EQ(m.Options.DisagreeSigma, 3) << sigma;
  }
}

// Only the first unreadable number is named; every unreadable one keeps its old value.
TEST(ParameterTexts, FirstBadNumberIsReported) {
  TSHMeasurement m = NewMeasurement();
  TParameterTexts t = GoodTexts();
  t.WavelengthNm = "red";
  t.ObstructionPct = "";
  // Counts as unreadable although the standard number parsers accept it, so no infinite value
  // reaches the record.
  t.MinFluxPct = "inf";
  const TSHMeasurement before = m;
  EXPECT_EQ(StoreParameterTexts(t, m), "Invalid number: wavelength.");
  EXPECT_EQ(m.Sensor.WavelengthNm, before.Sensor.WavelengthNm);
  EXPECT_EQ(m.System.ObstructionPct, before.System.ObstructionPct);
  EXPECT_EQ(m.Options.MinFluxPct, before.Options.MinFluxPct);
  EXPECT_EQ(m.Sensor.PixelUm, 5.2);  // the readable ones are taken

  t = GoodTexts();
  // A number followed by a unit is refused as a whole, not read as 1500.
  t.FocalMm = "1500 mm";
  t.ThresholdPct = "x";
  EXPECT_EQ(StoreParameterTexts(t, m), "Invalid number: focal length / radius of curvature.");
}

TEST(ParameterTexts, ListsAndPupilAreKeptInRange) {
  struct Case {
    int test_mode, cal_source, channel, order, reconstruction;
    double pupil_r;
    int want_mode, want_source, want_channel, want_order, want_reconstruction;
    bool want_manual;
  };
  // One case lies below every list range and one above, and both are clamped without a message:
  // order 1 becomes 2 and 11 becomes 10, channel 5 becomes 4.
  for (const Case& c : {Case{-1, -3, -1, 1, -2, 2.0, 0, 0, 0, 2, 0, false},
                        Case{3, 3, 5, 11, 2, 2.01, 2, 2, 4, 10, 1, true}}) {
    TSHMeasurement m = NewMeasurement();
    TParameterTexts t = GoodTexts();
    t.TestMode = c.test_mode;
    t.CalSource = c.cal_source;
    t.Channel = c.channel;
    t.ZernikeOrder = c.order;
    t.Reconstruction = c.reconstruction;
    // GoodTexts asks for a manual pupil, but that holds only for a radius above 2: 2.0 turns it
    // off, 2.01 keeps it.
    t.PupilR = c.pupil_r;
    EXPECT_EQ(StoreParameterTexts(t, m), "");
    EXPECT_EQ(m.System.TestMode, c.want_mode);
    EXPECT_EQ(m.CalSource, c.want_source);
    EXPECT_EQ(m.Options.Channel, c.want_channel);
    EXPECT_EQ(m.Options.ZernikeOrder, c.want_order);
    EXPECT_EQ(m.Options.Reconstruction, c.want_reconstruction);
    EXPECT_EQ(m.Options.PupilManual, c.want_manual) << "pupil radius " << c.pupil_r;
  }
}

}  // namespace
}  // namespace orvo

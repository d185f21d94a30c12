/*
 * Feeds argument lists to ParseSimOptions and looks at the string it returns, where empty means
 * success, and at the TSimCommand it fills. Accepted lists are followed into the fields they set,
 * including fields derived from another option, such as a pupil radius taken from the image
 * height. Rejected lists only have to return some message, so the wording can change without
 * breaking a test. The parser writes into the caller's object, so a command is reset to its
 * defaults before it is parsed into again.
 */
#include "sim/sim_options.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(SimOptions, DefaultsAreATypicalMeasurementThatFitsTheSensor) {
  TSimCommand command;
  ASSERT_EQ(ParseSimOptions({}, command), "");
  const TSimGeometry& g = command.Params.Geometry;
  EXPECT_EQ(g.Width, 1280);
  EXPECT_EQ(g.Height, 960);
  EXPECT_EQ(NominalPitchPx(g.Sensor), 30);
  EXPECT_EQ(command.Params.System.DiameterMm, 200);
  EXPECT_EQ(command.Params.System.FocalMm, 1600);
  // The pupil circle has to stay within rows 0 to 959, or the default run would lose spots at the
  // frame's edge.
  EXPECT_LE(g.PupilY + g.PupilR, g.Height - 1);
  EXPECT_GE(g.PupilY - g.PupilR, 0);
  EXPECT_GT(command.Params.Spot.PeakAdu + command.Params.Camera.BiasAdu, 10000);
  // Peak, bias and background together stay below 65535, the 16-bit full scale, so a default spot
  // does not clip.
  EXPECT_LT(command.Params.Spot.PeakAdu + command.Params.Camera.BiasAdu +
                command.Params.Camera.BackgroundAdu,
            65535);
}

TEST(SimOptions, ReadsValuesInBothForms) {
  TSimCommand command;
  ASSERT_EQ(ParseSimOptions({"--zernike", "4=50,11=-20.5", "--size=640x480", "--out", "dir",
                             "--obstruction", "30", "--format", "fits", "--bits", "32",
                             "--calibration", "--seed", "18446744073709551615"},
                            command),
            "");
  const TSimParams& p = command.Params;
  // The list grows to the highest index named: 11 gives 12 coefficients, and those not named stay
  // 0.
  ASSERT_EQ(p.ZernikeNm.size(), 12u);
  EXPECT_EQ(p.ZernikeNm[4], 50);
  EXPECT_EQ(p.ZernikeNm[11], -20.5);
  EXPECT_EQ(p.ZernikeNm[5], 0);
  EXPECT_EQ(command.Folder, "dir");
  EXPECT_EQ(p.Geometry.Width, 640);
  EXPECT_EQ(p.Geometry.PupilR, 0.45 * 480);  // follows the size unless given
  EXPECT_EQ(p.Geometry.Obstruction, 0.3);
  // The same 30 is kept twice, as a fraction for the geometry and as a percentage for the system.
  EXPECT_EQ(p.System.ObstructionPct, 30);
  EXPECT_EQ(p.Format, TSimFormat::Fits);
  EXPECT_TRUE(p.Calibration);
  // This is 2^64 - 1; parsing the seed through a double would round it.
  EXPECT_EQ(p.Seed, 18446744073709551615ull);

  // The assignment yields command itself, so it is reset first and then filled by the parser.
  ASSERT_EQ(ParseSimOptions({"--edge-cut", "30,120", "--blobs", "4"}, command = TSimCommand()), "");
  EXPECT_EQ(command.Params.Geometry.EdgeCut, 0.3);
  EXPECT_EQ(command.Params.Geometry.EdgeCutDeg, 120);
  EXPECT_EQ(command.Params.Blobs, 4);
  ASSERT_EQ(ParseSimOptions({"--edge-cut=50"}, command = TSimCommand()), "");
  EXPECT_EQ(command.Params.Geometry.EdgeCut, 0.5);
  EXPECT_EQ(command.Params.Geometry.EdgeCutDeg, 0);

  // 8-bit output keeps the default levels' share of full scale.
  ASSERT_EQ(ParseSimOptions({"--bits", "8", "--read-noise", "2"}, command = TSimCommand()), "");
  // 30000 x 255 / 65535 is about 116.7 ADU. The read noise given explicitly is taken as it is, not
  // scaled.
  EXPECT_NEAR(command.Params.Spot.PeakAdu, 30000 * 255.0 / 65535, 1e-9);
  EXPECT_EQ(command.Params.Camera.ReadNoiseAdu, 2);

  ASSERT_EQ(ParseSimOptions({"--images", "3", "--help"}, command = TSimCommand()), "");
  EXPECT_TRUE(command.Help);
  EXPECT_NE(SimHelpText().find("+1 px along the image columns is a wavefront slope of "
                               "+pixel/f_lenslet along pupil x"),
            std::string::npos);
}

// Each bad option gives a message, never an exception or a huge allocation later.
TEST(SimOptions, BadOptionsGiveAMessage) {
  // Several entries sit just past a limit or depend on another option: 231 is one above the
  // highest mode index, 1e400 overflows a double, and 32 bits fails here but passes above together
  // with fits.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus", "1"},
      {"--sigma"},
      {"--size", "0x10"},
      {"--size", "100000x100000"},
      {"--size", "10000x8000"},
      {"--zernike", "4=abc"},
      {"--zernike", "231=1"},
      {"--zernike", "4=1,4=2"},
      {"--zernike", "4:50"},
      {"--zernike", "4=1e400"},
      {"--images", "0"},
      {"--images", "1000"},
      {"--images", "2.5"},
      {"--pitch-um", "10"},
      {"--pitch-um", "nan"},
      {"--pupil", "1,2"},
      {"--pupil", "100,100,0"},
      {"--obstruction", "90"},
      {"--edge-cut", "96"},
      {"--edge-cut", "30,40,50"},
      {"--edge-cut", "-1"},
      {"--blobs", "-1"},
      {"--blobs", "1001"},
      {"--format", "jpeg"},
      {"--format", "fits", "--bits", "8"},
      {"--bits", "32"},
      {"--bits", "12"},
      {"--seed", "-1"},
      {"--exposure", "0"},
      {"--test-mode", "5"},
      {"--sigma", "20"},
      {"--hot-pixels", "1000000000"},
      {"--cal-frames", "51"},
      {"--images", "2", "--images", "3"},
      // The largest image passes, but 6 px lenslets over its pupil are too many spots.
      {"--pixel-um", "1", "--pitch-um", "6", "--size", "8000x8000", "--pupil", "4000,4000,3990"},
      // 11000 spots are fine, but not in 200 images.
      {"--size", "5472x3648", "--pupil", "2736,1824,1800", "--images", "200"},
  };
  for (const auto& args : bad) {
    TSimCommand command;
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_NE(ParseSimOptions(args, command), "") << joined;
  }
}

}  // namespace
}  // namespace orvo

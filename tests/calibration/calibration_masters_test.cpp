/*
 * Checks how calibration frames become masters and how the masters correct an image. The first
 * tests feed hand-made pixel arrays to the building blocks: combining frames, measuring a flat's
 * level, scaling the thermal signal and applying masters. The later ones write PNG or FITS files
 * into a test folder, list them by kind in a TOrvoCalibFiles and run BuildCalibMasters, whose
 * result ApplyCalibration then uses on a loaded image. The masters object also carries the error
 * text and what is needed to recognise unchanged lists, so whether a test reuses it or starts with
 * a fresh one matters.
 */
#include "calibration/calibration_masters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "calib_test_files.h"
#include "calibration/calibration_apply.h"
#include "imageio/image_load.h"
#include "test_folder.h"

namespace orvo {
namespace {

using testing::TestFolder;
using testing::WriteFitsFloat;
using testing::WriteFlatPng16;
using testing::WritePng16;

// Values fill the plane row by row from the first pixel. A shorter list leaves the remaining
// pixels as constructed, and an empty one is enough where just the size matters; a list longer
// than width * height would write past the plane. The size is given as width, height, but pixels
// are read as (row, column).
TOrvoRawImage MonoFrame(int width, int height, std::initializer_list<double> values) {
  TOrvoRawImage image;
  image.R = TDoubleImage(width, height);
  std::copy(values.begin(), values.end(), image.R.data());
  image.MaxValue = 65535;
  return image;
}

// The number of frames picks the method: one is passed through, two are averaged, three or more
// give the median. The second argument returns the wording that later appears in the masters'
// summary.
TEST(CombineFramesTest, MeanOfTwoSinglePrecisionMedianOfThreeAndMore) {
  std::string text;
  const TOrvoRawImage one = CombineFrames({MonoFrame(2, 1, {0.1, 7})}, text);
  EXPECT_EQ(text, "1 file");
  // 0.1 has no exact binary form, so this exact comparison would fail if a single frame went
  // through single precision.
  EXPECT_EQ(one.R(0, 0), 0.1);

  const TOrvoRawImage two =
      CombineFrames({MonoFrame(2, 1, {0.1, 7}), MonoFrame(2, 1, {0.2, 9})}, text);
  EXPECT_EQ(text, "2 files, mean");
  EXPECT_EQ(two.R(0, 0), (0.1 + 0.2) / 2);  // in double precision
  EXPECT_EQ(two.R(0, 1), 8);

  // A NaN pixel (a FITS BLANK) sorts above every number.
  const TOrvoRawImage three =
      CombineFrames({MonoFrame(3, 1, {0.3, 5, NAN}), MonoFrame(3, 1, {0.1, 1000, 1}),
                     MonoFrame(3, 1, {0.2, 4, 2})},
                    text);
  EXPECT_EQ(text, "3 files, median");
  // The median path works in single precision: 0.2f widened to double is not equal to 0.2, so the
  // cast is needed for an exact match.
  EXPECT_EQ(three.R(0, 0), static_cast<double>(0.2f));
  // From 5, 1000 and 4 the median takes 5, so one outlier has no effect; a mean would give about
  // 336.
  EXPECT_EQ(three.R(0, 1), 5);
  // The order is 1, 2, NaN, so the middle value is still a number.
  EXPECT_EQ(three.R(0, 2), 2);

  const TOrvoRawImage four = CombineFrames(
      {MonoFrame(1, 1, {1}), MonoFrame(1, 1, {7}), MonoFrame(1, 1, {3}), MonoFrame(1, 1, {5})},
      text);
  EXPECT_EQ(text, "4 files, median");
  // An even count averages the two middle values: 1, 3, 5, 7 gives (3 + 5) / 2 = 4.
  EXPECT_EQ(four.R(0, 0), 4);
  EXPECT_EQ(four.MaxValue, 65535);
}

// The offsets 1 and 2 tell the planes apart, so a plane that was skipped or taken from another
// channel would show up in the results 20, 21 and 22.
TEST(CombineFramesTest, CombinesEveryColourPlane) {
  std::vector<TOrvoRawImage> frames;
  for (double v : {10.0, 30.0, 20.0}) {
    TOrvoRawImage f;
    f.IsColour = true;
    f.R = TDoubleImage(1, 1, v);
    f.G = TDoubleImage(1, 1, v + 1);
    f.B = TDoubleImage(1, 1, v + 2);
    frames.push_back(f);
  }
  std::string text;
  const TOrvoRawImage m = CombineFrames(frames, text);
  EXPECT_TRUE(m.IsColour);
  EXPECT_EQ(m.R(0, 0), 20);
  EXPECT_EQ(m.G(0, 0), 21);
  EXPECT_EQ(m.B(0, 0), 22);
}

TEST(FlatLevelTest, SampledExactMedian) {
  // 2000 x 2000 pixels sample every second row and column: only the sampled pixels count.
  TDoubleImage big(2000, 2000, 100);
  // Even rows and columns hold a quarter of the pixels. A median over the whole image would
  // therefore be 100; the result 1 shows that the sampling step is 2 and starts at pixel (0, 0).
  for (int r = 0; r < 2000; r += 2) {
    for (int c = 0; c < 2000; c += 2) big(r, c) = 1;
  }
  EXPECT_EQ(FlatLevel(big), 1);

  TDoubleImage even(2, 2);
  even.values() = {4, 1, 3, 2};
  // For an even count the two middle values are averaged: (2 + 3) / 2.
  EXPECT_EQ(FlatLevel(even), 2.5);

  TDoubleImage odd(3, 1);
  odd.values() = {NAN, 9, INFINITY};
  // NaN and infinity are left out before the median is taken. If they were kept and sorted above
  // 9, the middle value would be infinity.
  EXPECT_EQ(FlatLevel(odd), 9);
  // With no finite pixel at all the level is 0, not NaN.
  EXPECT_EQ(FlatLevel(TDoubleImage(2, 1, NAN)), 0);
}

// The factor is (image - bias) / (dark - bias) in exposure times: for 60, 10, 30 it is 20 / 50 =
// 0.4. A ratio nearer to 1 than 2 % becomes exactly 1, as 59 / 60 does, while 0.98 is applied. A
// dark or image time of 0 or a bias time of -1 turns scaling off, but a bias time of 0 is valid.
// For 60, 50, 40 the ratio would be -1 and is held at 0.
TEST(ThermalScaleTest, ScalesOnlyWhenAllTimesAreKnownAndDiffer) {
  struct Case {
    double dark, bias, image, factor;
  } cases[] = {
      {60, 0, 30, 0.5}, {60, 10, 30, 0.4},   {60, 0, 61, 1},   // within 2 %
      {60, 0, 59, 1},   {60, 0, 58.8, 0.98}, {60, 0, 0, 1},    // no image time
      {0, 0, 30, 1},    {60, -1, 30, 1},     {60, 60, 30, 1},  // bias not below dark
      {60, 50, 40, 0},  {60, 0, 120, 2},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ThermalScale(c.dark, c.bias, c.image), c.factor)
        << c.dark << " " << c.bias << " " << c.image;
  }
}

TEST(ApplyCalibrationTest, DarkAndBiasScaleTheThermalPartToTheImageTime) {
  TOrvoCalibMasters m;
  m.Valid = m.HasDark = m.HasBias = true;
  m.Dark = MonoFrame(3, 1, {600, 600, 2500});  // bias 500, thermal 100 and a hot pixel of 2000
  m.Bias = MonoFrame(3, 1, {500, 500, 500});
  m.DarkExptime = 60;
  m.BiasExptime = 0;
  const TMasterPlanes half = PrepareMasterPlanes(m, 0, 30);
  // Each pixel is bias + 0.5 * (dark - bias): 500 + 50 = 550, and 500 + 1000 = 1500 at the hot
  // pixel. The bias part must not be scaled, as it does not grow with time.
  EXPECT_EQ(half.Dark.values(), TDoubleImage::TValues({550, 550, 1500}));
  EXPECT_TRUE(half.Flat.empty());
  // A 30 s image with the same hot pixel keeps its level and loses the hot pixel.
  TDoubleImage image(3, 1);
  image.values() = {1550, 1550, 2500};
  std::string error;
  ASSERT_TRUE(ApplyCalibration(image, m, false, 0, 65535, 30, error)) << error;
  // After the scaled dark is subtracted its median, 550, is added back: 1550 - 550 + 550 and 2500
  // - 1500 + 550 both give 1550.
  EXPECT_EQ(image.values(), TDoubleImage::TValues({1550, 1550, 1550}));
  // Without the image's time the dark is used as it is.
  EXPECT_EQ(PrepareMasterPlanes(m, 0, 0).Dark.values(), TDoubleImage::TValues({600, 600, 2500}));
}

TEST(ApplyCalibrationTest, DarkOnlyNeverGoesBelowZeroAndSaturatedPixelsStay) {
  TOrvoCalibMasters m;
  m.Valid = m.HasDark = true;
  m.Dark = MonoFrame(4, 1, {100, 100, 100, 5000});
  TDoubleImage image(4, 1);
  // 99.6 % and 99.4 % of the full scale 1000: the first is saturated, the second is corrected.
  image.values() = {50, 996, 994, 300};
  std::string error;
  ASSERT_TRUE(ApplyCalibration(image, m, false, 1, 1000, 0, error)) << error;
  // The dark's median 100 is added back, so 50 - 100 + 100 stays 50 and 994 stays 994. The last
  // pixel would be 300 - 5000 + 100 = -4600 and is held at 0.
  EXPECT_EQ(image.values(), TDoubleImage::TValues({50, 996, 994, 0}));
}

// The three planes hold different divisors, so the result tells which one was used: 100 / 2 = 50
// for green and 100 / 0.5 = 200 for red. With a full scale of 0 no pixel is taken as saturated,
// and without a dark no median is added.
TEST(ApplyCalibrationTest, FlatOnlyDividesAndColourMastersUseTheChannel) {
  TOrvoCalibMasters m;
  m.Valid = m.HasFlat = true;
  m.Flat.IsColour = true;
  m.Flat.R = TDoubleImage(2, 1, 0.5);
  m.Flat.G = TDoubleImage(2, 1, 2);
  m.Flat.B = TDoubleImage(2, 1, 4);
  TDoubleImage image(2, 1, 100);
  std::string error;
  ASSERT_TRUE(ApplyCalibration(image, m, true, 3, 0, 0, error)) << error;  // green
  EXPECT_EQ(image.values(), TDoubleImage::TValues({50, 50}));
  image = TDoubleImage(2, 1, 100);
  ASSERT_TRUE(ApplyCalibration(image, m, true, 2, 0, 0, error)) << error;  // red
  EXPECT_EQ(image.values(), TDoubleImage::TValues({200, 200}));
}

TEST(ApplyCalibrationTest, Refusals) {
  TOrvoCalibMasters dark;
  dark.Valid = dark.HasDark = true;
  // The refusals depend on size and colour alone, so the pixel values are not set.
  dark.Dark = MonoFrame(8, 6, {});
  TOrvoCalibMasters colour = dark;
  colour.Dark.IsColour = true;
  colour.Dark.G = colour.Dark.B = colour.Dark.R;
  TOrvoCalibMasters flat;
  flat.Valid = flat.HasFlat = true;
  flat.Flat = MonoFrame(8, 6, {});
  TOrvoCalibMasters failed;
  // Valid stays false here. The error kept from a failed build is handed on word for word, so the
  // user sees the cause and not a general refusal.
  failed.Error = "Dark: file not found - d.png";
  struct Case {
    const TOrvoCalibMasters* masters;
    int width;
    const char* error;
  } cases[] = {
      {&failed, 8, "Dark: file not found - d.png"},
      {&colour, 8, "colour / mono differs from the image"},
      {&dark, 10, "the dark frame has a different size (8 x 6, image 10 x 6)"},
      {&flat, 10, "the flat has a different size (8 x 6, image 10 x 6)"},
  };
  for (const Case& c : cases) {
    TDoubleImage image(c.width, 6, 7);
    std::string error;
    EXPECT_FALSE(ApplyCalibration(image, *c.masters, false, 1, 0, 0, error));
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  TDoubleImage image(8, 6);
  // Masters that were never built have no error text of their own, so the general message is
  // given.
  EXPECT_FALSE(ApplyCalibration(image, TOrvoCalibMasters(), false, 1, 0, 0, error));
  EXPECT_EQ(error, "no calibration frame");
}

// A simulated camera: spots on a background, seen through a vignetting flat, with a bias, a
// thermal signal with hot pixels and read noise. The calibrated image must be the spots on the
// background plus the dark's median, within the noise.
TEST(BuildCalibMastersTest, RestoresTheDarkFreeFlatFreeImage) {
  TestFolder dir;
  const int w = 96;
  const int h = 72;
  const double noise = 3;
  // The fixed seed repeats the same noise on each run, so the tolerances below cannot fail by
  // chance from one run to the next.
  std::mt19937 rng(7);
  std::normal_distribution<double> gauss(0, noise);
  // Vignetting: exactly 1 inside a disc covering most of the frame, down to 0.6 in the corners.
  auto vignetting = [&](int r, int c) {
    // d is measured against the half diagonal of 60 pixels. The disc d < 0.6 has a radius of 36
    // and covers about 59 % of the frame, more than half, so the flat's median falls on the
    // plateau and the normalised flat equals the vignetting itself. Corner pixels reach d of about
    // 0.99 and a transmission of about 0.61.
    const double d =
        std::hypot(c - (w - 1) / 2.0, r - (h - 1) / 2.0) / std::hypot(w / 2.0, h / 2.0);
    return d < 0.6 ? 1.0 : 1.0 - (d - 0.6);
  };
  // About one pixel in 97 is hot. The position depends on row and column alone, so darks and image
  // share the same hot pixels and the dark can remove them.
  auto hot = [](int r, int c) { return (r * 7 + c * 3) % 97 == 0 ? 3000.0 : 0.0; };
  auto bias = [](int, int c) { return 500.0 + (c % 4); };
  auto truth = [](int r, int c) {
    const double dx = (c % 16) - 7.5;
    const double dy = (r % 16) - 7.5;
    return 200 + 20000 * std::exp(-(dx * dx + dy * dy) / 4);
  };
  TOrvoCalibFiles files;
  for (int k = 0; k < 3; ++k) {
    files[ockDark].push_back(dir.File("dark" + std::to_string(k) + ".png"));
    WritePng16(files[ockDark].back(), w, h,
               [&](int r, int c) { return bias(r, c) + 100 + hot(r, c) + gauss(rng); });
    // The flats carry the bias but no thermal signal, so subtracting the bias master alone leaves
    // 30000 * vignetting.
    files[ockFlat].push_back(dir.File("flat" + std::to_string(k) + ".png"));
    WritePng16(files[ockFlat].back(), w, h,
               [&](int r, int c) { return bias(r, c) + 30000 * vignetting(r, c) + gauss(rng); });
  }
  for (int k = 0; k < 2; ++k) {
    files[ockBias].push_back(dir.File("bias" + std::to_string(k) + ".png"));
    WritePng16(files[ockBias].back(), w, h, [&](int r, int c) { return bias(r, c) + gauss(rng); });
  }
  const std::string raw = dir.File("image.png");
  // The image is built in the order in which a camera adds its effects: the vignetting weakens the
  // light, while bias, thermal signal and hot pixels come on top unweakened. Pixel (5, 5) is set
  // to full scale to stand for a saturated one.
  WritePng16(raw, w, h, [&](int r, int c) {
    return r == 5 && c == 5
               ? 65535
               : truth(r, c) * vignetting(r, c) + bias(r, c) + 100 + hot(r, c) + gauss(rng);
  });

  TOrvoCalibMasters m;
  ASSERT_EQ(BuildCalibMasters(files, m), "");
  EXPECT_TRUE(m.Valid && m.HasDark && m.HasBias && m.HasFlat);
  EXPECT_EQ(m.Summary,
            "dark (3 files, median), bias (2 files, mean), flat (3 files, median, minus bias)");
  // The flat master holds ratios around 1 and not camera counts, and its MaxValue is 0.
  EXPECT_EQ(m.Flat.MaxValue, 0);
  EXPECT_EQ(m.FlatUncorrected, 0);

  TOrvoRawImage image;
  std::string error;
  ASSERT_TRUE(LoadRawImage(raw, image, error)) << error;
  TDoubleImage plane = image.R;
  ASSERT_TRUE(ApplyCalibration(plane, m, false, 0, image.MaxValue, 0, error)) << error;
  const double dark_median = 500 + 1.5 + 100;  // bias columns 500..503, thermal 100
  double sum2 = 0;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      if (r == 5 && c == 5) continue;
      // The expected value fixes the order of steps: subtract the dark, divide by the flat, then
      // add the dark's median. Adding the median before the division would raise a corner by about
      // 601.5 / 0.61 - 601.5, or 380 counts, far beyond the tolerance.
      const double e = plane(r, c) - (truth(r, c) + dark_median);
      // The noise grows where the flat divides by less than 1, and with the signal's size
      // through the flat's own noise (3 / 30000 relative).
      const double allowed = 6 * noise / vignetting(r, c) + truth(r, c) * 6e-4 + 2;
      EXPECT_LT(std::fabs(e), allowed) << r << " " << c;
      sum2 += e * e;
    }
  }
  // The divisor is one less than the pixel count because the saturated pixel was skipped.
  EXPECT_LT(std::sqrt(sum2 / (w * h - 1)), 3 * noise);
  EXPECT_EQ(plane(5, 5), 65535);  // saturated, untouched
}

TEST(BuildCalibMastersTest, SummariesOfTheCombinations) {
  TestFolder dir;
  auto frame = [&](const std::string& name, double value) {
    WriteFlatPng16(dir.File(name), 16, 16, value);
    return dir.File(name);
  };
  TOrvoCalibFiles dark_only;
  dark_only[ockDark] = {frame("d.png", 100)};
  TOrvoCalibMasters m;
  EXPECT_EQ(BuildCalibMasters(dark_only, m), "");
  EXPECT_EQ(m.Summary, "dark (1 file)");
  ASSERT_TRUE(m.HasDark);
  EXPECT_EQ(m.Dark.R(2, 3), 100);

  TOrvoCalibFiles bare_flat;
  bare_flat[ockFlat] = {frame("f1.png", 4000), frame("f2.png", 2000)};
  // A fresh object, so that nothing kept from the previous build takes part in this one.
  m = TOrvoCalibMasters();
  EXPECT_EQ(BuildCalibMasters(bare_flat, m), "");
  EXPECT_EQ(m.Summary,
            "flat (2 files, mean, no flat dark) - WARNING: flat without flat dark or bias, the "
            "vignetting is under-corrected (add flat darks or bias frames)");
  ASSERT_TRUE(m.HasFlat);
  // Flats of 4000 and 2000 are both uniform; the finished master is normalised to its level, so
  // its pixels are 1 whatever the brightness.
  EXPECT_EQ(m.Flat.R(0, 0), 1);

  TOrvoCalibFiles with_flat_dark = bare_flat;
  with_flat_dark[ockFlatDark] = {frame("fd1.png", 1000), frame("fd2.png", 1000),
                                 frame("fd3.png", 1000)};
  with_flat_dark[ockBias] = {frame("b.png", 500)};
  m = TOrvoCalibMasters();
  EXPECT_EQ(BuildCalibMasters(with_flat_dark, m), "");
  // With both flat darks and a bias given, the flat uses the flat dark: the text names it in place
  // of "minus bias", and the warning is gone. The bias is still built as a master of its own.
  EXPECT_EQ(m.Summary, "bias (1 file), flat (2 files, mean, flat dark 3 files, median)");

  // One pixel of the flat at 4 % of the level is not trusted and left at 1.
  const std::string dim = dir.File("dim.png");
  WritePng16(dim, 16, 16, [](int r, int c) { return r == 1 && c == 1 ? 40 : 1000; });
  TOrvoCalibFiles dim_flat;
  dim_flat[ockFlat] = {dim};
  m = TOrvoCalibMasters();
  EXPECT_EQ(BuildCalibMasters(dim_flat, m), "");
  EXPECT_EQ(m.FlatUncorrected, 1);
  ASSERT_TRUE(m.HasFlat);
  // Dividing by 40 / 1000 = 0.04 would amplify that image pixel 25 times; a flat value of 1 leaves
  // it as it is, and the summary reports the count.
  EXPECT_EQ(m.Flat.R(1, 1), 1);
  EXPECT_NE(m.Summary.find("(add flat darks or bias frames), 1 flat pixels not corrected"),
            std::string::npos)
      << m.Summary;
}

TEST(BuildCalibMastersTest, ErrorsLeaveTheMastersInvalid) {
  TestFolder dir;
  auto frame = [&](const std::string& name, int width, double value) {
    WriteFlatPng16(dir.File(name), width, 16, value);
    return dir.File(name);
  };
  // The digits in these variable names are not the widths: d8 and b8 are 16 pixels wide, d10 and
  // f10 are 20. All frames are 16 high, so the sizes differ in width alone.
  const std::string d8 = frame("d16.png", 16, 100);
  const std::string d10 = frame("d20.png", 20, 100);
  const std::string b8 = frame("b16.png", 16, 50);
  const std::string f10 = frame("f20.png", 20, 1000);
  const std::string bright = frame("bright.png", 20, 2000);
  const std::string junk = dir.File("junk.png");
  std::ofstream(junk) << "not an image";
  // Two flats of median 1 after their flat dark whose mean has a negative median.
  const std::string fa = dir.File("fa.png");
  const std::string fb = dir.File("fb.png");
  // After the flat dark of 1000, fa is 1 in columns 0 to 9 and -1000 in the rest; fb is 1 from
  // column 6 on. Each has 10 of 16 columns at 1, hence median 1. Their mean is 1 in columns 6 to 9
  // and (1 - 1000) / 2 = -499.5 in the other 12, so each flat passes its own level check and the
  // combined one fails.
  WritePng16(fa, 16, 16, [](int, int c) { return c < 10 ? 1001 : 0; });
  WritePng16(fb, 16, 16, [](int, int c) { return c >= 6 ? 1001 : 0; });
  const std::string fd5 = dir.File("fd16.png");
  WriteFlatPng16(fd5, 16, 16, 1000);

  // The lists are in the order dark, flat, flat dark, bias. A flat dark alone counts as no frame
  // chosen, since it serves no purpose without a flat.
  struct Case {
    TStringArray dark, flat, flat_dark, bias;
    std::string error;
  } cases[] = {
      {{}, {}, {}, {}, "No calibration frame chosen."},
      {{}, {}, {d8}, {}, "No calibration frame chosen."},
      {{dir.File("gone.png")}, {}, {}, {}, "Dark: file not found - gone.png"},
      {{d8, d10}, {}, {}, {}, "Dark: d20.png is 20 x 16 mono, the first file 16 x 16 mono"},
      {{d10}, {}, {}, {b8}, "Bias 16 x 16 mono differs from the dark 20 x 16 mono"},
      {{}, {f10}, {d8}, {}, "Flat dark 16 x 16 mono differs from the flat 20 x 16 mono"},
      {{d8}, {f10}, {}, {}, "Flat 20 x 16 mono differs from the dark 16 x 16 mono"},
      {{}, {f10}, {}, {b8}, "Flat 20 x 16 mono differs from the bias 16 x 16 mono"},
      {{},
       {f10},
       {bright},
       {},
       "Flat f20.png: level (median -1000) not positive - flat dark brighter than the flat, or "
       "an empty flat?"},
      {{},
       {fa, fb},
       {fd5},
       {},
       "The flat level (median -499.5) is not positive - flat dark brighter than the flat, or an "
       "empty flat?"},
  };
  for (const Case& c : cases) {
    TOrvoCalibFiles files;
    files[ockDark] = c.dark;
    files[ockFlat] = c.flat;
    files[ockFlatDark] = c.flat_dark;
    files[ockBias] = c.bias;
    TOrvoCalibMasters m;
    EXPECT_EQ(BuildCalibMasters(files, m), c.error);
    EXPECT_EQ(m.Error, c.error);
    // A failure clears every part, also masters that could be built before the error: in the case
    // of d8 with f10 the dark itself is readable, yet HasDark is false.
    EXPECT_FALSE(m.Valid || m.HasDark || m.HasBias || m.HasFlat) << c.error;
    EXPECT_EQ(CalibCheckReport(files), "ERROR: " + c.error);
  }
  TOrvoCalibFiles files;
  files[ockDark] = {junk};
  TOrvoCalibMasters m;
  const std::string error = BuildCalibMasters(files, m);
  // The reason in the middle comes from the image loader and is not compared. The checks cover the
  // kind in front and the file name at the end, and the length shows that some reason stands
  // between them.
  EXPECT_EQ(error.rfind("Dark: ", 0), 0u) << error;
  EXPECT_TRUE(error.ends_with(" - junk.png")) << error;
  EXPECT_GT(error.size(), std::string("Dark:  - junk.png").size()) << error;
}

// The same masters object is passed to each build, because it holds the lists and time stamps of
// the last one. File contents are not compared.
TEST(BuildCalibMastersTest, RebuildsOnlyWhenAListOrATimeStampChanges) {
  TestFolder dir;
  const std::string dark = dir.File("dark.png");
  WriteFlatPng16(dark, 16, 16, 100);
  TOrvoCalibFiles files;
  files[ockDark] = {dark};
  TOrvoCalibMasters m;
  ASSERT_EQ(BuildCalibMasters(files, m), "");
  ASSERT_TRUE(m.HasDark);
  EXPECT_EQ(m.Dark.R(0, 0), 100);

  // New content under the old time stamp: the cached master stays.
  const auto stamp = std::filesystem::last_write_time(dark);
  WriteFlatPng16(dark, 16, 16, 200);
  std::filesystem::last_write_time(dark, stamp);
  ASSERT_EQ(BuildCalibMasters(files, m), "");
  EXPECT_EQ(m.Dark.R(0, 0), 100);

  // A full second is added explicitly, so the change does not depend on how finely the file system
  // keeps time or how fast the test runs.
  std::filesystem::last_write_time(dark, stamp + std::chrono::seconds(1));
  ASSERT_EQ(BuildCalibMasters(files, m), "");
  EXPECT_EQ(m.Dark.R(0, 0), 200);

  // A failed build is not retried for unchanged lists, even when the file would now load.
  const std::string flat = dir.File("flat.png");
  files[ockFlat] = {flat};
  std::ofstream(flat) << "broken";
  const std::string error = BuildCalibMasters(files, m);
  ASSERT_FALSE(error.empty());
  const auto flat_stamp = std::filesystem::last_write_time(flat);
  WriteFlatPng16(flat, 16, 16, 1000);
  std::filesystem::last_write_time(flat, flat_stamp);
  // The file is readable by now, but lists and stamps match those of the failed build, so the
  // stored error is returned again.
  EXPECT_EQ(BuildCalibMasters(files, m), error);
  EXPECT_FALSE(m.Valid);

  // Another list is another signature.
  files[ockFlat].push_back(flat);
  // The same path given twice is not merged: it counts as two files and is averaged with itself.
  // The longer list alone triggers the rebuild, as the time stamp is still the old one.
  EXPECT_EQ(BuildCalibMasters(files, m), "");
  EXPECT_EQ(m.Summary,
            "dark (1 file), flat (2 files, mean, no flat dark) - WARNING: flat without "
            "flat dark or bias, the vignetting is under-corrected (add flat darks or "
            "bias frames)");
}

// FITS frames carry their exposure: a 60 s dark with a 0 s bias corrects a 30 s image with half
// of its thermal signal.
TEST(BuildCalibMastersTest, ThermalPartOfAFitsDarkFollowsTheImageExposure) {
  TestFolder dir;
  auto thermal = [](int r, int c) { return r == 3 && c == 4 ? 4000.0 : 100.0; };  // at 60 s
  auto truth = [](int r, int c) { return 1000.0 + 10 * r + c; };
  TOrvoCalibFiles files;
  files[ockDark] = {dir.File("dark60.fits")};
  files[ockBias] = {dir.File("bias.fits")};
  WriteFitsFloat(files[ockDark][0], 16, 16, 60, [&](int r, int c) { return 500 + thermal(r, c); });
  WriteFitsFloat(files[ockBias][0], 16, 16, 0, [](int, int) { return 500.0; });
  const std::string raw = dir.File("image30.fits");
  // At 30 s the image holds half the thermal signal: 50 in ordinary pixels and 2000 at (3, 4).
  // Subtracting the unscaled dark would leave these pixels 50 and 2000 too low before the median
  // is added.
  WriteFitsFloat(raw, 16, 16, 30,
                 [&](int r, int c) { return truth(r, c) + 500 + thermal(r, c) / 2; });

  TOrvoCalibMasters m;
  ASSERT_EQ(BuildCalibMasters(files, m), "");
  // Both times come from the FITS headers. The bias time of 0 is a known value here, which the
  // scaling needs.
  EXPECT_EQ(m.DarkExptime, 60);
  EXPECT_EQ(m.BiasExptime, 0);
  EXPECT_EQ(CalibCheckReport(files),
            "Masters: dark (1 file), bias (1 file).\r\nSize 16 x 16 mono.\r\nDark EXPTIME 60 s.\r\n"
            "The thermal part (dark - bias) is scaled to the EXPTIME of each FITS image when it "
            "differs.");
  TOrvoRawImage image;
  std::string error;
  ASSERT_TRUE(LoadRawImage(raw, image, error)) << error;
  ASSERT_EQ(ImageExposureTime(raw), 30);
  TDoubleImage plane = image.R;
  ASSERT_TRUE(ApplyCalibration(plane, m, false, 0, image.MaxValue, ImageExposureTime(raw), error))
      << error;
  // The scaled dark is 550 with a hot pixel of 2550; its median 550 is added back.
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) EXPECT_NEAR(plane(r, c), truth(r, c) + 550, 1e-3) << r << " " << c;
  }
}

// PNG frames bring no exposure time, so the report has no line "Dark EXPTIME", but the note on
// scaling still appears because both a dark and a bias exist. The unused flat dark is a remark at
// the end and not an error.
TEST(CalibCheckReportTest, ListsTheMastersAndTheirUse) {
  TestFolder dir;
  TOrvoCalibFiles files;
  files[ockDark] = {dir.File("d.png")};
  files[ockBias] = {dir.File("b.png")};
  files[ockFlatDark] = {dir.File("fd.png")};
  WriteFlatPng16(files[ockDark][0], 16, 16, 100);
  WriteFlatPng16(files[ockBias][0], 16, 16, 50);
  WriteFlatPng16(files[ockFlatDark][0], 16, 16, 50);
  EXPECT_EQ(CalibCheckReport(files),
            "Masters: dark (1 file), bias (1 file).\r\n"
            "Size 16 x 16 mono.\r\n"
            "The thermal part (dark - bias) is scaled to the EXPTIME of each FITS image when it "
            "differs.\r\n"
            "Flat dark without a flat is not used.");
}

}  // namespace
}  // namespace orvo

#include "imageio/fits_image.h"

#include <gtest/gtest.h>

#include "fits_test_files.h"
#include "imageio/image_load.h"

namespace orvo {
namespace {

using namespace fits_test;

TEST(FitsLoading, ForeignFixturesAreBelowTheLoadersMinimumSize) {
  if (!std::filesystem::exists(SharedFitsDir() / "manifest.json")) {
    GTEST_SKIP() << "no shared FITS fixtures at " << SharedFitsDir();
  }
  // All of them are 16 x 12 pixels: read in full (the colour ones demosaiced or planar), then
  // refused by the 16 x 16 minimum of every loader. The readers' tests check their values.
  const nlohmann::json manifest = LoadManifest();
  for (const auto& [name, entry] : manifest.at("files").items()) {
    ASSERT_LT(ExpectedPlanes(entry)[0].height(), 16) << name;
    TOrvoRawImage image;
    std::string error;
    EXPECT_FALSE(LoadRawImage((SharedFitsDir() / name).string(), image, error)) << name;
    EXPECT_EQ(error, "The image is too small.") << name;
    EXPECT_TRUE(image.R.empty() && image.G.empty() && image.B.empty() && image.Info.empty());
  }
}

// Interior pixels of a demosaiced linear scene base[colour] + row_step * stored_row + col.
::testing::AssertionResult LinearSceneInside(const TOrvoRawImage& image, int row_step,
                                             bool bottom_up) {
  const double base[3] = {1000, 2000, 3000};
  const TDoubleImage* planes[3] = {&image.R, &image.G, &image.B};
  const int h = image.R.height();
  for (int c = 0; c < 3; ++c) {
    if (planes[c]->width() != image.R.width() || planes[c]->height() != h) {
      return ::testing::AssertionFailure() << "plane " << c << " has another size";
    }
    for (int y = 1; y < h - 1; ++y) {
      for (int x = 1; x < image.R.width() - 1; ++x) {
        const int stored_row = bottom_up ? h - 1 - y : y;
        const double want = base[c] + row_step * stored_row + x;
        if ((*planes[c])(y, x) != want) {
          return ::testing::AssertionFailure()
                 << "colour " << c << " row " << y << " col " << x << ": " << (*planes[c])(y, x)
                 << ", expected " << want;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(FitsLoading, OwnFixturesDecideColourFromTheHeader) {
  const std::filesystem::path dir = OwnFitsDir();
  TOrvoRawImage image;
  std::string error;

  // Bayer mosaics hold base[colour] + 18 * stored_row + col, a linear scene that bilinear
  // interpolation reproduces exactly away from the border. RGGB with XBAYROFF = 1 is a GRBG
  // mosaic from the first pixel; the bottom-up file is demosaiced as stored, then flipped.
  ASSERT_TRUE(LoadRawImage((dir / "bayer_rggb_xbayroff1_i16.fits").string(), image, error))
      << error;
  ASSERT_TRUE(image.IsColour);
  EXPECT_TRUE(LinearSceneInside(image, 18, false));
  EXPECT_EQ(image.MaxValue, 32767);
  EXPECT_EQ(image.Info, "FITS: 18 x 16 px, BITPIX=16");

  ASSERT_TRUE(LoadRawImage((dir / "bayer_gbrg_bottomup_u16.fits").string(), image, error)) << error;
  ASSERT_TRUE(image.IsColour);
  EXPECT_TRUE(LinearSceneInside(image, 18, true));
  EXPECT_EQ(image.MaxValue, 65535);
  EXPECT_EQ(image.Info, "FITS: 18 x 16 px, BITPIX=16, ROWORDER=BOTTOM-UP (rows flipped)");

  // NAXIS3 = 3: planar colour, value (c + 1) * 100 + 0.5 * row + 0.25 * col.
  ASSERT_TRUE(LoadRawImage((dir / "rgb_cube_f32.fits").string(), image, error)) << error;
  ASSERT_TRUE(image.IsColour);
  const TDoubleImage* planes[3] = {&image.R, &image.G, &image.B};
  for (int c = 0; c < 3; ++c) {
    ASSERT_EQ(planes[c]->width(), 17);
    ASSERT_EQ(planes[c]->height(), 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 17; ++x)
        ASSERT_EQ((*planes[c])(y, x), (c + 1) * 100 + 0.5 * y + 0.25 * x);
  }
  EXPECT_EQ(image.MaxValue, 0);

  // NAXIS3 = 2: the first plane, monochrome.
  ASSERT_TRUE(LoadRawImage((dir / "naxis3_2_u8.fits").string(), image, error)) << error;
  EXPECT_FALSE(image.IsColour);
  EXPECT_TRUE(image.G.empty());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(image.R(y, x), 16 * y + x);
  EXPECT_EQ(image.MaxValue, 255);
  EXPECT_EQ(image.Info, "FITS: 16 x 16 px, BITPIX=8");

  // NAXIS3 = 1 with a pattern goes to the colour reader, which keeps it undemosaiced.
  ASSERT_TRUE(LoadRawImage((dir / "bayer_naxis3_1_i16.fits").string(), image, error)) << error;
  EXPECT_TRUE(image.IsColour);
  EXPECT_EQ(image.R(7, 9), 100 + 16 * 7 + 9);
  EXPECT_EQ(image.G, image.R);
  EXPECT_EQ(image.B, image.R);

  // The description shows the monochrome reader's texts.
  ASSERT_TRUE(LoadRawImage((dir / "header_texts_u8.fits").string(), image, error)) << error;
  EXPECT_EQ(image.Info,
            "FITS: 16 x 16 px, BITPIX=8, OBJECT=M42     , FILTER=O'Brien, "
            "DATE-OBS=2024-01-02T03:04:05, ROWORDER=BOTTOM-UP (rows flipped)");
}

TEST(FitsLoading, ImagesInExtensionsAndOffsetCounts) {
  const std::filesystem::path dir = OwnFitsDir();
  TOrvoRawImage image;
  std::string error;
  ASSERT_TRUE(LoadRawImage((dir / "extension_image_u16.fits").string(), image, error)) << error;
  EXPECT_FALSE(image.IsColour);
  EXPECT_EQ(image.R(5, 7), 40000 + 20 * 5 + 7);
  EXPECT_EQ(image.MaxValue, 65535);
  EXPECT_EQ(image.Info, "FITS: 20 x 16 px, BITPIX=16, OBJECT=M13     , extension 3 (SCI)");
  // The extension has no exposure time; the primary header's stands in.
  EXPECT_EQ(ImageExposureTime((dir / "extension_image_u16.fits").string()), 12.5);

  // The colour reader finds the mosaic in the extension too.
  ASSERT_TRUE(LoadRawImage((dir / "extension_bayer_i16.fits").string(), image, error)) << error;
  ASSERT_TRUE(image.IsColour);
  EXPECT_TRUE(LinearSceneInside(image, 18, false));
  EXPECT_EQ(image.Info, "FITS: 18 x 16 px, BITPIX=16, extension 1");

  // BZERO 34685: the saturated pixel holds 65535, and that is the full scale, so it counts as
  // saturated (the plain rule would give 67452, which no pixel reaches).
  ASSERT_TRUE(LoadRawImage((dir / "bzero34685_i16.fits").string(), image, error)) << error;
  EXPECT_EQ(image.R(3, 4), 65535);
  EXPECT_EQ(image.R(0, 0), 1917);
  EXPECT_EQ(image.MaxValue, 65535);
}

TEST(FitsLoading, FailuresNameTheFileAndResetTheImage) {
  const std::string narrow =
      SmallFile("narrow.FITS", Cards(15, 20), Int16BigEndian(std::vector<int>(15 * 20, 3)));
  const std::string truncated =
      SmallFile("truncated.fts", Cards(16, 16), Int16BigEndian(std::vector<int>(100, 3)));
  const std::string bad_colour = SmallFile("bad_colour.fit", Cards(16, 16, {"BAYERPAT= 'RGGB"}),
                                           Int16BigEndian(std::vector<int>(16 * 16, 3)));
  const std::pair<std::string, std::string> cases[] = {
      {narrow, "The image is too small."},
      {truncated, "truncated.fts: Unexpected end of FITS data."},
      {bad_colour, "bad_colour.fit: Unterminated FITS string."},
  };
  for (const auto& [file, message] : cases) {
    TOrvoRawImage image;
    image.Info = "stale";
    image.MaxValue = 1;
    std::string error;
    EXPECT_FALSE(LoadRawImage(file, image, error));
    EXPECT_EQ(error, message);
    EXPECT_TRUE(image.R.empty() && image.G.empty() && image.B.empty());
    EXPECT_EQ(image.MaxValue, 0);
    EXPECT_EQ(image.Info, "");
  }
}

TEST(FitsLoading, FullScaleFollowsBitpixAndScaling) {
  struct Case {
    int bitpix;
    double bscale, bzero, max_value;
  };
  // An offset beyond the unsigned convention cannot lift the full scale past the largest count
  // of the sample width.
  const Case cases[] = {{8, 1, 0, 255},
                        {16, 1, 32768, 65535},
                        {16, 0, 0, 32767},
                        {16, 2, 100, 65634},
                        {32, 1, 0, 2147483647},
                        {16, -1, 0, 0},
                        {-32, 1, 0, 0},
                        {-64, 1, 1000, 0},
                        {16, 1, 34685, 65535},
                        {16, 2, 70000, 131070},
                        {8, 1, 10, 255},
                        {8, 1, -128, 127},
                        {32, 1, 2147483648.0, 4294967295.0}};
  for (const Case& c : cases) {
    TFitsHeader header;
    header.Bitpix = c.bitpix;
    header.BScale = c.bscale;
    header.BZero = c.bzero;
    EXPECT_EQ(FitsMaxValue(header), c.max_value) << c.bitpix << " " << c.bscale << " " << c.bzero;
  }
}

TEST(FitsLoading, ExposureTimeFromHeaderCards) {
  std::vector<std::pair<std::string, double>> cases = {
      {(OwnFitsDir() / "header_texts_u8.fits").string(), 60},  // EXPOSURE 30, then EXPTIME 60
      {SmallFile(
           "exposure_only.fits",
           Cards(16, 16, {"EXPTIME =                  0.0", "EXPOSURE=                 30.0"}), ""),
       30},
      {SmallFile("no_exposure.fits", Cards(16, 16), ""), 0},
  };
  if (std::filesystem::exists(SharedFitsDir())) {
    cases.push_back({(SharedFitsDir() / "u16_bzero32768.fits").string(), 1.5});
    cases.push_back({(SharedFitsDir() / "cfitsio_u16.fits").string(), 150});  // "150."
    cases.push_back({(SharedFitsDir() / "bayer_bggr_u16.fits").string(), 30});
  }
  for (const auto& [file, seconds] : cases) EXPECT_EQ(ImageExposureTime(file), seconds) << file;
}

}  // namespace
}  // namespace orvo

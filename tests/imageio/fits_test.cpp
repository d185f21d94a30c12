/*
 * Runs the monochrome and the colour FITS reader over prepared fixtures and over files assembled
 * from header cards and raw bytes. Both usually read the same file, so that their samples, header
 * values and error texts can be compared. Expected pixels come from a formula in stored row and
 * column, with the row mirrored where the file is bottom-up. Failures are checked through two
 * helpers that turn a thrown error into its text, which lets tables list messages beside the bytes
 * that cause them.
 */
#include "imageio/fits.h"

#include <gtest/gtest.h>

#include <bit>
#include <iterator>
#include <stdexcept>

#if defined(__unix__)
#include <sys/resource.h>
#endif

#include "fits_test_files.h"
#include "imageio/debayer.h"

namespace orvo {
namespace {

using namespace fits_test;

// An empty result means that nothing was thrown; the reader's return value is not looked at.
// Exceptions other than runtime_error pass through and fail the calling test.
std::string ReadMonoError(const std::string& file) {
  TDoubleImage plane;
  TFitsHeader header;
  try {
    ReadFitsImage(file, plane, header);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Goes through the form with options so that a test can force a layout or pattern. The default
// options leave the choice to the file.
std::string ReadColourError(const std::string& file, const TFitsColorOptions& options = {}) {
  TFitsRGBImage image;
  TFitsHeader header;
  TFitsColorInfo info;
  try {
    ReadFitsRGBEx(file, image, header, info, options);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(FitsReader, ReadsEveryForeignFixtureWithItsListedValues) {
  if (!std::filesystem::exists(SharedFitsDir() / "manifest.json")) {
    GTEST_SKIP() << "no shared FITS fixtures at " << SharedFitsDir();
  }
  const nlohmann::json manifest = LoadManifest();
  // Guards against an empty or shortened manifest, with which the loop would pass without checking
  // much.
  ASSERT_GE(manifest.at("files").size(), 20u);
  for (const auto& [name, entry] : manifest.at("files").items()) {
    SCOPED_TRACE(name);
    const std::string file = (SharedFitsDir() / name).string();
    const std::vector<TDoubleImage> expected = ExpectedPlanes(entry);
    const bool bottom_up = entry.value("roworder", "") == "BOTTOM-UP";
    // The expected planes are in stored order, while the readers deliver the top row first, so a
    // bottom-up plane has to be flipped before it is compared.
    const auto as_loaded = [&](const TDoubleImage& p) { return bottom_up ? FlipRows(p) : p; };

    TDoubleImage plane;
    TFitsHeader header;
    ASSERT_TRUE(ReadFitsImage(file, plane, header));
    EXPECT_TRUE(SamePlane(plane, as_loaded(expected[0])));
    EXPECT_EQ(header.Naxis1, expected[0].width());
    EXPECT_EQ(header.Naxis2, expected[0].height());
    if (entry.contains("bitpix")) {
      EXPECT_EQ(header.Bitpix, entry["bitpix"].get<int>());
    }
    if (entry.contains("bzero")) {
      EXPECT_EQ(header.BZero, entry["bzero"].get<double>());
    }
    // The manifest lists these keys only where the writer set them on purpose.
    if (entry.contains("exptime")) {
      EXPECT_EQ(header.ExpTime, entry["exptime"].get<double>());
    }
    // A fixture without this key must give an empty pattern, so a pattern made up by the reader
    // fails here.
    EXPECT_EQ(header.BayerPat, entry.value("bayerpat", ""));
    EXPECT_EQ(header.Naxis, expected.size() > 1 ? 3 : 2);
    if (entry.contains("roworder")) {
      EXPECT_EQ(header.RowOrder, entry["roworder"].get<std::string>());
    }

    // The colour reader sees the same samples: three planes of a cube, a plain plane copied,
    // and for a Bayer mosaic each pixel's own colour.
    TFitsRGBImage rgb;
    TFitsHeader colour_header;
    TFitsColorInfo info;
    ASSERT_TRUE(ReadFitsRGB(file, rgb, colour_header, info));
    EXPECT_EQ(colour_header.Bitpix, header.Bitpix);
    const TDoubleImage* planes[3] = {&rgb.R, &rgb.G, &rgb.B};
    if (expected.size() == 3) {
      for (int c = 0; c < 3; ++c) EXPECT_TRUE(SamePlane(*planes[c], expected[c])) << c;
    } else if (header.BayerPat.empty()) {
      for (int c = 0; c < 3; ++c) EXPECT_TRUE(SamePlane(*planes[c], as_loaded(expected[0]))) << c;
    } else {
      const TDoubleImage mosaic = as_loaded(expected[0]);
      // After the flip the first loaded row is the last stored row.
      const std::string cell = ShiftBayerPattern(header.BayerPat, 0, bottom_up ? 1 : 0);
      for (int y = 0; y < mosaic.height(); ++y) {
        for (int x = 0; x < mosaic.width(); ++x) {
          // Only the colour that the pattern puts on a pixel is compared here. The other two are
          // interpolated, and their values depend on the neighbours.
          const int own = BayerColourIndex(cell[2 * (y % 2) + x % 2]);
          ASSERT_EQ((*planes[own])(y, x), mosaic(y, x)) << "row " << y << " col " << x;
        }
      }
    }
  }
}

TEST(FitsReader, ForeignBayerMosaicsDemosaicExactlyInsideTheBorder) {
  if (!std::filesystem::exists(SharedFitsDir() / "manifest.json")) {
    GTEST_SKIP() << "no shared FITS fixtures at " << SharedFitsDir();
  }
  // The bayer_* files hold base[colour] + 16 * row + col (stored rows), a linear scene that
  // bilinear interpolation reproduces exactly away from the border.
  const double base[3] = {1000, 2000, 3000};
  for (const char* name : {"bayer_rggb_u16.fits", "bayer_bggr_u16.fits", "bayer_grbg_u16.fits",
                           "bayer_rggb_bottomup_u16.fits"}) {
    SCOPED_TRACE(name);
    TFitsRGBImage rgb;
    TFitsHeader header;
    TFitsColorInfo info;
    ASSERT_TRUE(ReadFitsRGB((SharedFitsDir() / name).string(), rgb, header, info));
    const bool bottom_up = info.RowOrder == "BOTTOM-UP";
    const TDoubleImage* planes[3] = {&rgb.R, &rgb.G, &rgb.B};
    const int h = rgb.R.height();
    for (int c = 0; c < 3; ++c) {
      // The outermost pixels are left out because their averages are one-sided and miss the linear
      // value.
      for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < rgb.R.width() - 1; ++x) {
          // The formula counts stored rows, so for a flipped image of 12 rows the loaded row 1 is
          // compared with stored row 10.
          const int stored_row = bottom_up ? h - 1 - y : y;
          ASSERT_EQ((*planes[c])(y, x), base[c] + 16 * stored_row + x)
              << "colour " << c << " row " << y << " col " << x;
        }
      }
    }
  }
}

TEST(FitsReader, OwnFixturesCoverLayoutsScalingAndHeaderTexts) {
  // Unlike the shared fixtures, these have no skip: a missing file fails the test.
  const std::filesystem::path dir = OwnFitsDir();

  // Interleaved RGB, chosen explicitly: sample (y, x, c) = 1000 * (c + 1) + 10 * y + x.
  TFitsRGBImage rgb;
  TFitsHeader header;
  TFitsColorInfo info;
  TFitsColorOptions interleaved;
  interleaved.Layout = kFitsLayoutInterleaved;
  ASSERT_TRUE(
      ReadFitsRGBEx((dir / "interleaved_rgb_u16.fits").string(), rgb, header, info, interleaved));
  // The header comes back describing the image and not the file. On disk NAXIS1 = 3 holds the
  // colours, and the width and height are the second and third axes.
  EXPECT_EQ(header.Naxis1, 5);
  EXPECT_EQ(header.Naxis2, 4);
  const TDoubleImage* planes[3] = {&rgb.R, &rgb.G, &rgb.B};
  for (int c = 0; c < 3; ++c) {
    ASSERT_EQ(planes[c]->width(), 5);
    ASSERT_EQ(planes[c]->height(), 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ((*planes[c])(y, x), 1000 * (c + 1) + 10 * y + x);
  }
  // The automatic layout never picks interleaving: NAXIS3 = 4 reads as planar.
  EXPECT_EQ(ReadColourError((dir / "interleaved_rgb_u16.fits").string()), "");

  // BSCALE 2, BZERO 100, BLANK 7: stored 7 becomes 0, every other sample 2 * raw + 100 where
  // raw = 16 * row + col - 100, except that the ramp's own 7 was stored as 8.
  TDoubleImage plane;
  ASSERT_TRUE(ReadFitsImage((dir / "scaled_blank_i16.fits").string(), plane, header));
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      int raw = 16 * y + x - 100;
      // The ramp reaches 7 at row 6, col 11, as 96 + 11 - 100. It was stored as 8 there, so the
      // expected value is 2 * 8 + 100 = 116 and the pixel does not count as blank.
      if (raw == 7) raw = 8;
      const bool blank = (y == 2 && x == 3) || (y == 9 && x == 9);
      // A blank sample skips the scaling: it becomes 0 and not 2 * 7 + 100 = 114.
      ASSERT_EQ(plane(y, x), blank ? 0.0 : 2.0 * raw + 100) << y << "," << x;
    }
  }

  // Strings: the monochrome reader keeps the padding of 'M42     ', the colour reader drops it;
  // 'O''Brien' is O'Brien; EXPTIME after EXPOSURE wins; bottom-up is recognised in lower case.
  const std::string texts = (dir / "header_texts_u8.fits").string();
  ASSERT_TRUE(ReadFitsImage(texts, plane, header));
  EXPECT_EQ(header.ObjectName, "M42     ");
  EXPECT_EQ(header.Filter, "O'Brien");
  EXPECT_EQ(header.DateObs, "2024-01-02T03:04:05");
  EXPECT_EQ(header.ExpTime, 60);
  EXPECT_EQ(header.RowOrder, "BOTTOM-UP");
  // END is the last card of the first block: the data start at byte 2880.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(plane(y, x), 16 * (15 - y) + x);
  EXPECT_EQ(FitsInfoText(header),
            "FITS: 16 x 16 px, BITPIX=8, OBJECT=M42     , FILTER=O'Brien, "
            "DATE-OBS=2024-01-02T03:04:05, ROWORDER=BOTTOM-UP (rows flipped)");
  ASSERT_TRUE(ReadFitsRGB(texts, rgb, header, info));
  EXPECT_EQ(header.ObjectName, "M42");
  EXPECT_EQ(header.RowOrder, "BOTTOM-UP");
  // Both readers flip the bottom-up rows, so the copied plane must equal the monochrome one as a
  // whole.
  EXPECT_EQ(rgb.G, plane);

  // NAXIS = 3 with NAXIS3 = 1 and a pattern: automatic layout reads it as monochrome.
  ASSERT_TRUE(ReadFitsRGB((dir / "bayer_naxis3_1_i16.fits").string(), rgb, header, info));
  // The pattern is still reported although the samples were not demosaiced, so a caller can tell
  // that the data are a mosaic.
  EXPECT_EQ(info.BayerPattern, "RGGB");
  EXPECT_EQ(rgb.R(3, 5), 100 + 16 * 3 + 5);
  EXPECT_EQ(rgb.R, rgb.G);
  EXPECT_EQ(rgb.R, rgb.B);
  // Forced to Bayer it is demosaiced, as its single plane allows.
  TFitsColorOptions bayer;
  bayer.Layout = kFitsLayoutBayer;
  EXPECT_EQ(ReadColourError((dir / "bayer_naxis3_1_i16.fits").string(), bayer), "");
}

TEST(FitsReader, BayerOffsetsOfFileAndOptionsCombine) {
  // The file names RGGB with XBAYROFF = 1; its mosaic is GRBG from the first stored pixel with
  // base[colour] + 18 * row + col.
  const std::string file = (OwnFitsDir() / "bayer_rggb_xbayroff1_i16.fits").string();
  const double base[3] = {1000, 2000, 3000};
  struct Case {
    TFitsColorOptions options;
    bool exact;  // whether the resulting phase matches the stored mosaic
  };
  // The offset in the options does not replace the one in the file; the two are combined by xor.
  // The second 1 therefore cancels the first, and the pattern name decides whether the phase comes
  // out right.
  TFitsColorOptions cancel;
  cancel.XBayerOffset = 1;  // xor with the file's 1: RGGB from the origin, the wrong phase
  TFitsColorOptions named;
  named.BayerPattern = " grbg ";
  named.XBayerOffset = 1;  // xor with the file's offset gives 0: GRBG from the origin
  for (const Case& c : {Case{{}, true}, Case{cancel, false}, Case{named, true}}) {
    TFitsRGBImage rgb;
    TFitsHeader header;
    TFitsColorInfo info;
    ASSERT_TRUE(ReadFitsRGBEx(file, rgb, header, info, c.options));
    // The info keeps the automatic setting as it was asked for; it does not name the layout that
    // was chosen for the file.
    EXPECT_EQ(info.Layout, kFitsLayoutAuto);
    const TDoubleImage* planes[3] = {&rgb.R, &rgb.G, &rgb.B};
    // One verdict for a whole case, because a wrong phase must miss somewhere but may still hit
    // single pixels.
    bool all_exact = true;
    // The image is 18 wide and 16 high, so the loops cover rows 1 to 14 and columns 1 to 16 and
    // leave out the border.
    for (int k = 0; k < 3; ++k)
      for (int y = 1; y < 15; ++y)
        for (int x = 1; x < 17; ++x) all_exact &= (*planes[k])(y, x) == base[k] + 18 * y + x;
    EXPECT_EQ(all_exact, c.exact) << info.BayerPattern << " " << info.XBayerOffset;
  }
}

TEST(FitsReader, HeaderValuesParseAsWritten) {
  // D exponents, a zero EXPTIME that leaves room for EXPOSURE, and a pixel-exact check of the
  // scaling that a "1.5D+00" BSCALE must give.
  const std::string data = Int16BigEndian({-2, 0, 4, 10});
  const std::string file =
      SmallFile("d_exponent.fits",
                Cards(2, 2,
                      {"BSCALE  =              1.5D+00", "BZERO   =               -1.0d1",
                       "EXPTIME =                    0", "EXPOSURE=                30.  / s",
                       "XPIXSZ  =                 3.76", "XBINNING=                    2",
                       "DATE-OBS= '2023-05-06'"}),
                data);
  TDoubleImage plane;
  TFitsHeader header;
  ASSERT_TRUE(ReadFitsImage(file, plane, header));
  EXPECT_EQ(header.BScale, 1.5);
  EXPECT_EQ(header.BZero, -10);
  // A zero EXPTIME counts as not given, and the value of EXPOSURE is read up to the comment after
  // the slash.
  EXPECT_EQ(header.ExpTime, 30);
  EXPECT_EQ(header.XPixSz, 3.76);
  EXPECT_EQ(header.XBinning, 2);
  // Each value is the stored sample times 1.5 minus 10: -2 gives -13, 0 gives -10, 4 gives -4 and
  // 10 gives 5. All are exact in a double, so no tolerance is needed.
  EXPECT_EQ(plane(0, 0), -13);
  EXPECT_EQ(plane(0, 1), -10);
  EXPECT_EQ(plane(1, 0), -4);
  EXPECT_EQ(plane(1, 1), 5);
  EXPECT_EQ(FitsInfoText(header), "FITS: 2 x 2 px, BITPIX=16, DATE-OBS=2023-05-06");

  TFitsRGBImage rgb;
  TFitsColorInfo info;
  ASSERT_TRUE(ReadFitsRGB(file, rgb, header, info));
  EXPECT_EQ(rgb.B, plane);

  // A top-down order is printed as it stands, without the note about flipped rows that a bottom-up
  // one gets.
  header.RowOrder = "TOP-DOWN";
  EXPECT_EQ(FitsInfoText(header),
            "FITS: 2 x 2 px, BITPIX=16, DATE-OBS=2023-05-06, ROWORDER=TOP-DOWN");
}

TEST(FitsReader, ReadsLargeImagesInChunksOfWholeRows) {
  // 1100 x 1000 samples span three chunks of 1 MiB; rows of 140000 doubles are longer than a
  // chunk and are read one at a time.
  const auto value16 = [](int y, int x) { return (y * 31 + x * 7) % 60000 - 30000; };
  // A row takes 2200 bytes, so 476 whole rows fit into 1 MiB and the 1000 rows are read as 476,
  // 476 and 48.
  std::vector<int> samples;
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1100; ++x) samples.push_back(value16(y, x));
  const std::string file16 = SmallFile("chunks16.fits", Cards(1100, 1000), Int16BigEndian(samples));
  TDoubleImage plane;
  TFitsHeader header;
  ASSERT_TRUE(ReadFitsImage(file16, plane, header));
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1100; ++x) ASSERT_EQ(plane(y, x), value16(y, x)) << y << "," << x;

  // 140000 doubles take 1120000 bytes, more than the 1048576 of a chunk, so even a single row does
  // not fit.
  const int width = 140000;
  std::string bytes;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint64_t bits = std::bit_cast<uint64_t>(y * 1e6 + x + 0.25);
      // FITS stores the highest byte first, so the shift runs from 56 down to 0.
      for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(bits >> shift);
    }
  }
  std::vector<std::string> cards = Cards(width, 3);
  // Cards writes 16-bit headers, and its second card holds BITPIX; -64 announces doubles.
  cards[1] = "BITPIX  =                  -64";
  const std::string file64 = SmallFile("wide64.fits", cards, bytes);
  ASSERT_TRUE(ReadFitsImage(file64, plane, header));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < width; ++x) ASSERT_EQ(plane(y, x), y * 1e6 + x + 0.25);
}

// One malformed file with the outcome expected from either reader. The last field has a default,
// so most rows can leave it out.
struct BadCase {
  std::string name;
  std::string bytes;
  std::string mono;          // message of the monochrome reader, empty = reads
  std::string colour;        // message of the colour reader with default options
  uint64_t sparse_size = 0;  // when set, the file is extended with zeros to this size
};

TEST(FitsReader, MalformedFilesGiveTheirMessages) {
  const std::string data16 = Int16BigEndian(std::vector<int>(16 * 16, 5));
  const std::string unsupported =
      "The file does not contain a supported FITS header or image data.";
  const std::string data_end = "Unexpected end of FITS data.";
  // The limit counts the pixels of one plane. 15000 x 10000 is exactly 150000000 and goes on to
  // the data check, while 20000 x 10000 is refused, as a plane of a cube too.
  const auto too_large = [](int width, int height) {
    return "Image too large: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, at most 150000000 per plane.";
  };
  // 36 cards of 80 bytes fill the 2880-byte block exactly, so the search for END runs on into the
  // pixel data.
  std::vector<std::string> no_end = Cards(16, 16);
  while (no_end.size() < 36) no_end.push_back("COMMENT no end card");
  // The edits below replace cards by position: index 1 holds BITPIX, 2 NAXIS and 3 NAXIS1. Another
  // order in Cards would damage the wrong card without any notice.
  std::vector<std::string> xtension = Cards(16, 16);
  xtension[0] = "XTENSION= 'IMAGE   '";
  std::vector<std::string> bitpix12 = Cards(16, 16);
  bitpix12[1] = "BITPIX  =                   12";
  std::vector<std::string> no_naxis = Cards(16, 16);
  no_naxis.erase(no_naxis.begin() + 2);
  std::vector<std::string> naxis1_real = Cards(16, 16);
  naxis1_real[3] = "NAXIS1  =                 16.5";
  std::vector<std::string> naxis1 = Cards(16, 16);
  naxis1[2] = "NAXIS   =                    1";
  std::vector<std::string> cube_without_naxis3 = Cards(16, 16);
  cube_without_naxis3[2] = "NAXIS   =                    3";
  std::vector<std::string> big_cube = Cards(20000, 10000, {"NAXIS3  =                    3"});
  big_cube[2] = "NAXIS   =                    3";
  // 40 million pixels stay below the plane limit, but as doubles the single row takes 320000000
  // bytes, so the row check is the one that has to refuse it.
  std::vector<std::string> long_row = Cards(40000000, 1);
  long_row[1] = "BITPIX  =                  -64";
  // END comes early in this block, so cutting it at byte 1000 leaves a complete set of cards with
  // short padding. The colour reader names the padding, the monochrome one the data that should
  // follow.
  const std::string header16 = HeaderBytes(Cards(16, 16, {"END"}));

  // The monochrome reader is the more lenient: a first card of XTENSION, an open string or a bad
  // BSCALE or XBAYROFF stops the colour reader alone. Rows with an empty third field record that
  // difference, so making the readers agree means changing them.
  const BadCase cases[] = {
      {"empty", "", unsupported, "Unexpected end of FITS header."},
      {"spaces", std::string(2880, ' '), unsupported,
       "Only an uncompressed primary FITS image is supported."},
      {"no_end", HeaderBytes(no_end) + data16, unsupported, "Unexpected end of FITS header."},
      {"xtension", HeaderBytes(xtension) + HeaderBytes({"END"}) + data16, "",
       "Only an uncompressed primary FITS image is supported."},
      {"naxis1_negative", HeaderBytes(Cards(-5, 16, {"END"})) + data16, unsupported,
       "Invalid FITS dimensions."},
      {"naxis1_not_integer", HeaderBytes(naxis1_real) + HeaderBytes({"END"}) + data16, unsupported,
       "Invalid FITS integer: NAXIS1"},
      {"bitpix12", HeaderBytes(bitpix12) + HeaderBytes({"END"}) + data16, unsupported,
       "Unsupported FITS BITPIX."},
      {"unterminated", HeaderBytes(Cards(16, 16, {"OBJECT  = 'M42", "END"})) + data16, "",
       "Unterminated FITS string."},
      {"bad_bscale", HeaderBytes(Cards(16, 16, {"BSCALE  = one", "END"})) + data16, "",
       "Invalid FITS number: BSCALE"},
      {"bad_xbayroff", HeaderBytes(Cards(16, 16, {"XBAYROFF= 'one'", "END"})) + data16, "",
       "Invalid FITS integer: XBAYROFF"},
      {"no_naxis", HeaderBytes(no_naxis) + HeaderBytes({"END"}) + data16,
       "The FITS file does not contain a 2D image (NAXIS < 2).",
       "Missing mandatory FITS image keywords."},
      {"naxis1", HeaderBytes(naxis1) + HeaderBytes({"END"}) + data16,
       "The FITS file does not contain a 2D image (NAXIS < 2).",
       "Color API supports only NAXIS=2 or NAXIS=3."},
      {"cube_without_naxis3", HeaderBytes(cube_without_naxis3) + HeaderBytes({"END"}) + data16,
       "The FITS header has NAXIS = 3 but no valid NAXIS3.", "Invalid NAXIS3."},
      {"ends_in_padding", header16.substr(0, 1000), data_end, "Truncated FITS header padding."},
      {"short_data", header16 + data16.substr(0, 300), data_end, data_end},
      {"a_plane_at_the_limit", HeaderBytes(Cards(15000, 10000, {"END"})) + std::string(7000, 0),
       data_end, data_end},
      {"too_large", HeaderBytes(Cards(30000, 20000, {"END"})) + data16, too_large(30000, 20000),
       too_large(30000, 20000)},
      {"colour_too_large", HeaderBytes(big_cube) + HeaderBytes({"END"}) + data16,
       too_large(20000, 10000), too_large(20000, 10000)},
      {"row_too_long", HeaderBytes(long_row) + HeaderBytes({"END"}),
       "The FITS image row is too long for this application.",
       "The FITS image row is too long for this application.", 2880 * 2 + 320000000ull},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WriteFile(c.name + ".fits", c.bytes);
    // The file must be as long as its header claims, or the check for missing data could answer
    // before the one for the row. Growing it by resize_file spares the test from building 320 MB
    // in memory.
    if (c.sparse_size) std::filesystem::resize_file(file, c.sparse_size);
    EXPECT_EQ(ReadMonoError(file), c.mono);
    EXPECT_EQ(ReadColourError(file), c.colour);
    // Only the grown file is deleted at once, because of its length.
    if (c.sparse_size) std::filesystem::remove(file);
  }
  EXPECT_EQ(ReadMonoError((ScratchDir() / "missing.fits").string()), "Cannot open the FITS file.");
}

TEST(FitsReader, ReadsTheFirstImageExtensionBehindAnEmptyPrimaryHdu) {
  // astropy: an empty primary HDU (OBJECT 'primary', EXPTIME 12.5), a binary table, a 1-D IMAGE
  // extension, the image SCI (unsigned 16 bit, 40000 + 20 * row + col, OBJECT 'M13') and another
  // image that must not be read.
  const std::string file = (OwnFitsDir() / "extension_image_u16.fits").string();
  TDoubleImage plane;
  TFitsHeader header;
  ASSERT_TRUE(ReadFitsImage(file, plane, header));
  ASSERT_EQ(plane.width(), 20);
  ASSERT_EQ(plane.height(), 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(plane(y, x), 40000 + 20 * y + x) << y << "," << x;
  // The count starts with the primary HDU as 0, so the table is 1, the one-dimensional image 2 and
  // SCI 3.
  EXPECT_EQ(header.Hdu, 3);
  EXPECT_EQ(header.ExtName, "SCI");
  EXPECT_EQ(header.ObjectName, "M13     ");  // the extension's own keywords, padding kept
  // The header describes the extension alone: the 12.5 seconds of the primary HDU are not carried
  // over.
  EXPECT_EQ(header.ExpTime, 0);
  EXPECT_EQ(header.BZero, 32768);
  EXPECT_EQ(FitsInfoText(header),
            "FITS: 20 x 16 px, BITPIX=16, OBJECT=M13     , extension 3 (SCI)");

  TFitsRGBImage rgb;
  TFitsColorInfo info;
  ASSERT_TRUE(ReadFitsRGB(file, rgb, header, info));
  EXPECT_EQ(rgb.R, plane);
  EXPECT_EQ(header.Hdu, 3);
  EXPECT_EQ(header.ObjectName, "M13");

  const TFitsImageHdu hdu = FindFitsImageHdu(file);
  EXPECT_EQ(hdu.Index, 3);
  // FITS headers begin on a block boundary, so an offset that is no multiple of 2880 would point
  // into the middle of one.
  EXPECT_EQ(hdu.HeaderStart % 2880, 0u);
  EXPECT_EQ(FindFitsImageHdu((OwnFitsDir() / "naxis3_2_u8.fits").string()).Index, 0);
}

// Byte position of the header of the n-th extension (1 = the first after the primary HDU).
size_t ExtensionStart(const std::string& bytes, int n) {
  // The primary header fills at least one block, so the search starts behind it and moves by whole
  // blocks. The count goes down only on a match, because && evaluates --n just when the comparison
  // holds.
  for (size_t at = 2880; at + 8 <= bytes.size(); at += 2880) {
    if (bytes.compare(at, 8, "XTENSION") == 0 && --n == 0) return at;
  }
  // Records the failure without ending the test, and the 0 returned then points at the primary
  // header.
  ADD_FAILURE() << "no extension " << n;
  return 0;
}

// `bytes` with the value of the card `keyword` in the header starting at `start` replaced.
std::string WithCard(std::string bytes, size_t start, const std::string& keyword,
                     const std::string& value) {
  // The loop has no end condition, so the keyword must be present in this header. Otherwise the
  // search runs on into what follows and, at the end of the string, compare throws.
  for (size_t at = start;; at += 80) {
    // The first eight bytes of a card hold the keyword with its padding, so NAXIS does not match
    // NAXIS1.
    if (bytes.compare(at, 8, Card(keyword).substr(0, 8)) == 0) {
      bytes.replace(at, 80, Card(Card(keyword).substr(0, 8) + "= " + value));
      return bytes;
    }
  }
}

TEST(FitsReader, DamagedExtensionsAndFilesWithoutAnImageSayWhy) {
  std::ifstream in(OwnFitsDir() / "extension_image_u16.fits", std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), {});
  const size_t table = ExtensionStart(good, 1);
  const size_t spectrum = ExtensionStart(good, 2);
  const size_t sci = ExtensionStart(good, 3);
  // The header of SCI takes one block, so its samples start 2880 bytes after it.
  const size_t sci_data = sci + 2880;
  std::ifstream compressed_in(OwnFitsDir() / "compressed_only_i16.fits", std::ios::binary);
  const std::string compressed((std::istreambuf_iterator<char>(compressed_in)), {});
  const std::string empty_primary =
      HeaderBytes({"SIMPLE  =                    T", "BITPIX  =                    8",
                   "NAXIS   =                    0", "END"});
  const std::string no_image =
      "The FITS file holds no 2D image: its primary HDU has NAXIS = 0 "
      "and no IMAGE extension with 2 or 3 axes follows";
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;  // the same from both readers
  };
  // The announced sizes follow from the headers: 20 x 16 samples of two bytes are 640, and 9999999
  // table rows of 7 bytes are 69999993. What the file holds is counted from the end of the
  // extension's header, hence the further 2880 in the subtraction.
  const Case cases[] = {
      {"cut in a header", good.substr(0, spectrum + 300),
       "FITS extension 2 (IMAGE) is cut off inside its header."},
      {"cut in the image", good.substr(0, sci_data + 100),
       "FITS extension 3 (IMAGE) is truncated: its header announces 640 data bytes, the file "
       "holds 100."},
      {"table longer than the file", WithCard(good, table, "NAXIS2", "9999999"),
       "FITS extension 1 (BINTABLE) is truncated: its header announces 69999993 data bytes, the "
       "file holds " +
           std::to_string(good.size() - table - 2880) + "."},
      {"negative table width", WithCard(good, table, "NAXIS1", "-7"),
       "FITS extension 1 (BINTABLE) announces no valid data size in its header."},
      {"only a compressed image", compressed,
       no_image + " (extensions read: 1). Tile-compressed images are not read; uncompress the "
                  "file first (funpack)."},
      {"only a table", good.substr(0, spectrum), no_image + " (extensions read: 1)."},
      // Nothing, or no extension, after an empty primary HDU: the primary image's messages.
      {"empty primary alone", empty_primary, ""},
      {"empty primary and other bytes", empty_primary + std::string(2880, 'x'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WriteFile("damaged.fits", c.bytes);
    // An empty message does not mean success here, unlike in the table of malformed files. It
    // marks the rows where the readers fail with different texts.
    if (c.message.empty()) {
      EXPECT_EQ(ReadMonoError(file),
                "The file does not contain a supported FITS header or image data.");
      EXPECT_EQ(ReadColourError(file), "Missing mandatory FITS image keywords.");
    } else {
      EXPECT_EQ(ReadMonoError(file), c.message);
      EXPECT_EQ(ReadColourError(file), c.message);
    }
  }
}

#if defined(__unix__)
TEST(FitsReader, ChecksTheDataSizeBeforeAllocating) {
  // 150000000 announced pixels, the most a plane may have, would take 1.2 GB as doubles; the
  // file has 10 KB.
  const std::string file = WriteFile(
      "huge_claim.fits", HeaderBytes(Cards(15000, 10000, {"END"})) + std::string(7120, 0));
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(ReadMonoError(file), "Unexpected end of FITS data.");
  EXPECT_EQ(ReadColourError(file), "Unexpected end of FITS data.");
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is the peak of the whole process and never falls, so the difference shows only
  // growth beyond what earlier tests reached. On Linux it counts kB, which makes the bound 200 MB,
  // far below the 1.2 GB of a full plane.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "peak resident kB grew";
}
#endif

TEST(FitsReader, ColourLayoutsRejectWhatTheyCannotRead) {
  // Enough samples for three planes. The two-axis files use them as well, and the surplus behind
  // their single plane does no harm.
  const std::string data = Int16BigEndian(std::vector<int>(16 * 16 * 3, 1));
  const std::string plain = SmallFile("plain.fits", Cards(16, 16), data);
  std::vector<std::string> cube_cards = Cards(16, 16, {"NAXIS3  =                    3"});
  cube_cards[2] = "NAXIS   =                    3";
  const std::string cube = SmallFile("cube.fits", cube_cards, data);
  const std::string thin = SmallFile("thin.fits", Cards(1, 16, {"BAYERPAT= 'RGGB'"}),
                                     Int16BigEndian(std::vector<int>(16, 1)));
  const std::string odd_pattern = SmallFile("odd.fits", Cards(16, 16, {"BAYERPAT= 'RGBG'"}), data);

  struct Case {
    std::string file;
    int32_t layout;
    std::string pattern;
    std::string message;
  };
  // The last two rows succeed: a pattern in the options, in lower case too, stands in for one the
  // header lacks, and the mono layout accepts a cube. In the row with RGBG the letters are valid
  // but their arrangement is not, so the automatic layout reports it and does not fall back to
  // monochrome.
  const Case cases[] = {
      {plain, kFitsLayoutPlanar, "", "Planar RGB requires NAXIS3 >= 3."},
      {plain, kFitsLayoutInterleaved, "", "Interleaved RGB requires NAXIS1=3."},
      {cube, kFitsLayoutInterleaved, "", "Interleaved RGB requires NAXIS1=3."},
      {cube, kFitsLayoutBayer, "RGGB", "Bayer requires a single image plane."},
      {plain, 7, "", "Invalid FITS color layout."},
      {plain, kFitsLayoutBayer, "", "Missing or unsupported Bayer pattern."},
      {odd_pattern, kFitsLayoutAuto, "", "Missing or unsupported Bayer pattern."},
      {thin, kFitsLayoutAuto, "", "Bayer image must be at least 2x2 pixels."},
      {plain, kFitsLayoutBayer, "gbrg", ""},
      {cube, kFitsLayoutMono, "", ""},
  };
  for (const Case& c : cases) {
    TFitsColorOptions options;
    options.Layout = c.layout;
    options.BayerPattern = c.pattern;
    EXPECT_EQ(ReadColourError(c.file, options), c.message) << c.file << " layout " << c.layout;
  }
}

}  // namespace
}  // namespace orvo

/*
 * Checks the text format of exported wavefront files, from exact bytes to how another program
 * would place the rows. Each test builds a small map and mask, writes them into a fresh folder
 * with WriteWft, or with ExportWft for a whole measurement, and reads the file back. A small
 * reader that follows DFTFringe's row order turns the text into a matrix again, so orientation is
 * tested apart from formatting. Refused or failed writes must throw and leave nothing on disk.
 */
#include "report/wft_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class WftExportTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::FreshTestFolder("orvo_wft_"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps the CR LF pairs as they are on disk; text mode would turn them into LF on
  // Windows and hide a wrong line end.
  std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

// What DFTFringe makes of a file: W and H, then W x H numbers by stream extraction, the k-th
// row read landing in matrix row H - 1 - k; its displays put matrix row 0 at the bottom.
struct DftFringeView {
  int W = 0;
  int H = 0;
  std::vector<double> Data;  // matrix row i (0 = bottom of the display), column x
  bool ok = false;
  // Indices are not checked, so call this only after ok, W and H have been verified.
  double operator()(int i, int x) const { return Data[static_cast<size_t>(i) * W + x]; }
};

// Leaves ok false when the size or any of the W x H numbers cannot be read. Extraction stops at
// text such as "nan", so a value that is not a plain number shows up here as a failed read.
DftFringeView ReadLikeDftFringe(const std::string& text) {
  DftFringeView v;
  std::istringstream in(text);
  double w = 0, h = 0;
  if (!(in >> w >> h)) return v;
  v.W = static_cast<int>(w);
  v.H = static_cast<int>(h);
  v.Data.assign(static_cast<size_t>(v.W) * v.H, 0.0);
  for (int y = 0; y < v.H; ++y) {
    for (int x = 0; x < v.W; ++x) {
      double value = 0;
      if (!(in >> value)) return v;  // DFTFringe stops silently here
      v.Data[static_cast<size_t>(v.H - 1 - y) * v.W + x] = value;
    }
  }
  v.ok = true;
  return v;
}

TEST_F(WftExportTest, SmallMapExactText) {
  TDoubleImage map(3, 2);
  TByteMask mask(3, 2, 1);
  map(0, 0) = 100;
  map(0, 1) = -50;
  map(0, 2) = kNaN;
  map(1, 0) = 250;
  map(1, 1) = 75;  // outside the mask
  map(1, 2) = kInf;
  mask(1, 1) = 0;
  const fs::path file = dir_ / "a.wft";
  // Values are divided by the wavelength, so 100 / 500 gives 0.2, while NaN, infinity and the
  // masked pixel become 0. The outer ellipse has its centre and radii at (side - 1) / 2, here 1
  // and 0.5. The obstruction radii are 0.25 times those, and its centre moves by the offset times
  // half the side: 1 + 0.1 * 1.5 = 1.15 and 0.5 - 0.2 * 1 = 0.3.
  WriteWft(file, map, mask, 500, 200, 3200, 0.25, 0.1, -0.2, true);
  EXPECT_EQ(Read(file),
            "3\r\n2\r\n"
            "0.2000000000\r\n-0.1000000000\r\n0.0000000000\r\n"
            "0.5000000000\r\n0.0000000000\r\n0.0000000000\r\n"
            "outside ellipse 1.0000000000 0.5000000000 1.0000000000 0.5000000000\r\n"
            "obstruction ellipse 1.1500000000 0.3000000000 0.2500000000 0.1250000000\r\n"
            "DIAM 200.0000000000\r\n"
            "ROC 3200.0000000000\r\n"
            "Lambda 500.0000000000\r\n"
            "Do Not use null1\r\n");
}

// Coma along y on a 64 x 64 map: DFTFringe must see the same wavefront, top at the top.
TEST_F(WftExportTest, DftFringeSeesTheMapUpright) {
  const int n = 64;
  const double c = (n - 1) * 0.5;
  const double radius = n * 0.5 - 0.5;
  const double coma_nm = 120;
  const double lambda = 600;
  TDoubleImage map(n, n);
  TByteMask mask(n, n);
  for (int r = 0; r < n; ++r) {
    for (int col = 0; col < n; ++col) {
      const double x = (col - c) / radius;
      const double y = (c - r) / radius;  // row 0 is the top of the pupil
      const double rho2 = x * x + y * y;
      if (rho2 > 1) continue;
      mask(r, col) = 1;
      map(r, col) = coma_nm * (3 * rho2 - 2) * y;
    }
  }
  const fs::path file = dir_ / "coma.wft";
  WriteWft(file, map, mask, lambda, 150, 2400, 0, 0, 0, true);
  const DftFringeView view = ReadLikeDftFringe(Read(file));
  ASSERT_TRUE(view.ok);
  ASSERT_EQ(view.W, n);
  ASSERT_EQ(view.H, n);

  // Coma Y coefficient in DFTFringe's frame: y grows with the matrix row.
  double num = 0, den = 0;
  // Least-squares fit of one term: sum(v * z) / sum(z * z) returns the coefficient exactly when
  // the data is a multiple of z. Matrix row i holds map row n - 1 - i, whose y is the same (i - c)
  // / radius, so the fit gives 120 / 600 = 0.2. An upside-down file would give -0.2.
  for (int i = 0; i < n; ++i) {
    for (int col = 0; col < n; ++col) {
      const double x = (col - c) / radius;
      const double y = (i - c) / radius;
      const double rho2 = x * x + y * y;
      if (rho2 > 1) continue;
      const double z = (3 * rho2 - 2) * y;
      num += view(i, col) * z;
      den += z * z;
    }
  }
  EXPECT_NEAR(num / den, coma_nm / lambda, 1e-9);
  // Near the top of the pupil (map row 2) is near the top of DFTFringe's display.
  ASSERT_EQ(mask(2, n / 2), 1);
  EXPECT_NEAR(view(n - 3, n / 2), map(2, n / 2) / lambda, 1e-10);
  // The value is about 0.12 here, so the sign is tested too and a map of zeros cannot pass.
  EXPECT_GT(view(n - 3, n / 2), 0.1);
}

TEST_F(WftExportTest, ValueLinesAndTrailer) {
  // A wavelength that is zero, negative, NaN or infinite is replaced by 632.8. The tiny 1e-300 is
  // positive and finite, so it is used as given, though the Lambda line shows it as zero.
  struct Case {
    double lambda;
    double obstruction;
    bool closing;
    double used_lambda;
  } cases[] = {
      {550, 0, true, 550},    {0, 0.3, true, 632.8},  {-10, 0, false, 632.8},
      {kNaN, 0, true, 632.8}, {kInf, 0, true, 632.8}, {1e-300, 0, true, 1e-300},
  };
  TDoubleImage map(4, 4, 0);
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) map(r, col) = (r * 4 + col - 7) * 31.6;
  }
  map(2, 2) = kNaN;
  const TByteMask mask(4, 4, 1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lambda);
    const fs::path file = dir_ / "t.wft";
    WriteWft(file, map, mask, k.lambda, 100, 1000, k.obstruction, 0, 0, k.closing);
    const std::string text = Read(file);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(text.substr(start, end - start));
    }
    // The loop leaves start just behind the last CR LF, so equality means that no unfinished line
    // follows.
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
    // Two size lines, 16 values and four fixed trailer lines, plus one each for an obstruction and
    // the closing line.
    ASSERT_EQ(lines.size(), 2 + 16 + 4u + (k.obstruction > 0) + k.closing);
    for (int i = 0; i < 16; ++i) {
      const std::string& line = lines[2 + i];
      // Index 10 is row 2, column 2, the NaN pixel, which must be written as 0.
      const double expected = i == 10 ? 0 : map(i / 4, i % 4) / k.used_lambda;
      char* end = nullptr;
      const double value = std::strtod(line.c_str(), &end);
      EXPECT_EQ(*end, '\0') << line;
      EXPECT_TRUE(std::isfinite(value)) << line;
      if (std::isfinite(expected)) {
        EXPECT_NEAR(value, expected, 5e-11) << line;
      } else {
        EXPECT_EQ(line, "0.0000000000");  // a value overflowing to infinity
      }
      // The point and ten decimals make 11 characters, however many digits stand before the point.
      EXPECT_EQ(line.size() - line.find('.'), 11u) << line;
    }
    size_t at = 18;
    EXPECT_EQ(lines[at++], "outside ellipse 1.5000000000 1.5000000000 1.5000000000 1.5000000000");
    if (k.obstruction > 0) {
      EXPECT_EQ(lines[at++],
                "obstruction ellipse 1.5000000000 1.5000000000 0.4500000000 0.4500000000");
    }
    EXPECT_EQ(lines[at++], "DIAM 100.0000000000");
    EXPECT_EQ(lines[at++], "ROC 1000.0000000000");
    EXPECT_EQ(lines[at++].rfind("Lambda ", 0), 0u);
    EXPECT_EQ(lines[at - 1], "Lambda " + std::string(k.used_lambda == 632.8 ? "632.8000000000"
                                                     : k.used_lambda == 550 ? "550.0000000000"
                                                                            : "0.0000000000"));
    if (k.closing) {
      EXPECT_EQ(lines[at++], "Do Not use null1");
    }
  }
}

// A side of 1 is refused like an empty map; its ellipse radius (1 - 1) / 2 would be zero. The mask
// must match in both width and height, so each is wrong once on its own.
TEST_F(WftExportTest, RefusedMapsLeaveNoFile) {
  struct Case {
    TDoubleImage map;
    TByteMask mask;
    const char* message;
  } cases[] = {
      {TDoubleImage(), TByteMask(), "No wavefront to export."},
      {TDoubleImage(1, 5), TByteMask(1, 5), "No wavefront to export."},
      {TDoubleImage(5, 1), TByteMask(5, 1), "No wavefront to export."},
      {TDoubleImage(4, 4), TByteMask(4, 3), "The mask does not match the wavefront map."},
      {TDoubleImage(4, 4), TByteMask(3, 4), "The mask does not match the wavefront map."},
      {TDoubleImage(4, 4), TByteMask(), "The mask does not match the wavefront map."},
  };
  const fs::path file = dir_ / "refused.wft";
  for (const Case& k : cases) {
    try {
      WriteWft(file, k.map, k.mask, 500, 100, 1000, 0, 0, 0, true);
      ADD_FAILURE() << "no error for " << k.map.width() << " x " << k.map.height();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
    // The cases share one path, so a file left by one would also fail those after it.
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(WftExportTest, UnwritablePathThrowsAndKeepsNothing) {
  const fs::path file = dir_ / "missing_folder" / "a.wft";
  EXPECT_THROW(
      WriteWft(file, TDoubleImage(2, 2), TByteMask(2, 2, 1), 500, 100, 1000, 0, 0, 0, true),
      std::runtime_error);
  // The writer must not create the missing parent folder either.
  EXPECT_FALSE(fs::exists(dir_ / "missing_folder"));
}

TEST_F(WftExportTest, ExportTakesTheMeasurement) {
  TSHResult result;
  result.Valid = true;
  result.Map = TDoubleImage(2, 2, 316.4);
  result.Mask = TByteMask(2, 2, 1);
  TSHMeasurement m = NewMeasurement();
  m.Sensor.WavelengthNm = 632.8;
  m.System.DiameterMm = 203.2;
  m.System.FocalMm = 1200;
  m.System.ObstructionPct = 20;
  struct Case {
    TSHTestMode mode;
    const char* roc;
  } cases[] = {{tmSinglePass, "ROC 2400.0000000000"},
               {tmDoublePass, "ROC 2400.0000000000"},
               {tmCentreOfCurvature, "ROC 1200.0000000000"}};
  for (const Case& k : cases) {
    m.System.TestMode = k.mode;
    const fs::path file = dir_ / "export.wft";
    ExportWft(file, result, m);
    const std::string text = Read(file);
    // 316.4 / 632.8 = 0.5 shows that the sensor's wavelength is used. The obstruction arrives in
    // percent and is written as a radius: 20 / 100 * 0.5 = 0.1, centred on the pupil.
    EXPECT_NE(text.find("\r\n0.5000000000\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nobstruction ellipse 0.5000000000 0.5000000000 0.1000000000 "
                        "0.1000000000\r\nDIAM 203.2000000000\r\n" +
                        std::string(k.roc) + "\r\nLambda 632.8000000000\r\nDo Not use null1\r\n"),
              std::string::npos)
        << text;
  }
  // The map and mask are still good, so only the Valid flag can cause the refusal.
  result.Valid = false;
  try {
    ExportWft(dir_ / "invalid.wft", result, m);
    ADD_FAILURE() << "an invalid result was exported";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No result to export.");
  }
  EXPECT_FALSE(fs::exists(dir_ / "invalid.wft"));
}

}  // namespace
}  // namespace orvo

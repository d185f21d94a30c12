/*
 * Checks the text protocol that BuildProtocolText makes from a measurement, its reference, the
 * wavefront result and the optics figures. The inputs come either from simulated images that run
 * through the real analysis, where figures are compared with the known wavefront, or from results
 * filled by hand, where the exact text and decimals are compared. The protocol is a list of lines
 * in blocks parted by blank lines, so the helpers find a line by its start, cut out a block and
 * split table rows at tabs. Searches return the line count when nothing matches, which is why
 * tests assert a found index before they read around it.
 */
#include "report/protocol_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "optics/zernike.h"
#include "protocol_test_data.h"

namespace orvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::ProtocolInputs;
using testing::SimulatedProtocol;

// Marks a figure that could not be computed. The tests expect it as "-" in tables and value lines,
// while a NaN conic uncertainty or conic ratio drops its part of the text altogether.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The closing block, one element per line of the protocol. Neighbouring literals without a comma
// between them join into one element, so this holds eight lines although it takes more rows here;
// a lost or added comma changes the count that the end-of-protocol check relies on.
const std::vector<std::string> kMethodLines = {
    "METHOD",
    "Spot displacement d against the reference -> mean wavefront slope over every lenslet",
    "d * pixel / f_lenslet; least-squares fit of the slopes by the gradients of the circle Zernike",
    "modes (modal) and Southwell zonal integration. The coefficients are the projections of the "
    "modal",
    "map onto the Zernike basis orthonormalised on the pupil mask (system of OrvoEpsilon and",
    "OrvoBeta). Several images: slopes averaged, every image fitted alone for the uncertainty.",
    "Piston and tilt are removed; defocus when chosen (always at the centre of curvature, where "
    "the",
    "expected wavefront of the target conic is subtracted).",
};

// Puts the parts of the inputs into the order BuildProtocolText takes. The text also carries the
// current date and time, so tests compare blocks or single lines and not two whole protocols.
TStringArray Build(const ProtocolInputs& p, const std::string& version = "1.2.3") {
  return BuildProtocolText(p.measurement, p.reference, p.result, p.optics, version);
}

// Index of the first line that starts with `prefix`, or the line count when there is none.
size_t FindLine(const TStringArray& lines, const std::string& prefix) {
  // rfind with position 0 can match only at the very start of the line, which makes it a prefix
  // test. The prefix has to be long enough to be unique, since the first hit wins: "RESULTS" would
  // also match "RESULTS: not available".
  return static_cast<size_t>(
      std::find_if(lines.begin(), lines.end(),
                   [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
      lines.begin());
}

bool HasLine(const TStringArray& lines, const std::string& prefix) {
  return FindLine(lines, prefix) < lines.size();
}

// The lines from the one that starts with `first` up to the next blank line.
TStringArray Block(const TStringArray& lines, const std::string& first) {
  // When no line matches, start equals the line count, the loop does not run and the block comes
  // back empty, so a missing section shows up as a failed comparison of its lines.
  const size_t start = FindLine(lines, first);
  TStringArray block;
  for (size_t k = start; k < lines.size() && !lines[k].empty(); ++k) block.push_back(lines[k]);
  return block;
}

// The first line of every block: the section headings.
TStringArray Headings(const TStringArray& lines) {
  // A heading is a filled line right after a blank one. The loop starts at 1, so the title line of
  // the protocol is not counted, and several blank lines in a row would still give one heading.
  TStringArray headings;
  for (size_t k = 1; k < lines.size(); ++k)
    if (lines[k - 1].empty() && !lines[k].empty()) headings.push_back(lines[k]);
  return headings;
}

// Splits a table row at its tabs and keeps empty cells, also the one after a trailing tab:
// "1\ta\t" gives "1", "a" and "". The cell count therefore tells whether a row ends in an empty
// note column or has none.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // Without a further tab, tab is npos and the length tab - start is still far larger than the
    // line, so substr stops at the end and returns the last cell.
    cells.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return cells;
    start = tab + 1;
  }
}

// Formats a time as the protocol's date line is expected to show it: local time, to the minute.
std::string Clock(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// A simulated measurement analysed in every test mode: the structure of the whole protocol, the
// lines the test mode decides, and the coefficients against the simulated wavefront.
TEST(BuildProtocolText, SimulatedResultInEachTestMode) {
  struct Case {
    int test_mode;
    // The centre of curvature has 0 here because its coefficients are not compared with the
    // simulated wavefront; the check further down skips that mode.
    double scale;  // of the true wavefront in the result: double pass passes it twice
    std::vector<std::string> system_lines;
  };
  // The aperture and length are the same throughout: 1600 / 200 gives f/8. At the centre of
  // curvature the 1600 mm are the radius, so the focal length is 800 mm and the ratio f/4.
  const std::vector<Case> cases = {
      {0,
       1.0,
       {"TESTED SYSTEM", "Test: single pass", "Aperture: 200.00 mm, central obstruction 0.0 %",
        "Focal length: 1600.00 mm (f/8.00)"}},
      {1,
       0.5,
       {"TESTED SYSTEM", "Test: double pass (autocollimation)",
        "Aperture: 200.00 mm, central obstruction 0.0 %", "Focal length: 1600.00 mm (f/8.00)"}},
      {2,
       0.0,
       {"TESTED SYSTEM", "Test: mirror at the centre of curvature",
        "Aperture: 200.00 mm, central obstruction 0.0 %",
        "Radius of curvature: 1600.00 mm (focal length 800.0 mm, f/4.00)",
        "Target conic constant: -1.0000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("test mode " + std::to_string(c.test_mode));
    const ProtocolInputs p = SimulatedProtocol(c.test_mode, 2);
    ASSERT_TRUE(p.result.Valid) << p.result.ErrorText;
    ASSERT_TRUE(p.optics.Valid);
    // The minute can change while the protocol is built, so the time is taken on both sides and
    // either one is accepted in the date line.
    const std::time_t before = std::time(nullptr);
    const TStringArray lines = Build(p);
    const std::time_t after = std::time(nullptr);

    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "ORVOWAVE - PROTOCOL");
    EXPECT_EQ(lines[1], "Program version: 1.2.3");
    EXPECT_TRUE(lines[2] == "Date: " + Clock(before) || lines[2] == "Date: " + Clock(after))
        << lines[2];
    EXPECT_EQ(lines[3], "");  // no title, no "System: " line
    // Each element has to be a single line, because blocks are recognised by blank elements; a
    // break inside an element would hide a line from these helpers.
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }

    // Compared as prefixes: the results of the search are whole lines, and the coefficient heading
    // runs on into a second line that belongs to the same block.
    std::vector<std::string> headings = {"SENSOR",
                                         "TESTED SYSTEM",
                                         "CALIBRATION",
                                         "MEASUREMENT IMAGES",
                                         "PUPIL AND RECONSTRUCTION",
                                         "RESULTS (wavefront error at the focus)",
                                         "WARNINGS",
                                         "ZERNIKE COEFFICIENTS (n, m as Epsilon: ANSI order, "
                                         "unit RMS, m > 0 cos, m < 0 sin, angle from x"};
    // This block stands between the coefficient table and the method, so it has to be added before
    // "METHOD" to keep the order.
    if (c.test_mode == 2) headings.push_back("As measured at the centre of curvature");
    headings.push_back("METHOD");
    const TStringArray found = Headings(lines);
    ASSERT_EQ(found.size(), headings.size()) << ::testing::PrintToString(found);
    for (size_t k = 0; k < headings.size(); ++k) EXPECT_EQ(found[k].rfind(headings[k], 0), 0u);

    // The default sensor: 5 um / 5.2 mm = 0.9615 mrad per pixel, 150 um / 5 um = 30 px.
    EXPECT_THAT(Block(lines, "SENSOR"),
                ElementsAre("SENSOR",
                            "Lenslet pitch: 150.00 um, lenslet focal length 5.200 mm, pixel "
                            "5.000 um (nominal pitch 30.00 px)",
                            "Wavelength: 632.8 nm",
                            "Sensitivity: 1 px displacement = 0.962 mrad wavefront slope",
                            "Orientation: as imaged"));
    EXPECT_THAT(Block(lines, "TESTED SYSTEM"), ElementsAreArray(c.system_lines));
    EXPECT_THAT(
        Block(lines, "CALIBRATION"),
        ElementsAre("CALIBRATION", "Source: Reference image",
                    "Reference image: /data/bench/reference.fits", "Reference: reference.fits",
                    ::testing::StartsWith(std::to_string(p.reference.Spots.size()) + " lenslets")));

    // Entries 2 and 4 are the result's two images; 1 is disabled and 3 failed.
    const TStringArray images = Block(lines, "MEASUREMENT IMAGES");
    // Heading, column titles and four entries: disabled, first image, failed, second image. Entry
    // number e is at index e + 1.
    ASSERT_EQ(images.size(), 6u);
    EXPECT_EQ(images[1],
              "#\tfile\tuse\tspots\tsaturated\tmax shift [pitch]\tRMS [nm]\ttilt x [nm]\ttilt y "
              "[nm]\tnote");
    EXPECT_EQ(images[2], "1\told.fits\tno\t-\t-\t-\t-\t-\t-\t");
    EXPECT_EQ(images[4],
              "3\tspots_bad.fits\tyes\t-\t-\t-\t-\t-\t-\tspots_bad.fits: Cannot open the file.");
    // Here entry counts the images of the result, not the rows. Result image 0 is row 3 with
    // number 2, and result image 1 is row 5 with number 4, so a protocol that took the row number
    // as index into the result's figures would fail.
    for (int entry = 0; entry < 2; ++entry) {
      const std::vector<std::string> cells = Cells(images[3 + 2 * entry]);
      ASSERT_EQ(cells.size(), 10u);
      EXPECT_EQ(cells[0], std::to_string(2 + 2 * entry));
      EXPECT_EQ(cells[1], "spots_" + std::to_string(entry + 1) + ".fits");
      EXPECT_EQ(cells[2], "yes");
      EXPECT_EQ(cells[6], FormatFixed(p.result.ImageRmsNm[entry], 1));
      EXPECT_EQ(cells[7], FormatFixed(p.result.ImageTiltXNm[entry], 0));
      EXPECT_EQ(cells[9], "");
    }

    const TStringArray reconstruction = Block(lines, "PUPIL AND RECONSTRUCTION");
    // The lines at 2 and 5, the lenslet count and the slope residual, depend on the simulation and
    // are compared with fixed figures in HandMadeResultLines.
    ASSERT_EQ(reconstruction.size(), 6u);
    EXPECT_EQ(reconstruction[1], "Pupil x, y, r: 639.5, 479.5, 432.0 px (entered)");
    // Radial order 6 has (6 + 1) * (6 + 2) / 2 = 28 modes, piston included.
    EXPECT_EQ(reconstruction[3],
              std::string("Zernike modes: radial order 6, 28 modes (n, m; ANSI order); removed: "
                          "piston, tilt") +
                  (c.test_mode == 2 ? ", defocus" : ""));
    EXPECT_EQ(reconstruction[4], "Wavefront map and statistics: modal (Zernike)");

    // The table holds j = 1 .. 27 with the true coefficients; piston and tilt are removed, and
    // defocus at the centre of curvature, whose coefficients are the measured ones less the
    // expected spherical aberration of the target conic.
    const size_t table = FindLine(lines, "n\tm\tterm\t");
    // Also fails when the table is missing, as FindLine then returns the line count. The rows
    // below can be indexed without further checks.
    ASSERT_LT(table + 27, lines.size());
    EXPECT_EQ(lines[table], "n\tm\tterm\tcoef [nm]\tsigma [nm]\twaves\tcircle fit [nm]\tnote");
    // Piston, j = 0, has no row, so the row of mode j is exactly j lines below the column titles.
    for (int j = 1; j <= 27; ++j) {
      const std::vector<std::string> cells = Cells(lines[table + static_cast<size_t>(j)]);
      ASSERT_GE(cells.size(), 7u) << j;
      const TZernikeNM nm = ZernikeNM(j);
      EXPECT_EQ(cells[0], std::to_string(nm.n));
      EXPECT_EQ(cells[1], std::to_string(nm.m));
      const double coef = std::stod(cells[3]);
      // Both printed values are rounded: the coefficient to 0.01 nm, worth at most 0.000008 waves,
      // and the waves to 0.0001, worth at most 0.00005. Together they stay just below the
      // tolerance.
      EXPECT_NEAR(std::stod(cells[5]), coef / 632.8, 0.00006) << j;
      const bool removed = j <= 2 || (c.test_mode == 2 && j == 4);
      // Unlike the image table, a coefficient row without a note ends after the circle fit, with
      // no trailing tab: seven cells, or eight with the note.
      EXPECT_EQ(cells.size(), removed ? 8u : 7u) << j;
      if (removed) {
        EXPECT_EQ(cells[7], "removed");
      }
      // Tilt is left out because it is removed from the result. In double pass the expected values
      // are halved, such as 30 nm of defocus for the simulated 60 nm; the 1.5 nm leave room for
      // the centroid noise.
      if (c.test_mode != 2 && j >= 3) {
        EXPECT_NEAR(coef, c.scale * testing::ProtocolTruth()[static_cast<size_t>(j)], 1.5) << j;
      }
    }
    // In ANSI order j = (n * (n + 2) + m) / 2, so row 1 is (1, -1) and row 12 is (4, 0).
    EXPECT_EQ(Cells(lines[table + 1])[2], "Tilt Y");
    EXPECT_EQ(Cells(lines[table + 12])[2], ZernikeName(4, 0));

    const size_t defocus = FindLine(lines, "Defocus term ");
    if (c.test_mode == 2) {
      EXPECT_EQ(defocus, lines.size());
      EXPECT_TRUE(HasLine(lines, "Surface PV / RMS: "));
      EXPECT_TRUE(HasLine(lines, "Best fit conic constant: "));
      EXPECT_THAT(lines[FindLine(lines, "As measured")],
                  ::testing::MatchesRegex(".*Z\\(2,0\\) -?[0-9]+\\.[0-9], Z\\(4,0\\) "
                                          "-?[0-9]+\\.[0-9], Z\\(6,0\\) -?[0-9]+\\.[0-9] nm"));
    } else {
      // f/8: 8 * 64 * 2 sqrt(3) * a4 [nm] * 1e-3 um, about 106 um for 60 nm.
      ASSERT_LT(defocus, lines.size());
      // match points into the matched line, so lines has to outlive it and stay unchanged while
      // the two numbers are read.
      std::smatch match;
      ASSERT_TRUE(std::regex_match(lines[defocus], match,
                                   std::regex("Defocus term (-?[0-9]+\\.[0-9]) nm RMS = focus "
                                              "offset (-?[0-9]+\\.[0-9]) um")))
          << lines[defocus];
      const double a4 = std::stod(match[1]);
      EXPECT_NEAR(a4, 60 * c.scale, 1.5);
      // The expected offset is computed from the printed term, not from the 60 nm. Rounding the
      // term to 0.1 nm shifts the offset by up to 0.09 um and rounding the offset adds 0.05 um,
      // which the 0.2 um cover.
      EXPECT_NEAR(std::stod(match[2]), 8 * 64 * 2 * std::sqrt(3.0) * a4 * 1e-3, 0.2);
      EXPECT_FALSE(HasLine(lines, "Surface PV / RMS: "));
      EXPECT_FALSE(HasLine(lines, "As measured"));
    }
    EXPECT_TRUE(HasLine(lines, "Strehl (PSF): " + FormatFixed(p.optics.StrehlPsf, 3)));
    // With two images their scatter enters the uncertainty; a single image gets the wording about
    // the formal error of the fit, as in HandMadeResultLines.
    EXPECT_TRUE(HasLine(
        lines, "Uncertainties: Monte Carlo from the scatter of the images and the fit (1 sigma)"));
    EXPECT_TRUE(HasLine(lines, "spots_bad.fits: not used - "));

    // One more than the method block, for the blank line that has to stand before it.
    ASSERT_GE(lines.size(), kMethodLines.size() + 1);
    EXPECT_EQ(TStringArray(lines.end() - 8, lines.end()), kMethodLines);
    EXPECT_EQ(lines[lines.size() - 9], "");
  }
}

// The words for x, y and sign are appended in this fixed order, and "as imaged" appears when none
// applies. The result is left at its default, as the sensor block needs no analysis.
TEST(BuildProtocolText, OrientationLine) {
  struct Case {
    bool flip_x, flip_y, invert;
    const char* line;
  };
  const Case cases[] = {
      {false, false, false, "Orientation: as imaged"},
      {true, false, true, "Orientation: x flipped sign inverted"},
      {false, true, false, "Orientation: y flipped"},
      {true, true, true, "Orientation: x flipped y flipped sign inverted"},
  };
  for (const Case& c : cases) {
    ProtocolInputs p;
    p.measurement.Options.FlipX = c.flip_x;
    p.measurement.Options.FlipY = c.flip_y;
    p.measurement.Options.InvertSign = c.invert;
    // The orientation is expected as the last line of the sensor block; a line added after it
    // would be compared instead.
    EXPECT_EQ(Block(Build(p), "SENSOR").back(), c.line);
  }
}

// The source of the reference, with its file only for the source that uses it, and the lines
// of the reference information one by one.
TEST(BuildProtocolText, CalibrationLines) {
  struct Case {
    TSHCalSource source;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {csImage,
       {"CALIBRATION", "Source: Reference image", "Reference image: /r/ref.fits",
        "Reference: not set."}},
      {csFile,
       {"CALIBRATION", "Source: Calibration file", "Calibration file: /r/cal.json",
        "Reference: not set."}},
      {csIdealGrid, {"CALIBRATION", "Source: Ideal grid (no reference)", "Reference: not set."}},
  };
  // Both file names are set in every case, so a protocol that prints the file of a source not in
  // use fails. The ideal grid shows neither.
  for (const Case& c : cases) {
    ProtocolInputs p;
    p.measurement.CalSource = c.source;
    p.measurement.RefImageFile = "/r/ref.fits";
    p.measurement.CalFile = "/r/cal.json";
    EXPECT_THAT(Block(Build(p), "CALIBRATION"), ElementsAreArray(c.lines));
  }
  ProtocolInputs p;
  p.measurement.CalSource = csFile;  // without a file: no file line
  p.reference.Valid = true;
  p.reference.SourceText = "cal.json";
  p.reference.SaturatedCount = 4;
  const TStringArray lines = Block(Build(p), "CALIBRATION");
  // Heading, source, reference, lenslet count and saturated spots. The file line is missing
  // because CalFile is empty, which moves the reference up to index 2.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "Reference: cal.json");
  EXPECT_EQ(lines[4], "4 saturated reference spots!");
}

// One row per entry: numbers from 1, the bare name (of a Windows path too), the spot columns
// only for a valid evaluation, the result columns of the entry that names the image.
TEST(BuildProtocolText, ImageTableRows) {
  ProtocolInputs p;
  TSHImageItem a;
  // The backslashes have to count as separators on any platform, since a measurement can hold
  // paths written under Windows.
  a.FileName = "C:\\Data\\Run 1\\a.fits";
  a.Eval.Valid = true;
  a.Eval.Stats.ValidCount = 1270;
  a.Eval.Stats.SaturatedCount = 3;
  // Exactly halfway between two printed values, and exact in binary: the expected text is 0.12,
  // rounded to the even digit. The tilts -5.5 and 101.5 follow the same rule as -6 and 102.
  a.Eval.Stats.MaxDeviation = 0.125;
  TSHImageItem b;
  b.FileName = "/data/b.fits";
  b.Enabled = false;
  TSHImageItem c = a;
  c.FileName = "c.fits";
  c.Eval.Stats.MaxDeviation = kNaN;
  p.measurement.Images = {a, b, c};
  // The result lists the images in reverse on purpose: its first figures belong to the third row
  // and its second to the first row. The row of b is named nowhere and shows "-" in the result
  // columns. The tilt of -0.2 has to print as 0, without a minus sign.
  p.result.ImageIndex = {2, 0};
  p.result.ImageRmsNm = {12.34, kNaN};
  p.result.ImageTiltXNm = {-5.5, 101.5};
  p.result.ImageTiltYNm = {7.49, -0.2};
  EXPECT_THAT(Block(Build(p), "MEASUREMENT IMAGES"),
              ElementsAre(::testing::_, ::testing::_, "1\ta.fits\tyes\t1270\t3\t0.12\t-\t102\t0\t",
                          "2\tb.fits\tno\t-\t-\t-\t-\t-\t-\t",
                          "3\tc.fits\tyes\t1270\t3\t-\t12.3\t-6\t7\t"));
}

// A result with a different value in nearly every field, so that a swapped field shows in the
// text. It is meant for 6 or 28 modes, the full sets of radial order 2 and 6; another count would
// not fit the order set here.
TSHResult HandMadeResult(int mode_count) {
  TSHResult r;
  r.Valid = true;
  r.ZernikeOrder = mode_count == 6 ? 2 : 6;
  r.ModeCount = mode_count;
  for (int j = 0; j < mode_count; ++j) {
    // Simple ramps over j make each row predictable: the coefficient is -15 at j = 1, 15 at j = 4
    // and 245 at j = 27, while the measured one is 100 + j.
    r.CoefNm.push_back(10.0 * j - 25);
    r.CoefSigmaNm.push_back(0.5 + j);
    r.CircleCoefNm.push_back(-3.0 * j);
    r.MeasuredCoefNm.push_back(100.0 + j);
    // Defocus alone is flagged. The note column follows these flags, so the tilt rows stay without
    // "removed", although the reconstruction line names piston and tilt as removed in any case.
    r.Removed.push_back(j == 4);
  }
  r.CoefSigmaNm[3] = kNaN;
  r.Pupil = {true, 640.25, 480.75, 431.96};
  r.PupilAuto = true;
  r.Lenslets.resize(1270);
  r.LensletsAcross = 28.84;
  r.ImagesUsed = 1;
  // A PV of 0 would divide by zero in the lambda fraction, hence the expected "lambda/inf". The
  // RMS of 31.64 nm gives 632.8 / 31.64 = 20.0.
  r.PvNm = 0;
  r.PvUncNm = 1.25;
  r.RmsNm = 31.64;
  r.RmsUncNm = kNaN;
  r.ModalPvNm = 150.04;
  r.ModalRmsNm = 31.66;
  r.ZonalPvNm = kNaN;
  r.ZonalRmsNm = kNaN;
  r.Strehl = 0.9635;
  r.StrehlUnc = 0.0042;
  r.SurfacePvNm = 75.02;
  r.SurfaceRmsNm = 15.82;
  r.SlopeResidualNm = 2.35;
  r.BestConic = -0.98765;
  r.BestConicUnc = kNaN;
  r.ConicRatioPct = kNaN;
  r.FocusOffsetMm = 0.17745;
  r.AstigNm = 12.34;
  r.ComaNm = kNaN;
  // Rounds to zero at one decimal and is expected as "0.0", not "-0.0".
  r.TrefoilNm = -0.04;
  r.SphericalNm = -7.25;
  r.Reliability = rlLimited;
  // The Windows line breaks here and in the warnings have to be split into separate lines, with no
  // carriage return left behind.
  r.ReliabilityText = "- only one image\r\n- few lenslets";
  r.Warnings = "first warning\r\nsecond warning";
  return r;
}

// Every field of a hand-made result in its place, with its decimals, NaN as "-", a PV of 0 as
// "lambda/inf" and the conditional lines of the results.
TEST(BuildProtocolText, HandMadeResultLines) {
  ProtocolInputs p;
  p.result = HandMadeResult(28);
  // Selects the zonal wording although the zonal figures are NaN; the wavefront lines take PvNm
  // and RmsNm as they stand, and the missing zonal pair prints as "-".
  p.measurement.Options.Reconstruction = rcZonal;
  const TStringArray lines = Build(p);

  EXPECT_THAT(
      Block(lines, "PUPIL AND RECONSTRUCTION"),
      ElementsAre(
          "PUPIL AND RECONSTRUCTION", "Pupil x, y, r: 640.2, 480.8, 432.0 px (automatic)",
          "Lenslets used: 1270, 28.8 across the diameter; images used: 1",
          "Zernike modes: radial order 6, 28 modes (n, m; ANSI order); removed: piston, tilt, "
          "defocus",
          "Wavefront map and statistics: zonal (Southwell)",
          "Slope residual of the modal fit (RMS): 2.4 nm per pupil radius"));
  // The whole block is compared, so it also proves absences: the optics are not valid, hence no
  // "Strehl (PSF)" line, and the default test mode shows no surface or conic lines. The offset of
  // 0.17745 mm is printed in micrometres.
  EXPECT_THAT(
      Block(lines, "RESULTS"),
      ElementsAre(
          "RESULTS (wavefront error at the focus)", "Reliability: LIMITED", "- only one image",
          "- few lenslets", "Wavefront PV: 0.0 nm +- 1.2 nm (lambda/inf)",
          "Wavefront RMS: 31.6 nm +- - nm (lambda/20.0)",
          "Modal PV / RMS: 150.0 / 31.7 nm; zonal PV / RMS: - / - nm",
          "Strehl (Marechal): 0.964 +- 0.004", "Defocus term 15.0 nm RMS = focus offset 177.4 um",
          "Astigmatism 12.3, coma -, trefoil 0.0, spherical -7.2 nm RMS",
          "Uncertainties: Monte Carlo from the formal error of the fit (1 sigma, one "
          "image)"));
  EXPECT_THAT(Block(lines, "WARNINGS"), ElementsAre("WARNINGS", "first warning", "second warning"));

  const size_t table = FindLine(lines, "n\tm\tterm\t");
  ASSERT_LT(table + 27, lines.size());
  EXPECT_EQ(lines[table - 2],
            "ZERNIKE COEFFICIENTS (n, m as Epsilon: ANSI order, unit RMS, m > 0 "
            "cos, m < 0 sin, angle from x");
  EXPECT_EQ(lines[table - 1],
            "towards the lower edge of the image; basis orthonormalised on the "
            "pupil mask; wavefront error) [nm]");
  // The row for j = 1: -15 nm are -15 / 632.8 = -0.0237 waves, sigma is 0.5 + 1 and the circle fit
  // -3 * 1.
  EXPECT_EQ(lines[table + 1], "1\t-1\tTilt Y\t-15.00\t1.50\t-0.0237\t-3.00");
  EXPECT_EQ(lines[table + 3], "2\t-2\t" + ZernikeName(2, -2) + "\t5.00\t-\t0.0079\t-9.00");
  EXPECT_EQ(lines[table + 4], "2\t0\tDefocus\t15.00\t4.50\t0.0237\t-12.00\tremoved");
  EXPECT_EQ(lines[table + 27], "6\t6\t" + ZernikeName(6, 6) + "\t245.00\t27.50\t0.3872\t-81.00");
  EXPECT_EQ(lines[table + 28], "");
  EXPECT_EQ(lines[table + 29], "METHOD");
}

// The centre of curvature: surface figures, the conic with and without its uncertainty and
// ratio, and the "As measured" line with Z(6,0) only from 25 modes on.
TEST(BuildProtocolText, CentreOfCurvatureLines) {
  struct Case {
    int mode_count;
    double conic_unc;
    double ratio;
    std::vector<std::string> conic_lines;
    std::string measured;
  };
  // Z(2,0), Z(4,0) and Z(6,0) are j = 4, 12 and 24, which gives 104, 112 and 124 from the ramp 100
  // + j. With six modes j = 12 does not exist and prints "-", while Z(6,0) is left out.
  const std::vector<Case> cases = {
      {28,
       0.01234,
       98.765,
       {"Best fit conic constant: -0.9877 +- 0.0123", "Correction (fitted / target conic): 98.8 %"},
       "As measured at the centre of curvature (with the expected spherical aberration, circle "
       "fit): Z(2,0) 104.0, Z(4,0) 112.0, Z(6,0) 124.0 nm"},
      {6,
       kNaN,
       kNaN,
       {"Best fit conic constant: -0.9877"},
       "As measured at the centre of curvature (with the expected spherical aberration, circle "
       "fit): Z(2,0) 104.0, Z(4,0) - nm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode_count);
    ProtocolInputs p;
    p.measurement.System.TestMode = tmCentreOfCurvature;
    p.result = HandMadeResult(c.mode_count);
    p.result.BestConicUnc = c.conic_unc;
    p.result.ConicRatioPct = c.ratio;
    // More than one image, so the uncertainty line changes to the scatter of the images;
    // HandMadeResult itself sets one.
    p.result.ImagesUsed = 3;
    p.optics.Valid = true;
    p.optics.StrehlPsf = 0.95449;
    const TStringArray lines = Build(p);

    const TStringArray results = Block(lines, "RESULTS");
    std::vector<std::string> expected = {"Strehl (Marechal): 0.964 +- 0.004", "Strehl (PSF): 0.954",
                                         "Surface PV / RMS: 75.0 / 15.8 nm"};
    expected.insert(expected.end(), c.conic_lines.begin(), c.conic_lines.end());
    expected.push_back("Astigmatism 12.3, coma -, trefoil 0.0, spherical -7.2 nm RMS");
    expected.push_back(
        "Uncertainties: Monte Carlo from the scatter of the images and the fit (1 sigma)");
    ASSERT_GE(results.size(), expected.size());
    // Compares the end of the block from the Strehl lines on. The lines before them do not depend
    // on the test mode here and are covered by HandMadeResultLines.
    EXPECT_EQ(TStringArray(results.end() - static_cast<long>(expected.size()), results.end()),
              expected);
    EXPECT_FALSE(HasLine(lines, "Defocus term"));

    const size_t table = FindLine(lines, "n\tm\tterm\t");
    ASSERT_LT(table + static_cast<size_t>(c.mode_count) + 2, lines.size());
    // The last mode is j = mode_count - 1 and sits that many lines below the column titles. A
    // blank line follows, then the block with the measured coefficients.
    EXPECT_EQ(lines[table + static_cast<size_t>(c.mode_count) - 1].substr(0, 2),
              c.mode_count == 6 ? "2\t" : "6\t");
    EXPECT_EQ(lines[table + static_cast<size_t>(c.mode_count)], "");
    EXPECT_EQ(lines[table + static_cast<size_t>(c.mode_count) + 1], c.measured);
  }
}

// Real evaluations with an empty result: the spot columns are still filled from the images, the
// result columns show "-", and the error text closes the protocol in place of the later sections.
TEST(BuildProtocolText, FailedAnalysisEndsAfterTheImageTable) {
  ProtocolInputs p = SimulatedProtocol(0, 1);
  p.measurement.Title = "Newton 200/1600";
  p.result = TSHResult();
  p.result.ErrorText = "Too few lenslets in the pupil (5).";
  p.optics = TOpticsResult();
  const TStringArray lines = Build(p, "");

  EXPECT_EQ(lines[1], "Program version: ");
  EXPECT_EQ(lines[3], "System: Newton 200/1600");
  ASSERT_GE(lines.size(), 5u);
  // Images[0] is the disabled entry, so index 1 is the simulated one. Its spot count comes from
  // the evaluation, which keeps the test independent of the simulated lenslet grid.
  const std::string spots = std::to_string(p.measurement.Images[1].Eval.Stats.ValidCount);
  EXPECT_THAT(TStringArray(lines.end() - 7, lines.end()),
              ElementsAre("MEASUREMENT IMAGES", ::testing::StartsWith("#\tfile\t"),
                          "1\told.fits\tno\t-\t-\t-\t-\t-\t-\t",
                          "2\tspots_1.fits\tyes\t" + spots + "\t0\t0.00\t-\t-\t-\t",
                          "3\tspots_bad.fits\tyes\t-\t-\t-\t-\t-\t-\tspots_bad.fits: Cannot open "
                          "the file.",
                          "", "RESULTS: not available - Too few lenslets in the pupil (5)."));
}

// Ten images of the protocol's wavefront under centroid noise; the third and the seventh, bumped,
// carry 300 nm of extra astigmatism, and images that disagree are left out.
ProtocolInputs DisturbedSeries() {
  const TSimGeometry g = testing::SimGeometry();
  ProtocolInputs p;
  TSHMeasurement& m = p.measurement;
  m.Sensor = g.Sensor;
  m.Options = testing::ManualPupilOptions(g);
  m.Options.LeaveOutDisagreeing = true;
  p.reference = testing::SimReference(g);
  TSimRandom random(77, 1);
  for (int k = 0; k < 10; ++k) {
    // A fresh copy for each image, so the disturbance of one does not carry over to the next.
    std::vector<double> shot = testing::ProtocolTruth();
    // Counted from 0, these are the third and seventh image; their coefficient 5 rises from 40 to
    // 340 nm.
    if (k == 2 || k == 6) shot[5] += 300;
    TSHImageItem item;
    item.FileName = "/data/night/frame_" + std::to_string(k + 1) + ".fits";
    item.Eval = testing::SimImage(g, p.reference, shot, 0.05, &random);
    m.Images.push_back(item);
  }
  const TSHCollectedEvals collected = CollectEvaluations(m);
  AnalyzeWavefront(p.result, m.Sensor, m.System, m.Options, p.reference, collected.Evals,
                   collected.Indices, &testing::ProtocolBases());
  return p;
}

// The images left out keep their row with their own figures, and the note says why; the result
// counts the others.
TEST(BuildProtocolText, ImagesLeftOutAreListedWithTheirReason) {
  const ProtocolInputs p = DisturbedSeries();
  ASSERT_TRUE(p.result.Valid) << p.result.ErrorText;
  const TStringArray lines = Build(p);
  const TStringArray table = Block(lines, "MEASUREMENT IMAGES");
  // Heading, column titles and ten images, so image k is at index k + 2.
  ASSERT_EQ(table.size(), 12u);
  for (size_t k = 0; k < 10; ++k) {
    const std::vector<std::string> cells = Cells(table[k + 2]);
    ASSERT_EQ(cells.size(), 10u) << table[k + 2];
    EXPECT_NE(cells[6], "-") << "every image keeps its own RMS: " << table[k + 2];
    if (k == 2 || k == 6) {
      // The note names the term that gave the image away, here the disturbed coefficient 5. The
      // sigma value depends on the noise, so just its form is checked.
      EXPECT_THAT(cells[9], ::testing::MatchesRegex("left out: astigmatism 0 deg [0-9.]+ sigma "
                                                    "from the others"));
    } else {
      EXPECT_EQ(cells[9], "") << table[k + 2];
    }
  }
  EXPECT_THAT(lines[FindLine(lines, "Lenslets used: ")], ::testing::EndsWith("images used: 8"));
}

// A corrected result says what was subtracted, from which file, and shows the figures before,
// of the stand and after, with the subtracted coefficients; another result has no such block.
TEST(BuildProtocolText, SubtractedSystemWavefrontIsShownWithBothFigures) {
  // Radial order 2 keeps the table to six modes, the length of the coefficient lists below; the
  // table then has five rows, as piston has none.
  ProtocolInputs p = SimulatedProtocol(0, 2, 2);
  ASSERT_FALSE(HasLine(Build(p), "SYSTEM WAVEFRONT SUBTRACTED"));
  // A reference into the result, so the changes below, also those after the first comparison,
  // reach the next call of Build. The result counts as corrected once these fields are filled.
  TSystemSubtraction& s = p.result.SystemSubtracted;
  s.File = "/bench/stand/result.json";
  s.CoefNm = {0, 0, 0, 12.345, 0, -6.5};
  s.CircleCoefNm = {0, 0, 0, 12.3, 0, -6.4};
  s.CircleSigmaNm = {0, 0, 0, 0.5, 0, 0.25};
  s.PvNm = 70.04;
  s.RmsNm = 14.06;
  s.MeasuredPvNm = 250.55;
  s.MeasuredRmsNm = 50.01;
  // The figures after the subtraction are the result's own PV and RMS, whereas those before it and
  // those of the stand come from the subtraction record.
  p.result.PvNm = 200.2;
  p.result.RmsNm = 40.4;
  const TStringArray lines = Build(p);
  EXPECT_THAT(
      Block(lines, "SYSTEM WAVEFRONT SUBTRACTED"),
      ElementsAre("SYSTEM WAVEFRONT SUBTRACTED", "File: /bench/stand/result.json",
                  "Subtracted: its Zernike coefficients, mode by mode, their uncertainties "
                  "added in quadrature",
                  "Measured before the subtraction (modal): PV 250.6 nm, RMS 50.0 nm",
                  "System wavefront on this pupil: PV 70.0 nm, RMS 14.1 nm",
                  "After the subtraction: PV 200.2 nm, RMS 40.4 nm",
                  "n\tm\tterm\tsubtracted [nm]\tcircle fit [nm]\tsigma [nm]\tnote",
                  ::testing::StartsWith("1\t-1\t"), ::testing::StartsWith("1\t1\t"),
                  ::testing::StartsWith("2\t-2\t" + ZernikeName(2, -2) + "\t12.35\t12.30\t0.50"),
                  ::testing::StartsWith("2\t0\t"),
                  "2\t2\t" + ZernikeName(2, 2) + "\t-6.50\t-6.40\t0.25"));
  // A subtraction by map differs in how it is described, so just the line after the file name is
  // compared.
  s.FromMap = true;
  s.File = "/bench/stand/null.wft";
  EXPECT_THAT(
      Block(Build(p), "SYSTEM WAVEFRONT SUBTRACTED")[2],
      "Subtracted: its map (DFTFringe), as the slopes it gives on every lenslet of this pupil");
}

}  // namespace
}  // namespace orvo

/*
 * Builds the plain-text record of one wavefront analysis as a list of lines and joins such a list
 * into the contents of a file. BuildProtocolText runs the section helpers in the order of the
 * printed record, and they append to one shared list, so the order of the calls is the order of
 * the text. Free text goes through CleanText or AppendLinesOf on its way in, which leaves tabs to
 * the table code as column separators. The sections from the reconstruction on need a valid
 * result; an invalid one ends the record after the image table. ZernikeTableRows gives the
 * coefficient table as cells, so that it can be used without taking text lines apart.
 */
#include "report/protocol_text.h"

#include <cmath>
#include <cstddef>
#include <ctime>
#include <limits>
#include <string_view>

#include "common/numbers.h"
#include "common/platform_time.h"
#include "optics/zernike.h"
#include "shcore/figures.h"
#include "shcore/parameters.h"

namespace orvo {
namespace {

// Stands for "no value" where a result vector holds no entry for the index asked for.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// ANSI index j = (n(n + 2) + m) / 2, so (2,0) gives 8 / 2 = 4, (4,0) gives 24 / 2 = 12 and (6,0)
// gives 48 / 2 = 24. These numbers index the coefficient vectors directly and must follow
// ZernikeNM.
constexpr size_t kDefocusMode = 4;                         // j(2,0)
constexpr size_t kSphericalMode = 12;                      // j(4,0)
constexpr size_t kSpherical6Mode = 24;                     // j(6,0)
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string F(double value, int decimals) { return FormatOrDash(value, decimals); }

// Bounds-checked read: a vector that is empty or shorter than the mode or image list gives NaN to
// the formatter instead of a read past its end.
double At(const TDoubleVector& values, size_t index) {
  return index < values.size() ? values[index] : kNaN;
}

// The default range is that of an ordinary continuation byte; SequenceLength narrows it for the
// second byte after certain leads. The end of the text counts as a mismatch, so a sequence cut off
// there is malformed.
bool Continuation(std::string_view text, size_t at, unsigned char low = 0x80,
                  unsigned char high = 0xBF) {
  if (at >= text.size()) return false;
  const auto c = static_cast<unsigned char>(text[at]);
  return c >= low && c <= high;
}

// Length of the well-formed UTF-8 sequence of two or more bytes that starts at `at`, 0 when the
// bytes there are none (stray continuation, overlong form, surrogate, beyond U+10FFFF).
size_t SequenceLength(std::string_view text, size_t at) {
  // The cast matters where plain char is signed: a byte such as 0xC3 would be negative there and
  // fail every range test below.
  const auto lead = static_cast<unsigned char>(text[at]);
  // The range starts at C2 because C0 and C1 could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) return Continuation(text, at + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After E0 a second byte below A0 would encode a value under U+0800, which has a shorter form.
    // After ED one above 9F would encode a surrogate, U+D800 to U+DFFF.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return Continuation(text, at + 1, low, high) && Continuation(text, at + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After F0 a second byte below 90 would stay under U+10000 and be overlong; after F4 one above
    // 8F would pass U+10FFFF.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return Continuation(text, at + 1, low, high) && Continuation(text, at + 2) &&
                   Continuation(text, at + 3)
               ? 4
               : 0;
  }
  return 0;
}

// One line of free text: control characters (C0, DEL, C1) become blanks, malformed UTF-8 bytes
// U+FFFD. Tabs go too, since a tab in a file name would shift the columns of its table row.
std::string CleanText(std::string_view text) {
  std::string out;
  // An estimate, not a limit: a malformed byte grows to the three bytes of U+FFFD, and the string
  // then reallocates as needed.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = SequenceLength(text, i);
    // Steps on by a single byte, so reading resumes at the next possible start and no valid
    // character is swallowed. E2 82 followed by "A" gives two U+FFFD and then the "A".
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // The two bytes of a C1 control give one blank. U+0085, stored as C2 85, is a line break to
      // some readers and would otherwise split the line.
      out += ' ';  // U+0080 .. U+009F
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

// The lines of a multi-line text (CR LF, LF or CR between them), each one cleaned; an empty
// text has no lines.
void AppendLinesOf(TStringArray& lines, std::string_view text) {
  // Each turn takes the text up to the next break and then steps over that break. "a\r\n\r\nb"
  // gives "a", an empty line and "b"; "a\n" gives just "a", because the loop ends once the break
  // is passed.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(CleanText(text.substr(start, end - start)));
    start = end;
    // CR is tested before LF so that CR LF counts as one break. In the other order the LF would be
    // left over and produce an extra empty line.
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
  }
}

// The name after the last folder separator; set files written on Windows hold backslashes.
std::string_view BareFileName(std::string_view path) {
  // Both separators are looked for on every platform, so "C:\data\a.fits" gives "a.fits" on Linux
  // too. A path that ends in a separator gives an empty name.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The three options are independent and their words add up: FlipX with InvertSign gives
// "Orientation: x flipped sign inverted". "as imaged" appears when none is set.
std::string OrientationText(const TSHOptions& options) {
  std::string text = "Orientation:";
  if (options.FlipX) text += " x flipped";
  if (options.FlipY) text += " y flipped";
  if (options.InvertSign) text += " sign inverted";
  if (!options.FlipX && !options.FlipY && !options.InvertSign) text += " as imaged";
  return text;
}

// The title is the one optional line here; without one the "System:" line is dropped rather than
// printed empty.
void AddHeader(TStringArray& lines, const TSHMeasurement& measurement, const std::string& version) {
  lines.push_back("ORVOWAVE - PROTOCOL");
  lines.push_back("Program version: " + CleanText(version));
  lines.push_back("Date: " + LocalTimeText("%Y-%m-%d %H:%M"));
  if (!measurement.Title.empty()) lines.push_back("System: " + CleanText(measurement.Title));
  lines.emplace_back();
}

void AddSensor(TStringArray& lines, const TSHMeasurement& measurement) {
  const TSHSensor& sensor = measurement.Sensor;
  lines.push_back("SENSOR");
  lines.push_back("Lenslet pitch: " + F(sensor.PitchUm, 2) + " um, lenslet focal length " +
                  F(sensor.LensletFocalMm, 3) + " mm, pixel " + F(sensor.PixelUm, 3) +
                  " um (nominal pitch " + F(NominalPitchPx(sensor), 2) + " px)");
  lines.push_back("Wavelength: " + F(sensor.WavelengthNm, 1) + " nm");
  // Micrometres divided by millimetres are thousandths, so the quotient is already in mrad: a 5 um
  // pixel behind a 10 mm lenslet gives 0.5 mrad per pixel.
  lines.push_back("Sensitivity: 1 px displacement = " +
                  F(sensor.PixelUm / sensor.LensletFocalMm, 3) + " mrad wavefront slope");
  lines.push_back(OrientationText(measurement.Options));
  lines.emplace_back();
}

// FocalMm changes its meaning with the test mode: it is the focal length in the other modes, but
// the radius of curvature in a test at the centre of curvature.
void AddTestedSystem(TStringArray& lines, const TSHSystem& system) {
  lines.push_back("TESTED SYSTEM");
  lines.push_back("Test: " + TestModeName(system.TestMode));
  lines.push_back("Aperture: " + F(system.DiameterMm, 2) + " mm, central obstruction " +
                  F(system.ObstructionPct, 1) + " %");
  if (system.TestMode != tmCentreOfCurvature) {
    lines.push_back("Focal length: " + F(system.FocalMm, 2) + " mm (f/" +
                    F(system.FocalMm / system.DiameterMm, 2) + ")");
  } else {
    // A mirror's focal length is half its radius of curvature. With FocalMm = 2400 and a diameter
    // of 200 the line shows 1200 mm and f/6; the undivided value would double the f-number.
    const double focal = system.FocalMm * 0.5;
    lines.push_back("Radius of curvature: " + F(system.FocalMm, 2) + " mm (focal length " +
                    F(focal, 1) + " mm, f/" + F(focal / system.DiameterMm, 2) + ")");
    lines.push_back("Target conic constant: " + F(system.ConicTarget, 4));
  }
  lines.emplace_back();
}

// A file name is printed just for the source in use, so a name still stored for the other source
// does not appear. Unlike in the image table, the path is written in full.
void AddCalibration(TStringArray& lines, const TSHMeasurement& measurement,
                    const TSHReference& reference) {
  lines.push_back("CALIBRATION");
  lines.push_back("Source: " + CalSourceName(measurement.CalSource));
  if (measurement.CalSource == csImage && !measurement.RefImageFile.empty())
    lines.push_back("Reference image: " + CleanText(measurement.RefImageFile));
  if (measurement.CalSource == csFile && !measurement.CalFile.empty())
    lines.push_back("Calibration file: " + CleanText(measurement.CalFile));
  // The description is one string that may hold line breaks, so it is split here to keep each list
  // entry a single line.
  AppendLinesOf(lines, ReferenceInfoText(measurement.Sensor, reference));
  lines.emplace_back();
}

// Writes one row per image of the measurement, disabled ones included, so the numbers match the
// measurement's own list. Every row has the ten cells of the heading; figures that do not exist
// are filled with dashes so that later columns stay in place. It runs before the result's validity
// is tested and therefore relies on the bounds checks below.
void AddImages(TStringArray& lines, const TSHMeasurement& measurement, const TSHResult& result) {
  lines.push_back("MEASUREMENT IMAGES");
  lines.push_back(
      "#\tfile\tuse\tspots\tsaturated\tmax shift [pitch]\tRMS [nm]\ttilt x [nm]\ttilt y "
      "[nm]\tnote");
  for (size_t k = 0; k < measurement.Images.size(); ++k) {
    const TSHImageItem& item = measurement.Images[k];
    std::string line = std::to_string(k + 1);
    // Puts the tab before the cell, so the row starts with the bare image number and ends without
    // a trailing tab.
    auto field = [&line](const std::string& text) {
      line += '\t';
      line += text;
    };
    field(CleanText(BareFileName(item.FileName)));
    field(item.Enabled ? "yes" : "no");
    if (item.Eval.Valid) {
      const TSHImageStats& stats = item.Eval.Stats;
      field(std::to_string(stats.ValidCount));
      field(std::to_string(stats.SaturatedCount));
      field(F(stats.MaxDeviation, 2));
    } else {
      line += "\t-\t-\t-";
    }
    // Entries of the result are not numbered like the images: ImageIndex holds the image number of
    // each entry. With ImageIndex {0, 2}, image 2 finds entry 1, while image 1 runs to entry 2,
    // the end of the list, and gets dashes.
    size_t entry = 0;
    while (entry < result.ImageIndex.size() && result.ImageIndex[entry] != static_cast<int32_t>(k))
      ++entry;
    if (entry < result.ImageIndex.size()) {
      field(F(At(result.ImageRmsNm, entry), 1));
      field(F(At(result.ImageTiltXNm, entry), 0));
      field(F(At(result.ImageTiltYNm, entry), 0));
    } else {
      line += "\t-\t-\t-";
    }
    // The reason for leaving an image out takes precedence over the evaluation's own error text.
    // The size test comes first because an image without an entry has an index at the end of the
    // list.
    const bool left_out = entry < result.ImageLeftOut.size() && !result.ImageLeftOut[entry].empty();
    field(CleanText(left_out ? "left out: " + result.ImageLeftOut[entry] : item.Eval.ErrorText));
    lines.push_back(std::move(line));
  }
  lines.emplace_back();
}

// Modes beyond the end of the flag list count as kept, so an empty list means that none is marked.
bool RemovedMode(const TSHResult& result, size_t j) {
  return j < result.Removed.size() && result.Removed[j];
}

void AddReconstruction(TStringArray& lines, const TSHMeasurement& measurement,
                       const TSHResult& result) {
  lines.push_back("PUPIL AND RECONSTRUCTION");
  lines.push_back("Pupil x, y, r: " + F(result.Pupil.CentreX, 1) + ", " +
                  F(result.Pupil.CentreY, 1) + ", " + F(result.Pupil.RadiusPx, 1) + " px" +
                  (result.PupilAuto ? " (automatic)" : " (entered)"));
  lines.push_back("Lenslets used: " + std::to_string(result.Lenslets.size()) + ", " +
                  F(result.LensletsAcross, 1) +
                  " across the diameter; images used: " + std::to_string(result.ImagesUsed));
  std::string modes = "Zernike modes: radial order " + std::to_string(result.ZernikeOrder) + ", " +
                      std::to_string(result.ModeCount) +
                      " modes (n, m; ANSI order); removed: piston, tilt";
  // Piston and tilt are named unconditionally; defocus is added only if the fit contains that mode
  // and it is flagged. A fit of order 1 has 3 modes, so index 4 does not exist there.
  if (static_cast<int>(kDefocusMode) < result.ModeCount && RemovedMode(result, kDefocusMode))
    modes += ", defocus";
  lines.push_back(std::move(modes));
  // Any setting other than rcZonal is reported as modal.
  lines.push_back(measurement.Options.Reconstruction == rcZonal
                      ? "Wavefront map and statistics: zonal (Southwell)"
                      : "Wavefront map and statistics: modal (Zernike)");
  lines.push_back("Slope residual of the modal fit (RMS): " + F(result.SlopeResidualNm, 1) +
                  " nm per pupil radius");
  lines.emplace_back();
}

// Prints the figures of the chosen reconstruction with their uncertainties first and both methods
// side by side after them. The middle part depends on the test mode: surface and conic figures at
// the centre of curvature, the focus offset in the other modes.
void AddResults(TStringArray& lines, const TSHMeasurement& measurement, const TSHResult& result,
                const TOpticsResult& optics) {
  // In nm like the PV and RMS values, as the fractions of a wavelength need.
  const double lambda = measurement.Sensor.WavelengthNm;
  lines.push_back("RESULTS (wavefront error at the focus)");
  lines.push_back("Reliability: " + ReliabilityName(result.Reliability));
  AppendLinesOf(lines, result.ReliabilityText);
  lines.push_back("Wavefront PV: " + F(result.PvNm, 1) + " nm +- " + F(result.PvUncNm, 1) +
                  " nm (" + LambdaFractionText(result.PvNm, lambda) + ")");
  lines.push_back("Wavefront RMS: " + F(result.RmsNm, 1) + " nm +- " + F(result.RmsUncNm, 1) +
                  " nm (" + LambdaFractionText(result.RmsNm, lambda) + ")");
  lines.push_back("Modal PV / RMS: " + F(result.ModalPvNm, 1) + " / " + F(result.ModalRmsNm, 1) +
                  " nm; zonal PV / RMS: " + F(result.ZonalPvNm, 1) + " / " +
                  F(result.ZonalRmsNm, 1) + " nm");
  lines.push_back("Strehl (Marechal): " + F(result.Strehl, 3) + " +- " + F(result.StrehlUnc, 3));
  // This figure comes from the optics calculation, which has its own validity flag and can be
  // missing although the result is valid.
  if (optics.Valid) lines.push_back("Strehl (PSF): " + F(optics.StrehlPsf, 3));
  if (measurement.System.TestMode == tmCentreOfCurvature) {
    lines.push_back("Surface PV / RMS: " + F(result.SurfacePvNm, 1) + " / " +
                    F(result.SurfaceRmsNm, 1) + " nm");
    std::string conic = "Best fit conic constant: " + F(result.BestConic, 4);
    // NaN marks a figure that was not determined; the "+-" part, the correction line and the focus
    // offset line are then left out instead of being printed without a number.
    if (!std::isnan(result.BestConicUnc)) conic += " +- " + F(result.BestConicUnc, 4);
    lines.push_back(std::move(conic));
    if (!std::isnan(result.ConicRatioPct)) {
      lines.push_back("Correction (fitted / target conic): " + F(result.ConicRatioPct, 1) + " %");
    }
  } else if (!std::isnan(result.FocusOffsetMm)) {
    // The offset is kept in mm and shown in um: 0.0125 mm appears as 12.5 um.
    lines.push_back("Defocus term " + F(At(result.CoefNm, kDefocusMode), 1) +
                    " nm RMS = focus offset " + F(result.FocusOffsetMm * 1000, 1) + " um");
  }
  lines.push_back("Astigmatism " + F(result.AstigNm, 1) + ", coma " + F(result.ComaNm, 1) +
                  ", trefoil " + F(result.TrefoilNm, 1) + ", spherical " +
                  F(result.SphericalNm, 1) + " nm RMS");
  // Scatter needs at least two images; with one, the formal error of the fit is the source named
  // for the uncertainties.
  lines.push_back(result.ImagesUsed < 2
                      ? "Uncertainties: Monte Carlo from the formal error of the fit (1 sigma, "
                        "one image)"
                      : "Uncertainties: Monte Carlo from the scatter of the images and the fit "
                        "(1 sigma)");
  if (!result.Warnings.empty()) {
    lines.emplace_back();
    lines.push_back("WARNINGS");
    AppendLinesOf(lines, result.Warnings);
  }
  lines.emplace_back();
}

// What was taken off as the test stand's own wavefront, with the figures before and after.
void AddSystemSubtraction(TStringArray& lines, const TSHResult& result) {
  const TSystemSubtraction& s = result.SystemSubtracted;
  // An empty file name marks a result from which no system wavefront was taken, and the whole
  // section, its heading included, is then omitted.
  if (s.File.empty()) return;
  lines.push_back("SYSTEM WAVEFRONT SUBTRACTED");
  lines.push_back("File: " + CleanText(s.File));
  lines.push_back(s.FromMap ? "Subtracted: its map (DFTFringe), as the slopes it gives on every "
                              "lenslet of this pupil"
                            : "Subtracted: its Zernike coefficients, mode by mode, their "
                              "uncertainties added in quadrature");
  lines.push_back("Measured before the subtraction (modal): PV " + F(s.MeasuredPvNm, 1) +
                  " nm, RMS " + F(s.MeasuredRmsNm, 1) + " nm");
  lines.push_back("System wavefront on this pupil: PV " + F(s.PvNm, 1) + " nm, RMS " +
                  F(s.RmsNm, 1) + " nm");
  lines.push_back("After the subtraction: PV " + F(result.PvNm, 1) + " nm, RMS " +
                  F(result.RmsNm, 1) + " nm");
  lines.push_back("n\tm\tterm\tsubtracted [nm]\tcircle fit [nm]\tsigma [nm]\tnote");
  // Starts at 1 because j = 0 is piston. Vectors shorter than ModeCount still give complete rows,
  // since At supplies NaN for the missing values.
  for (int j = 1; j < result.ModeCount; ++j) {
    const auto index = static_cast<size_t>(j);
    const TZernikeNM nm = ZernikeNM(j);
    std::string line = std::to_string(nm.n) + "\t" + std::to_string(nm.m) + "\t" +
                       ZernikeName(nm.n, nm.m) + "\t" + F(At(s.CoefNm, index), 2) + "\t" +
                       F(At(s.CircleCoefNm, index), 2) + "\t" + F(At(s.CircleSigmaNm, index), 2);
    // The note is a seventh cell that exists just for removed modes; the other rows end after
    // sigma, one cell short of the heading.
    if (RemovedMode(result, index)) line += "\tremoved";
    lines.push_back(std::move(line));
  }
  lines.emplace_back();
}

void AddCoefficients(TStringArray& lines, const TSHMeasurement& measurement,
                     const TSHResult& result) {
  lines.push_back(
      "ZERNIKE COEFFICIENTS (n, m as Epsilon: ANSI order, unit RMS, m > 0 cos, m < 0 sin, angle "
      "from x");
  lines.push_back(
      "towards the lower edge of the image; basis orthonormalised on the pupil mask; wavefront "
      "error) [nm]");
  lines.push_back("n\tm\tterm\tcoef [nm]\tsigma [nm]\twaves\tcircle fit [nm]\tnote");
  for (const TStringArray& cells : ZernikeTableRows(measurement, result)) {
    std::string line;
    // The tab is chosen by whether the line is still empty. That works because the first cell is
    // the number n and holds at least one digit; an empty first cell would lose its separator.
    for (const std::string& cell : cells) line += (line.empty() ? "" : "\t") + cell;
    lines.push_back(std::move(line));
  }
  // At the centre of curvature the target's expected wavefront has been subtracted from the table
  // values. This line keeps the terms as measured, before that step.
  if (measurement.System.TestMode == tmCentreOfCurvature) {
    lines.emplace_back();
    std::string measured =
        "As measured at the centre of curvature (with the expected spherical aberration, circle "
        "fit): Z(2,0) " +
        F(At(result.MeasuredCoefNm, kDefocusMode), 1) + ", Z(4,0) " +
        F(At(result.MeasuredCoefNm, kSphericalMode), 1);
    // Index 24 exists from radial order 6 on, with 28 modes; order 5 has 21, and the term is then
    // left out.
    if (static_cast<int>(kSpherical6Mode) < result.ModeCount)
      measured += ", Z(6,0) " + F(At(result.MeasuredCoefNm, kSpherical6Mode), 1);
    lines.push_back(measured + " nm");
  }
  lines.emplace_back();
}

void AddMethod(TStringArray& lines) {
  // Adjacent literals without a comma between them form one line, so the commas, not the source
  // lines, decide where the printed lines end.
  static constexpr const char* kMethod[] = {
      "METHOD",
      "Spot displacement d against the reference -> mean wavefront slope over every lenslet",
      "d * pixel / f_lenslet; least-squares fit of the slopes by the gradients of the circle "
      "Zernike",
      "modes (modal) and Southwell zonal integration. The coefficients are the projections of "
      "the modal",
      "map onto the Zernike basis orthonormalised on the pupil mask (system of OrvoEpsilon and",
      "OrvoBeta). Several images: slopes averaged, every image fitted alone for the uncertainty.",
      "Piston and tilt are removed; defocus when chosen (always at the centre of curvature, "
      "where the",
      "expected wavefront of the target conic is subtracted).",
  };
  for (const char* line : kMethod) lines.emplace_back(line);
}

}  // namespace

// Piston is skipped, so row 0 holds mode j = 1 and row r holds mode r + 1. A result with fewer
// than two modes gives no rows.
std::vector<TStringArray> ZernikeTableRows(const TSHMeasurement& measurement,
                                           const TSHResult& result) {
  const double lambda = measurement.Sensor.WavelengthNm;
  std::vector<TStringArray> rows;
  for (int j = 1; j < result.ModeCount; ++j) {
    const auto index = static_cast<size_t>(j);
    const TZernikeNM nm = ZernikeNM(j);
    // Read once for both the nm and the waves cell. Both lengths are in nm, so 63.28 nm at a
    // wavelength of 632.8 nm gives 0.1000 waves; a missing coefficient stays NaN through the
    // division.
    const double coef = At(result.CoefNm, index);
    TStringArray cells = {std::to_string(nm.n),
                          std::to_string(nm.m),
                          ZernikeName(nm.n, nm.m),
                          F(coef, 2),
                          F(At(result.CoefSigmaNm, index), 2),
                          F(coef / lambda, 4),
                          F(At(result.CircleCoefNm, index), 2)};
    if (RemovedMode(result, index)) cells.push_back("removed");
    rows.push_back(std::move(cells));
  }
  return rows;
}

TStringArray BuildProtocolText(const TSHMeasurement& measurement, const TSHReference& reference,
                               const TSHResult& result, const TOpticsResult& optics,
                               const std::string& version) {
  TStringArray lines;
  AddHeader(lines, measurement, version);
  AddSensor(lines, measurement);
  AddTestedSystem(lines, measurement.System);
  AddCalibration(lines, measurement, reference);
  AddImages(lines, measurement, result);
  // Stops here because the later sections would print figures that an invalid result does not
  // have. The header, sensor, system, calibration and image lines remain, with the error text as
  // the last line.
  if (!result.Valid) {
    lines.push_back("RESULTS: not available - " + CleanText(result.ErrorText));
    return lines;
  }
  AddReconstruction(lines, measurement, result);
  AddResults(lines, measurement, result, optics);
  AddSystemSubtraction(lines, result);
  AddCoefficients(lines, measurement, result);
  AddMethod(lines);
  return lines;
}

std::string ProtocolFileText(const TStringArray& lines) {
  size_t size = 0;
  // The 2 counts the CR LF of each line, which makes the reservation exact: "a" and an empty line
  // need 1 + 2 + 0 + 2 = 5 bytes.
  for (const std::string& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace orvo

/*
 * Turns the measurement, its reference, the evaluated spots and the result into the strings, grid
 * cells and panel colour that a window shows. The functions read their arguments and keep nothing
 * between calls, so they may be called in whatever order suits the caller. A flag or an error text
 * is tested before the figures that depend on it are read, which is why many functions return
 * early. The f-number helper holds the centre-of-curvature rule in one place for both the sensor
 * text and the f-number label.
 */
#include "app/window_texts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "calibration/calibration_lists.h"
#include "common/numbers.h"
#include "shcore/figures.h"
#include "shcore/parameters.h"

namespace orvo {

namespace {

constexpr char kCrLf[] = "\r\n";

// Has no test for NaN, unlike FE below, so a value that may be missing belongs in FE.
std::string F(double value, int decimals) { return FormatFixed(value, decimals); }

// One decimal, empty for NaN: the summary's optional values.
std::string FE(double value, int decimals) {
  // Only NaN gives the empty text. The number of decimals is the caller's choice: the conic is
  // shown with 4, most other values with 1.
  return std::isnan(value) ? std::string() : FormatFixed(value, decimals);
}

std::string BareName(const std::string& file) {
  return std::filesystem::path(file).filename().string();
}

// The search resumes behind the inserted text, so a `to` that contains `from` cannot be replaced
// again and again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The tested system's working f-number; NaN without a positive diameter and focal length.
double SystemFNumber(const TSHSystem& system) {
  // The comparisons are negated so that a NaN diameter or focal length is turned away together
  // with zero and negative values.
  if (!(system.DiameterMm > 0) || !(system.FocalMm > 0)) return NAN;
  // At the centre of curvature FocalMm holds the radius of curvature, and the focal length is half
  // of it. A diameter of 200 mm with 3200 mm entered gives 1600 / 200 = f/8 there, and f/16 in the
  // other tests.
  const double focal =
      system.TestMode == tmCentreOfCurvature ? system.FocalMm * 0.5 : system.FocalMm;
  return focal / system.DiameterMm;
}

// The first master present in the order dark, flat, bias; the caller here only reads its size. The
// pointer leads into `masters` and must not outlive it; it is null when the masters are not valid
// or hold none of the three.
const TOrvoRawImage* MasterFrame(const TOrvoCalibMasters& masters) {
  if (!masters.Valid) return nullptr;
  if (masters.HasDark) return &masters.Dark;
  if (masters.HasFlat) return &masters.Flat;
  if (masters.HasBias) return &masters.Bias;
  return nullptr;
}

}  // namespace

std::string SensorInformationText(const TSHMeasurement& measurement, const TSHResult& result) {
  const TSHSensor& s = measurement.Sensor;
  // Checked before anything is computed, because the figures below divide by the pitch, the pixel
  // size and the lenslet's focal length.
  const std::string error = ValidateSensor(s);
  if (!error.empty()) return error;
  // Everything is brought to micrometres first: 500 nm is 0.5 um, and a 5 mm focal length over a
  // 100 um pitch is f/50, so the spot measures 2.44 * 0.5 * 50 = 61 um.
  const double airy_um = 2.44 * s.WavelengthNm * 0.001 * s.LensletFocalMm * 1000 / s.PitchUm;
  // Micrometres divided by millimetres are milliradians already, so the two slope figures need no
  // factor: a 5 um pixel behind a 5 mm lenslet gives 1 mrad per pixel, and half of a 100 um pitch
  // gives +-10 mrad.
  TStringArray lines = {
      "SENSOR",
      "",
      "Pitch on the camera: " + F(s.PitchUm / s.PixelUm, 2) + " px",
      "Lenslet f-number: f/" + F(s.LensletFocalMm * 1000 / s.PitchUm, 1),
      "Sensitivity: 1 px = " + F(s.PixelUm / s.LensletFocalMm, 3) + " mrad slope",
      "Dynamic range (spot to the edge of its sub-aperture): +-" +
          F(0.5 * s.PitchUm / s.LensletFocalMm, 2) + " mrad",
      "Diffraction spot (Airy diameter 2.44 lambda f / p): " + F(airy_um, 1) +
          " um = " + F(airy_um / s.PixelUm, 1) + " px",
  };
  // NaN means that the diameter or the focal length is not usable; the whole section is then left
  // out, the pupil line included.
  const double n = SystemFNumber(measurement.System);
  if (!std::isnan(n)) {
    lines.insert(lines.end(), {"", "TESTED SYSTEM", ""});
    // The same 2.44 lambda N as for the lenslet, here with the system's f-number: f/8 at 500 nm
    // gives 2.44 * 0.5 * 8 = 9.76, shown as 9.8 um.
    lines.push_back("f/" + F(n, 2) + ", Airy disc diameter " +
                    F(2.44 * s.WavelengthNm * 0.001 * n, 1) + " um");
    if (result.Valid) {
      lines.push_back("Pupil on the sensor: diameter " + F(2 * result.Pupil.RadiusPx, 0) +
                      " px = " + F(result.LensletsAcross, 1) + " lenslets");
    }
  }
  lines.emplace_back();
  lines.push_back(
      "The wavefront is computed in the pupil coordinates of the sensor; the magnification "
      "between the tested pupil and the lenslet array does not change the optical path "
      "difference.");
  lines.emplace_back();
  lines.push_back(
      "Reference: an image of a plane (or reference) wavefront through the same sensor and "
      "optics - its spot positions are subtracted, so the aberrations of the relay optics "
      "cancel.");
  std::string text;
  // The break goes before each line but the first, so the text does not end with one; the empty
  // entries of the list become blank lines.
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) text += kCrLf;
    text += lines[k];
  }
  return text;
}

// Takes the f-number from the same helper as the sensor text, so the two cannot disagree; the
// bracketed note tells the user that the entered radius was halved.
std::string FNumberText(const TSHSystem& system) {
  const double n = SystemFNumber(system);
  if (std::isnan(n)) return "";
  return "f/" + F(n, 2) + (system.TestMode == tmCentreOfCurvature ? " (focal length R/2)" : "");
}

std::string FocalCaption(int test_mode) {
  return test_mode == tmCentreOfCurvature ? "Radius of curvature [mm]:" : "Focal length [mm]:";
}

std::string ReferenceFileText(const TSHMeasurement& measurement) {
  switch (measurement.CalSource) {
    case csImage:
      return measurement.RefImageFile.empty() ? "Image: not chosen"
                                              : "Image: " + measurement.RefImageFile;
    case csFile:
      return measurement.CalFile.empty() ? "File: not chosen" : "File: " + measurement.CalFile;
    default:
      return "Ideal grid with the nominal pitch, fitted to the first measurement image.";
  }
}

// The checks run from the strongest statement to the weakest: a valid reference hides an old
// message, and a message hides the hint about a missing file.
std::string ReferenceStateText(const TSHMeasurement& measurement, const TSHReference& reference,
                               const std::string& message) {
  if (reference.Valid) return ReferenceInfoText(measurement.Sensor, reference);
  if (!message.empty()) return "Reference: " + message;
  // Only the path that belongs to the chosen source counts. The ideal grid needs no file, so
  // without a reference it ends at "not built yet".
  const bool no_file = (measurement.CalSource == csImage && measurement.RefImageFile.empty()) ||
                       (measurement.CalSource == csFile && measurement.CalFile.empty());
  return no_file ? "Reference: not set." : "Reference: not built yet.";
}

std::string CalibrationFramesText(const TSHDarkFrame& dark) {
  // A status text takes the place of the summary of chosen files; the size below is added after
  // either of them.
  std::string text = dark.Status.empty()
                         ? "Calibration frames: " + CalibFilesSummary(dark.File, dark.Files)
                         : dark.Status;
  if (const TOrvoRawImage* master = MasterFrame(dark.Masters)) {
    text +=
        " (" + std::to_string(master->R.width()) + " x " + std::to_string(master->R.height()) + ")";
  }
  return text;
}

std::string CalibrationFramesHint(const TSHDarkFrame& dark) {
  // The single dark file and the lists are merged first, so the hint also names a dark frame that
  // stands outside the lists. The lines are grouped in the order of kCalibKinds, and without files
  // the hint stays empty.
  const TOrvoCalibFiles files = MergeCalibFiles(dark.File, dark.Files);
  std::string hint;
  for (TOrvoCalibKind kind : kCalibKinds) {
    for (const std::string& file : files[kind]) {
      if (!hint.empty()) hint += "\n";
      hint += CalibKindName(kind) + ": " + file;
    }
  }
  return hint;
}

TImageGridRow ImageGridRow(const TSHMeasurement& measurement, const TSHResult& result, int index,
                           bool spots_dirty) {
  // `index` counts from 0 and must lie within the list, since the access is not checked; the user
  // sees index + 1.
  const TSHImageItem& item = measurement.Images[static_cast<size_t>(index)];
  TImageGridRow row;
  row[0] = std::to_string(index + 1);
  row[1] = BareName(item.FileName);
  row[2] = item.Enabled ? "yes" : "no";
  // After a change of the images or their settings the old evaluation may still be marked valid.
  // Its counts and its error text are held back until the spots are evaluated again.
  const bool fresh = !spots_dirty;
  if (item.Eval.Valid && fresh) {
    row[3] = std::to_string(item.Eval.Stats.ValidCount);
    row[4] = std::to_string(item.Eval.Stats.SaturatedCount);
  }
  std::string left_out;
  if (result.Valid) {
    const auto& indices = result.ImageIndex;
    // The result's lists run over the images it used, not over the whole set, so the place in them
    // has to be looked up. With ImageIndex {0, 2}, image 2 reads entry 1, while image 1 is not
    // found and its RMS cell stays blank.
    const auto at = std::find(indices.begin(), indices.end(), index);
    if (at != indices.end()) {
      const auto entry = static_cast<size_t>(at - indices.begin());
      // The two lists are tested for their own length, so one shorter than ImageIndex leaves the
      // cell or the note empty instead of being read past its end.
      if (entry < result.ImageRmsNm.size()) row[5] = FE(result.ImageRmsNm[entry], 1);
      if (entry < result.ImageLeftOut.size()) left_out = result.ImageLeftOut[entry];
    }
  }
  // The note has room for one text, so the order is a ranking: why the result left the image out,
  // then why it could not be loaded, then a current evaluation error, and the general information
  // last.
  if (!left_out.empty()) {
    row[6] = "left out: " + left_out;
  } else if (!item.LoadError.empty()) {
    row[6] = item.LoadError;
  } else if (fresh && !item.Eval.ErrorText.empty()) {
    row[6] = item.Eval.ErrorText;
  } else {
    row[6] = item.Info;
  }
  return row;
}

std::string ReliabilityPanelText(const TSHResult& result) {
  if (!result.Valid) {
    return result.ErrorText.empty() ? "No result yet - press Analyze."
                                    : "No result: " + result.ErrorText;
  }
  // The line breaks go first, then the bullets: "- a", CR LF, "- b" becomes "- a; - b" and then
  // "a; b". The second step removes "- " wherever it stands, so a reason with a spaced dash inside
  // loses that dash too.
  const std::string reasons = Replaced(Replaced(result.ReliabilityText, kCrLf, "; "), "- ", "");
  return "Reliability " + ReliabilityName(result.Reliability) + ": " + reasons +
         ".   Wavefront PV " + F(result.PvNm, 1) + " nm, RMS " + F(result.RmsNm, 1) +
         " nm, Strehl " + F(result.Strehl, 3);
}

int32_t ReliabilityPanelColour(const TSHResult& result) {
  // Tested before the rating, so that a rating left in an invalid result does not colour the
  // panel.
  if (!result.Valid) return -1;
  switch (result.Reliability) {
    case rlHigh:
      return 0xB0F0B0;
    case rlNormal:
      return 0xC8F0D0;
    case rlLimited:
      return 0xFFF0A0;
    default:
      return 0xFFA0A0;
  }
}

TStringArray ResultSummaryLines(const TSHMeasurement& measurement, const TSHResult& result,
                                const TOpticsResult& optics) {
  if (!result.Valid) return {};
  const double lambda = measurement.Sensor.WavelengthNm;
  TStringArray lines;
  // The lower limit of 1e-9 nm keeps the lambda fraction from dividing by zero when PV or RMS is
  // 0. With 500 nm light a PV of 125 nm reads lambda/4.0.
  lines.push_back("Wavefront error PV " + F(result.PvNm, 1) + " +- " + F(result.PvUncNm, 1) +
                  " nm (lambda/" + F(lambda / std::max(result.PvNm, 1e-9), 1) + "), RMS " +
                  F(result.RmsNm, 1) + " +- " + F(result.RmsUncNm, 1) + " nm (lambda/" +
                  F(lambda / std::max(result.RmsNm, 1e-9), 1) + "), Strehl " + F(result.Strehl, 3) +
                  " +- " + F(result.StrehlUnc, 3) +
                  (optics.Valid ? " (PSF " + F(optics.StrehlPsf, 3) + ")" : ""));
  // Figures that were not computed are NaN and leave a gap behind their label, so the line keeps
  // its layout.
  lines.push_back("Modal PV / RMS " + FE(result.ModalPvNm, 1) + " / " + FE(result.ModalRmsNm, 1) +
                  " nm, zonal " + FE(result.ZonalPvNm, 1) + " / " + FE(result.ZonalRmsNm, 1) +
                  " nm; astigmatism " + FE(result.AstigNm, 1) + ", coma " + FE(result.ComaNm, 1) +
                  ", trefoil " + FE(result.TrefoilNm, 1) + ", spherical " +
                  FE(result.SphericalNm, 1) + " nm RMS");
  // The surface figures and the focus offset exclude each other: a centre-of-curvature test does
  // not show the offset, and the other tests show it only when it was computed.
  if (measurement.System.TestMode == tmCentreOfCurvature) {
    lines.push_back("Surface PV / RMS " + FE(result.SurfacePvNm, 1) + " / " +
                    FE(result.SurfaceRmsNm, 1) + " nm; best-fit conic " + FE(result.BestConic, 4) +
                    " +- " + FE(result.BestConicUnc, 4) + " (target " +
                    FE(measurement.System.ConicTarget, 3) + ", correction " +
                    FE(result.ConicRatioPct, 1) + " %)");
  } else if (!std::isnan(result.FocusOffsetMm)) {
    // Entry 4 exists only from five coefficients on; a shorter list gives NaN, shown as an empty
    // text.
    const double defocus = result.CoefNm.size() > 4 ? result.CoefNm[4] : NAN;
    lines.push_back("Defocus term " + FE(defocus, 1) + " nm RMS = focus offset " +
                    FE(result.FocusOffsetMm * 1000, 1) + " um");
  }
  lines.push_back(
      std::to_string(result.ImagesUsed) + " images, " + std::to_string(result.Lenslets.size()) +
      " lenslets (" + F(result.LensletsAcross, 1) + " across the pupil), Zernike order " +
      std::to_string(result.ZernikeOrder) + " (" + std::to_string(result.ModeCount) +
      " modes), pupil " + F(result.Pupil.CentreX, 1) + ", " + F(result.Pupil.CentreY, 1) + ", r " +
      F(result.Pupil.RadiusPx, 1) + " px (" + (result.PupilAuto ? "automatic" : "entered") +
      "), slope residual " + F(result.SlopeResidualNm, 1) + " nm");
  const TSystemSubtraction& stand = result.SystemSubtracted;
  // The file name serves as the flag here: it is empty when no system wavefront was subtracted.
  if (!stand.File.empty()) {
    lines.push_back("System wavefront subtracted: " + stand.File + " (RMS " + F(stand.RmsNm, 1) +
                    " nm; before the subtraction PV " + F(stand.MeasuredPvNm, 1) + ", RMS " +
                    F(stand.MeasuredRmsNm, 1) + " nm)");
  }
  if (!result.Warnings.empty()) {
    // Warnings are joined with spaces, so they stay one entry of the returned list.
    lines.push_back("Warnings: " + Replaced(result.Warnings, kCrLf, " "));
  }
  return lines;
}

std::string ProposedPictureFile(const std::string& box_name, const std::string& set_file,
                                const std::string& title) {
  // rfind with position 0 matches at the very start only, so "Image" further inside a name is
  // kept. With the set file "M1.shset", "ImageMap" becomes "M1_map.png".
  std::string name = box_name.rfind("Image", 0) == 0 ? box_name.substr(5) : box_name;
  // The character is taken as unsigned because tolower is undefined for negative values, which
  // bytes of non-ASCII names can be.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!set_file.empty()) {
    name = std::filesystem::path(set_file).stem().string() + "_" + name;
  } else if (!title.empty()) {
    name = title + "_" + name;
  }
  return name + ".png";
}

std::string PictureFileWithExtension(const std::string& file, int filter_index) {
  std::string ext = std::filesystem::path(file).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The extension is compared in lower case, but the name is returned as typed. Otherwise the new
  // extension is appended and replaces nothing: "run.2" with filter 2 becomes "run.2.bmp".
  if (ext == ".png" || ext == ".bmp" || ext == ".jpg" || ext == ".jpeg") return file;
  switch (filter_index) {
    case 2:
      return file + ".bmp";
    case 3:
      return file + ".jpg";
    default:
      return file + ".png";
  }
}

std::string SpotToolTipText(const TSHReference& reference, const TSHImageEval& eval, double x,
                            double y) {
  const TSHSpots& ref = reference.Spots;
  const double reach = 0.5 * reference.Grid.Pitch;
  // One index walks both lists, so they must be of equal length; evaluations of another grid are
  // refused here. The negated test also refuses a NaN pitch.
  if (eval.Spots.size() != ref.size() || !(reach > 0)) return "";
  int nearest = -1;
  // Starting from the squared reach makes the loop find the nearest spot and respect the limit in
  // one comparison. With a pitch of 20 px only squared distances below 100 count, so a point
  // exactly 10 px away finds nothing.
  double nearest_d2 = reach * reach;
  for (size_t k = 0; k < ref.size(); ++k) {
    const TSHMeasSpot& s = eval.Spots[k];
    // A lenslet without a spot is looked for where its spot should have been, so lost ones can be
    // pointed at too: reference x 100 with a shift of 3 gives 103.
    const double sx = s.Found ? s.X : ref[k].X + eval.Stats.ShiftX;
    const double sy = s.Found ? s.Y : ref[k].Y + eval.Stats.ShiftY;
    const double d2 = (sx - x) * (sx - x) + (sy - y) * (sy - y);
    if (d2 < nearest_d2) {
      nearest = static_cast<int>(k);
      nearest_d2 = d2;
    }
  }
  if (nearest < 0) return "";
  const TSHMeasSpot& s = eval.Spots[static_cast<size_t>(nearest)];
  const std::string lenslet = "Lenslet " + std::to_string(ref[static_cast<size_t>(nearest)].I) +
                              "," + std::to_string(ref[static_cast<size_t>(nearest)].J) + ": ";
  if (s.Valid) return lenslet + (s.Saturated ? "valid, saturated" : "valid");
  return lenslet + "lost - " + SpotLossText(s.Loss);
}

}  // namespace orvo

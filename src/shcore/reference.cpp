// Building a reference from a reference image or as an ideal grid, and its info text.
#include <omp.h>

#include <algorithm>

#include "common/numbers.h"
#include "shcore/lattice.h"
#include "shcore/measurement_evaluation.h"

namespace orvo {

namespace {

// Applies to the spots found in an image and also to the lenslets generated for an ideal grid.
constexpr size_t kMinReferenceSpots = 12;

// The reference is built once, before any image is in work: its spots may take every core, up
// to the most that help one image.
int ReferenceThreads() { return std::min(omp_get_max_threads(), kMaxThreadsPerImage); }

// The spot count tells a blank or noisy frame (few or scattered spots) from a lenslet array of
// another layout (many spots in a regular, but not square, pattern).
std::string NoGridText(const char* image, size_t spots) {
  return std::string("The spots of ") + image +
         " do not form a regular grid: " + std::to_string(spots) +
         " spots found, but their neighbours do not lie on a square grid (only square lenslet "
         "arrays are supported).";
}

}  // namespace

namespace {

// The reference from the spots that find(nominal pitch) gives on the image of width x height.
template <typename Find>
TSHReference ImageReference(int width, int height, const TSHSensor& sensor,
                            const std::string& file_name, const Find& find) {
  // Valid is set only after every check has passed; each early return carries its reason in
  // ErrorText instead.
  TSHReference ref;
  ref.ErrorText = ValidateSensor(sensor);
  if (!ref.ErrorText.empty()) return ref;
  const double nominal = NominalPitchPx(sensor);
  // The sensor has passed validation, so the nominal pitch handed to find is at least 6 px.
  TSHSpots spots = find(nominal);
  if (spots.size() < kMinReferenceSpots) {
    ref.ErrorText = "Only " + std::to_string(spots.size()) +
                    " spots found in the reference image (pitch " + FormatFixed(nominal, 1) +
                    " px expected).";
    return ref;
  }
  // Counted before IndexLattice gets the list, so the error text gives the number that was found,
  // whatever indexing does to the list.
  const size_t found = spots.size();
  // Passes 0 where ReferenceFromIdealGrid passes the nominal pitch. The pitch of this grid is
  // later compared with the nominal one in ReferenceInfoText and GradeReliability, so it has to
  // come from the image.
  const TSHGrid grid = IndexLattice(spots, 0);
  if (!grid.Valid) {
    ref.ErrorText = NoGridText("the reference image", found);
    return ref;
  }
  // Must run before the spots are moved into the reference below.
  ref.SaturatedCount = static_cast<int32_t>(
      std::count_if(spots.begin(), spots.end(), [](const TSHSpot& s) { return s.Saturated; }));
  ref.Spots = std::move(spots);
  ref.Grid = grid;
  ref.Width = width;
  ref.Height = height;
  ref.SourceText = "reference image " + file_name;
  ref.Valid = true;
  return ref;
}

}  // namespace

TSHReference ReferenceFromImage(const TDoubleImage& plane, double saturation_level,
                                const TSHSensor& sensor, const TSpotOptions& options,
                                const std::string& file_name) {
  // The lambda captures by reference, which holds because ImageReference calls it before returning
  // and does not keep it.
  return ImageReference(plane.width(), plane.height(), sensor, file_name, [&](double nominal) {
    return FindSpots(plane, nominal, saturation_level, options, ReferenceThreads());
  });
}

// Overload for a caller that no longer needs the image: the plane is handed on to FindSpots
// instead of being passed as a constant. If the sensor fails validation, find is never called and
// the plane is not moved from.
TSHReference ReferenceFromImage(TDoubleImage&& plane, double saturation_level,
                                const TSHSensor& sensor, const TSpotOptions& options,
                                const std::string& file_name) {
  // The size is read first, because the plane may be moved from by the time the reference is
  // filled in.
  const int width = plane.width();
  const int height = plane.height();
  return ImageReference(width, height, sensor, file_name, [&](double nominal) {
    return FindSpots(std::move(plane), nominal, saturation_level, options, ReferenceThreads());
  });
}

// The spots of the measurement image serve only to place the grid. The reference positions
// themselves are computed from that grid, so the deviations of the single spots do not enter them
// as they would with a reference image.
TSHReference ReferenceFromIdealGrid(const TDoubleImage& plane, double saturation_level,
                                    const TSHSensor& sensor, const TSpotOptions& options) {
  TSHReference ref;
  ref.ErrorText = ValidateSensor(sensor);
  if (!ref.ErrorText.empty()) return ref;
  const double nominal = NominalPitchPx(sensor);
  TSHSpots spots = FindSpots(plane, nominal, saturation_level, options, ReferenceThreads());
  if (spots.size() < kMinReferenceSpots) {
    ref.ErrorText =
        "Only " + std::to_string(spots.size()) + " spots found in the first measurement image.";
    return ref;
  }
  const size_t found = spots.size();
  const TSHGrid grid = IndexLattice(spots, nominal);
  if (!grid.Valid) {
    ref.ErrorText = NoGridText("the first measurement image", found);
    return ref;
  }
  ref.Grid = grid;
  ref.Width = plane.width();
  ref.Height = plane.height();
  // Width and Height must be set before this call, which takes them as the frame for the generated
  // lenslets.
  ref.Spots = IdealGridSpots(grid, ref.Width, ref.Height);
  ref.Ideal = true;
  ref.SourceText = "ideal grid (nominal pitch " + FormatFixed(nominal, 3) + " px)";
  // Checked again because the generated list is a new one: enough spots in the image do not ensure
  // enough lenslets on the grid.
  if (ref.Spots.size() >= kMinReferenceSpots) {
    ref.Valid = true;
  } else {
    ref.ErrorText = "The ideal grid has too few lenslets.";
  }
  return ref;
}

std::string ReferenceInfoText(const TSHSensor& sensor, const TSHReference& reference) {
  if (!reference.Valid) {
    return reference.ErrorText.empty() ? "Reference: not set."
                                       : "Reference: " + reference.ErrorText;
  }
  const double nominal = NominalPitchPx(sensor);
  // Deviation in percent: a pitch of 30.3 px against a nominal 30 px gives 1.00. The guard covers
  // a sensor without a pixel size, for which NominalPitchPx returns 0.
  const double deviation = nominal != 0 ? (reference.Grid.Pitch / nominal - 1) * 100 : 0;
  std::string text = "Reference: " + reference.SourceText + "\r\n" +
                     std::to_string(reference.Spots.size()) + " lenslets, pitch " +
                     FormatFixed(reference.Grid.Pitch, 3) + " px (nominal " +
                     FormatFixed(nominal, 3) + " px, " + FormatFixed(deviation, 2) +
                     " %), rotation " + FormatFixed(reference.Grid.RotationDeg, 3) + " deg";
  // For an ideal grid the residual is left out, since its lenslets are generated from the grid and
  // not measured against it.
  if (!reference.Ideal)
    text += ", grid residual " + FormatFixed(reference.Grid.Residual, 3) + " px";
  // Only ImageReference counts saturated spots; ReferenceFromIdealGrid leaves the count untouched.
  if (reference.SaturatedCount > 0) {
    text += "\r\n" + std::to_string(reference.SaturatedCount) + " saturated reference spots!";
  }
  return text;
}

}  // namespace orvo

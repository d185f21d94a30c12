/*
 * Prints what the image loader makes of each file, as a JSON record or as indented text. For every
 * file InspectImages loads the raw image, looks up the exposure and, for FITS, the HDU, and lists
 * the colour planes; both output forms then run Stats over that same list. A file that fails gets
 * its error printed and the loop goes on, and a single failure makes the exit code 1.
 */
#include <cmath>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/numbers.h"
#include "imageio/fits.h"
#include "imageio/image_load.h"
#include "inspect_commands.h"
#include "json_line.h"

namespace orvo {

namespace {

// The NaN defaults stand for "no usable pixel": an empty plane or one made up of NaN keeps them,
// and Number() then writes null.
struct PlaneStats {
  double min = std::numeric_limits<double>::quiet_NaN();
  double max = std::numeric_limits<double>::quiet_NaN();
  double mean = std::numeric_limits<double>::quiet_NaN();
  size_t nan_count = 0;
};

// NaN pixels are counted but kept out of the minimum, maximum and mean. The values 2, NaN, 4 give
// min 2, max 4, mean 3 and a NaN count of 1.
PlaneStats Stats(const TDoubleImage& plane) {
  PlaneStats s;
  double sum = 0;
  size_t n = 0;
  for (double v : plane.values()) {
    if (std::isnan(v)) {
      ++s.nan_count;
      continue;
    }
    // The test for n == 0 is needed because min and max start as NaN, and any comparison with NaN
    // is false.
    if (n == 0 || v < s.min) s.min = v;
    if (n == 0 || v > s.max) s.max = v;
    sum += v;
    ++n;
  }
  if (n > 0) s.mean = sum / static_cast<double>(n);
  return s;
}

// JSON has no NaN: a value that was not computed is null.
nlohmann::ordered_json Number(double v) {
  // Infinities become null as well, since only finite values pass.
  return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json();
}

// Which HDU of a FITS file the image came from: "primary", or "extension <n>" with its EXTNAME.
std::string FitsHduText(const TFitsImageHdu& hdu) {
  if (hdu.Index == 0) return "primary";
  std::string text = "extension " + std::to_string(hdu.Index);
  if (!hdu.ExtName.empty()) text += " (" + hdu.ExtName + ")";
  return text;
}

}  // namespace

int InspectImages(const std::vector<std::string>& files, bool json) {
  int failures = 0;
  for (const std::string& file : files) {
    TOrvoRawImage image;
    std::string error;
    const bool ok = LoadRawImage(file, image, error);
    if (!ok) ++failures;
    const double exposure = ok ? ImageExposureTime(file) : 0;
    bool fits = ok && IsFitsFile(file) && !IsXisfFile(file);
    TFitsImageHdu hdu;
    // This opens the file again after the load, so it can throw although the image was read. The
    // HDU is then left out of the output and the file still counts as read.
    try {
      if (fits) hdu = FindFitsImageHdu(file);
    } catch (const std::exception&) {
      fits = false;  // the file changed since it was loaded
    }
    // The pointers refer into `image`, which lives for the same loop pass. A monochrome image has
    // its pixels in R, and width and height are taken from R in either case.
    std::vector<std::pair<const char*, const TDoubleImage*>> planes;
    if (ok) {
      planes.push_back({image.IsColour ? "R" : "mono", &image.R});
      if (image.IsColour) {
        planes.push_back({"G", &image.G});
        planes.push_back({"B", &image.B});
      }
    }
    if (json) {
      nlohmann::ordered_json out = {{"file", file}, {"ok", ok}};
      if (!ok) {
        out["error"] = error;
      } else {
        out["info"] = image.Info;
        out["width"] = image.R.width();
        out["height"] = image.R.height();
        out["colour"] = image.IsColour;
        out["max_value"] = image.MaxValue;
        out["exposure_s"] = exposure;
        if (fits) {
          out["fits_hdu"] = hdu.Index;
          out["fits_extname"] = hdu.ExtName;
        }
        for (const auto& [name, plane] : planes) {
          const PlaneStats s = Stats(*plane);
          // push_back on the missing key turns its null value into an array.
          out["planes"].push_back({{"plane", name},
                                   {"min", Number(s.min)},
                                   {"max", Number(s.max)},
                                   {"mean", Number(s.mean)},
                                   {"nan_pixels", s.nan_count}});
        }
      }
      std::cout << JsonLine(out) << "\n";
      continue;
    }
    std::cout << file << "\n";
    if (!ok) {
      std::cout << "  error: " << error << "\n";
      continue;
    }
    std::cout << "  " << image.Info << "\n"
              << "  width " << image.R.width() << ", height " << image.R.height() << ", "
              << (image.IsColour ? "colour" : "monochrome") << ", full scale "
              << FormatGeneral(image.MaxValue, 10) << ", exposure " << FormatGeneral(exposure, 10)
              << " s\n";
    if (fits) std::cout << "  FITS HDU: " << FitsHduText(hdu) << "\n";
    for (const auto& [name, plane] : planes) {
      const PlaneStats s = Stats(*plane);
      std::cout << "  " << name << ": min " << FormatGeneral(s.min, 8) << ", max "
                << FormatGeneral(s.max, 8) << ", mean " << FormatGeneral(s.mean, 8);
      if (s.nan_count > 0) std::cout << ", " << s.nan_count << " NaN pixels";
      std::cout << "\n";
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace orvo

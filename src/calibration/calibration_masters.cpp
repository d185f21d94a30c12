/*
 * Loads the chosen calibration files and combines them into one master per kind. BuildCalibMasters
 * drives the work in a fixed order, dark, bias, then flat, because BuildFlat may subtract the bias
 * and compares its result with both. The helpers report trouble by throwing, and BuildCalibMasters
 * turns that into the masters' Error text. A signature of paths and file times, stored with the
 * masters, lets a repeated call with unchanged files return at once, after a failure too.
 */
#include "calibration/calibration_masters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "calibration/relative_paths.h"
#include "common/numbers.h"
#include "imageio/image_load.h"
#include "imageio/image_stats.h"

namespace orvo {

namespace {

std::string BareName(const std::string& file) {
  return std::filesystem::path(file).filename().string();
}

// printf's "%.4g", whatever the locale.
std::string FormatG4(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 4);
  return std::string(buffer, result.ptr);
}

// Only the red plane is measured; it stands for the size of the whole image.
bool SameShape(const TOrvoRawImage& a, const TOrvoRawImage& b) {
  return a.R.width() == b.R.width() && a.R.height() == b.R.height() && a.IsColour == b.IsColour;
}

int PlaneCount(const TOrvoRawImage& image) { return image.IsColour ? 3 : 1; }

TDoubleImage& Plane(TOrvoRawImage& image, int index) {
  return index == 0 ? image.R : index == 1 ? image.G : image.B;
}

const TDoubleImage& Plane(const TOrvoRawImage& image, int index) {
  return index == 0 ? image.R : index == 1 ? image.G : image.B;
}

// Compare-exchange with NaN ordered last, written so that it compiles to branch-free selects.
inline void SortPair(float& a, float& b) {
  // Comparisons with NaN are false, so the second half swaps a NaN in `a` behind a real number in
  // `b`. Two NaNs stay where they are.
  const bool swap = b < a || (a != a && b == b);
  const float lo = swap ? b : a;
  const float hi = swap ? a : b;
  a = lo;
  b = hi;
}

// The per-pixel median of three or more frames, one row at a time: the row's values of every
// frame, in single precision, are sorted across the frames by odd-even transposition, which
// runs the same compare-exchanges for every pixel and so vectorises over the row. The median is
// element n div 2, or for an even count the mean of the two middle values.
void MedianPlane(const std::vector<const double*>& sources, int width, int height, double* dst) {
  const size_t n = sources.size();
  const size_t w = static_cast<size_t>(width);
  // Holds one row of each frame, not whole frames, so the extra memory grows with the width and
  // the frame count but not with the height.
  std::vector<float> rows(n * w);
  for (int r = 0; r < height; ++r) {
    const size_t offset = static_cast<size_t>(r) * w;
    for (size_t f = 0; f < n; ++f) {
      const double* src = sources[f] + offset;
      float* row = rows.data() + f * w;
      for (size_t x = 0; x < w; ++x) row[x] = static_cast<float>(src[x]);
    }
    // As many passes as frames are needed for a full sort. Values 9, 4, 1 become 4, 9, 1, then 4,
    // 1, 9, then 1, 4, 9, and the median is 4.
    for (size_t pass = 0; pass < n; ++pass) {
      for (size_t f = pass % 2; f + 1 < n; f += 2) {
        float* a = rows.data() + f * w;
        float* b = a + w;
        for (size_t x = 0; x < w; ++x) SortPair(a[x], b[x]);
      }
    }
    // Five frames use row 2; four frames use the mean of rows 1 and 2. As NaN sorts last, one NaN
    // among three frames leaves the larger of the two real values.
    const float* upper = rows.data() + (n / 2) * w;
    const float* lower = upper - w;
    double* out = dst + offset;
    if (n % 2 == 1) {
      for (size_t x = 0; x < w; ++x) out[x] = upper[x];
    } else {
      for (size_t x = 0; x < w; ++x) out[x] = (static_cast<double>(lower[x]) + upper[x]) / 2;
    }
  }
}

void CombinePlane(const std::vector<TOrvoRawImage>& frames, int index, TDoubleImage& out) {
  const size_t n = frames.size();
  const TDoubleImage& first = Plane(frames[0], index);
  out = TDoubleImage(first.width(), first.height());
  // The median of two values is their mean, so this skips the sort and stays in double precision.
  // A NaN in either frame carries through to the result.
  if (n == 2) {
    const double* a = first.data();
    const double* b = Plane(frames[1], index).data();
    double* dst = out.data();
    for (size_t i = 0; i < out.size(); ++i) dst[i] = (a[i] + b[i]) / 2;
    return;
  }
  std::vector<const double*> sources(n);
  for (size_t f = 0; f < n; ++f) sources[f] = Plane(frames[f], index).data();
  MedianPlane(sources, out.width(), out.height(), out.data());
}

// Divides every plane by its flat level; `what` names the flat in the error.
void NormaliseFlat(TOrvoRawImage& flat, const TOrvoRawImage* subtract, const std::string& name) {
  for (int p = 0; p < PlaneCount(flat); ++p) {
    TDoubleImage& plane = Plane(flat, p);
    // The frame to subtract must match the flat's shape; BuildFlat checks it against the first
    // flat, and LoadCalibFrames has made the others match that one.
    if (subtract != nullptr) {
      const double* s = Plane(*subtract, p).data();
      double* v = plane.data();
      for (size_t i = 0; i < plane.size(); ++i) v[i] -= s[i];
    }
    const double level = FlatLevel(plane);
    // Written as a negated test so that a NaN level is refused as well.
    if (!(level > 0)) {
      throw std::runtime_error("Flat " + name + ": level (median " + FormatG4(level) +
                               ") not positive - flat dark brighter than the flat, or an empty "
                               "flat?");
    }
    // At a level of 20000, a pixel of 15000 becomes 0.75.
    for (double& v : plane.values()) v /= level;
  }
}

// Expects the dark and bias, if chosen, to be in `m` already. `flat_text` comes back with its
// closing parenthesis, because the caller supplies only the opening one.
void BuildFlat(const TOrvoCalibFiles& files, TOrvoCalibMasters& m, std::string& flat_text,
               std::string& flat_dark_text) {
  // The exposure times of flats and flat darks play no part in the correction.
  double unused = 0;
  std::vector<TOrvoRawImage> flats = LoadCalibFrames(ockFlat, files[ockFlat], unused);
  const TOrvoRawImage* subtract = nullptr;
  TOrvoRawImage flat_dark;
  if (!files[ockFlatDark].empty()) {
    // Flat darks take precedence over the bias. The combined frame is declared outside this block
    // because `subtract` points to it afterwards.
    flat_dark =
        CombineFrames(LoadCalibFrames(ockFlatDark, files[ockFlatDark], unused), flat_dark_text);
    if (!SameShape(flat_dark, flats[0])) {
      throw std::runtime_error("Flat dark " + ShapeText(flat_dark) + " differs from the flat " +
                               ShapeText(flats[0]));
    }
    subtract = &flat_dark;
  } else if (m.HasBias && SameShape(m.Bias, flats[0])) {
    subtract = &m.Bias;
  }
  for (size_t f = 0; f < flats.size(); ++f) {
    // Each flat is brought to level 1 before combining; otherwise flats of differing brightness
    // would shift the per-pixel median towards whichever exposure lies in the middle.
    NormaliseFlat(flats[f], subtract, BareName(files[ockFlat][f]));
  }
  m.Flat = CombineFrames(flats, flat_text);
  // Releases the single frames, which are no longer needed once the master exists.
  flats.clear();
  // The values are now ratios around 1, so the ceiling copied from the first flat no longer
  // applies.
  m.Flat.MaxValue = 0;
  for (int p = 0; p < PlaneCount(m.Flat); ++p) {
    TDoubleImage& plane = Plane(m.Flat, p);
    // The median of normalised frames need not have a level of exactly 1, so the master is
    // normalised once more.
    const double level = FlatLevel(plane);
    if (!(level > 0)) {
      throw std::runtime_error("The flat level (median " + FormatG4(level) +
                               ") is not positive - flat dark brighter than the flat, or an "
                               "empty flat?");
    }
    for (double& v : plane.values()) {
      v /= level;
      // Dividing by 0.04 would amplify a pixel 25 times. Such values and NaN become 1, which
      // leaves the image pixel unscaled. The count is per plane, so one colour pixel can add up to
      // three.
      if (std::isnan(v) || v < 0.05) {
        v = 1;
        ++m.FlatUncorrected;
      }
    }
  }
  m.HasFlat = true;
  if (m.HasDark && !SameShape(m.Flat, m.Dark)) {
    throw std::runtime_error("Flat " + ShapeText(m.Flat) + " differs from the dark " +
                             ShapeText(m.Dark));
  }
  // A bias of another shape was passed over as the frame to subtract, but it still ends the build
  // here.
  if (m.HasBias && !SameShape(m.Flat, m.Bias)) {
    throw std::runtime_error("Flat " + ShapeText(m.Flat) + " differs from the bias " +
                             ShapeText(m.Bias));
  }
  // Reached with null only when there is neither a flat dark nor a bias, as a mismatched bias has
  // thrown above.
  if (subtract == nullptr) {
    flat_text +=
        ", no flat dark) - WARNING: flat without flat dark or bias, the vignetting is "
        "under-corrected (add flat darks or bias frames)";
  } else {
    flat_text +=
        files[ockFlatDark].empty() ? ", minus bias)" : ", flat dark " + flat_dark_text + ")";
  }
}

}  // namespace

std::string CalibKindName(TOrvoCalibKind kind) {
  switch (kind) {
    case ockDark:
      return "Dark";
    case ockFlat:
      return "Flat";
    case ockFlatDark:
      return "Flat dark";
    case ockBias:
      return "Bias (offset)";
  }
  return "";
}

// These stems form the INI keys of the stored lists, so changing one would make existing lists
// unreadable.
std::string CalibKeyStem(TOrvoCalibKind kind) {
  switch (kind) {
    case ockDark:
      return "Dark";
    case ockFlat:
      return "Flat";
    case ockFlatDark:
      return "FlatDark";
    case ockBias:
      return "Bias";
  }
  return "";
}

std::string ShapeText(const TOrvoRawImage& image) {
  return std::to_string(image.R.width()) + " x " + std::to_string(image.R.height()) +
         (image.IsColour ? " colour" : " mono");
}

// Depends on the kind, order, path and modification time of each file, so reordering a list or
// moving a file to another kind also triggers a rebuild.
std::string CalibSignature(const TOrvoCalibFiles& files) {
  std::string signature;
  for (TOrvoCalibKind kind : kCalibKinds) {
    signature += CalibKeyStem(kind) + "\n";
    for (const std::string& file : files[kind]) {
      std::error_code ec;
      const auto stamp = std::filesystem::last_write_time(file, ec);
      // A file whose time cannot be read counts as -1, so the signature changes once it becomes
      // readable.
      const long long age = ec ? -1 : static_cast<long long>(stamp.time_since_epoch().count());
      signature += ExpandPath(file) + "\t" + std::to_string(age) + "\n";
    }
  }
  return signature;
}

// Throws on the first file that is missing, unreadable or of another shape than the first one. An
// empty list gives no frames and an exposure time of 0.
std::vector<TOrvoRawImage> LoadCalibFrames(TOrvoCalibKind kind, const TStringArray& files,
                                           double& exptime) {
  const std::string name = CalibKindName(kind);
  std::vector<TOrvoRawImage> frames;
  frames.reserve(files.size());
  double time_sum = 0;
  int time_count = 0;
  for (const std::string& file : files) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
      throw std::runtime_error(name + ": file not found - " + BareName(file));
    }
    TOrvoRawImage image;
    std::string error;
    if (!LoadRawImage(file, image, error)) {
      throw std::runtime_error(name + ": " + error + " - " + BareName(file));
    }
    if (!frames.empty() && !SameShape(image, frames[0])) {
      throw std::runtime_error(name + ": " + BareName(file) + " is " + ShapeText(image) +
                               ", the first file " + ShapeText(frames[0]));
    }
    // Files without a known time are left out of the mean: 60 s, 60 s and unknown average to 60 s,
    // not 40 s.
    const double seconds = ImageExposureTime(file);
    if (seconds > 0) {
      time_sum += seconds;
      ++time_count;
    }
    frames.push_back(std::move(image));
  }
  exptime = time_count > 0 ? time_sum / time_count : 0;
  return frames;
}

TOrvoRawImage CombineFrames(const std::vector<TOrvoRawImage>& frames, std::string& text) {
  // A single frame is copied as it is, and no frames give a default image. This also guarantees
  // CombinePlane at least two frames.
  if (frames.size() <= 1) {
    text = frames.empty() ? "" : "1 file";
    return frames.empty() ? TOrvoRawImage() : frames[0];
  }
  const std::string count = std::to_string(frames.size());
  text = count + (frames.size() == 2 ? " files, mean" : " files, median");
  TOrvoRawImage result;
  result.IsColour = frames[0].IsColour;
  // The first frame's ceiling is taken for the result; the other frames' values are not compared
  // with it.
  result.MaxValue = frames[0].MaxValue;
  for (int p = 0; p < PlaneCount(result); ++p) CombinePlane(frames, p, Plane(result, p));
  return result;
}

double FlatLevel(const TDoubleImage& plane) {
  // The step is computed in single precision because it decides which pixels are sampled.
  const float area = static_cast<float>(static_cast<double>(plane.width()) * plane.height() / 1e6);
  // A 6000 x 4000 plane has an area of 24, so the step is 4. Below 4 million pixels the step is 1.
  const int step = std::max(1, static_cast<int>(std::sqrt(area)));
  std::vector<double> samples = SampledPixels(plane, step);
  // An empty sample gives 0, which both callers reject as a level that is not positive.
  return samples.empty() ? 0 : Median(std::move(samples));
}

std::string BuildCalibMasters(const TOrvoCalibFiles& files, TOrvoCalibMasters& masters) {
  std::string signature = CalibSignature(files);
  // The earlier result is returned as it stands, including an earlier error, without loading a
  // file.
  if (signature == masters.Signature) return masters.Error;
  // Starts from empty masters so that no plane, flag or pixel count of the previous files
  // survives.
  masters = TOrvoCalibMasters();
  masters.Signature = std::move(signature);
  try {
    std::string summary;
    auto add = [&summary](const std::string& piece) {
      summary += (summary.empty() ? "" : ", ") + piece;
    };
    std::string text;
    if (!files[ockDark].empty()) {
      masters.Dark =
          CombineFrames(LoadCalibFrames(ockDark, files[ockDark], masters.DarkExptime), text);
      masters.HasDark = true;
      add("dark (" + text + ")");
    }
    if (!files[ockBias].empty()) {
      masters.Bias =
          CombineFrames(LoadCalibFrames(ockBias, files[ockBias], masters.BiasExptime), text);
      masters.HasBias = true;
      if (masters.HasDark && !SameShape(masters.Bias, masters.Dark)) {
        throw std::runtime_error("Bias " + ShapeText(masters.Bias) + " differs from the dark " +
                                 ShapeText(masters.Dark));
      }
      add("bias (" + text + ")");
    }
    if (!files[ockFlat].empty()) {
      std::string flat_dark_text;
      // Must follow the dark and bias blocks, whose masters it reads.
      BuildFlat(files, masters, text, flat_dark_text);
      add("flat (" + text);
      if (masters.FlatUncorrected > 0) {
        summary += ", " + std::to_string(masters.FlatUncorrected) + " flat pixels not corrected";
      }
    }
    masters.Summary = summary;
    // Flat darks alone make no master, so a choice of only those ends with the error below.
    masters.Valid = masters.HasDark || masters.HasBias || masters.HasFlat;
    if (!masters.Valid) masters.Error = "No calibration frame chosen.";
  } catch (const std::exception& e) {
    // The signature is saved across the reset: half-built masters are dropped, yet the same
    // failing files are not loaded again until a path or file time changes.
    signature = std::move(masters.Signature);
    masters = TOrvoCalibMasters();
    masters.Signature = std::move(signature);
    masters.Error = e.what();
  }
  return masters.Error;
}

std::string CalibCheckReport(const TOrvoCalibFiles& files) {
  TOrvoCalibMasters m;
  // Builds into local masters, so the check leaves those in use by the caller untouched, at the
  // cost of loading the files for the report.
  const std::string error = BuildCalibMasters(files, m);
  if (!error.empty()) return "ERROR: " + error;
  // Same order of choice as in ApplyCalibration; the shapes agree by now, so one master gives the
  // size for the others.
  const TOrvoRawImage& reference = m.HasDark ? m.Dark : m.HasBias ? m.Bias : m.Flat;
  std::vector<std::string> lines = {"Masters: " + m.Summary + ".",
                                    "Size " + ShapeText(reference) + "."};
  if (m.HasDark && m.DarkExptime > 0)
    lines.push_back("Dark EXPTIME " + FormatG4(m.DarkExptime) + " s.");
  if (m.HasBias && m.BiasExptime > 0)
    lines.push_back("Bias EXPTIME " + FormatG4(m.BiasExptime) + " s.");
  if (m.HasDark && m.HasBias) {
    lines.push_back(
        "The thermal part (dark - bias) is scaled to the EXPTIME of each FITS image when it "
        "differs.");
  }
  if (!files[ockFlatDark].empty() && !m.HasFlat) {
    lines.push_back("Flat dark without a flat is not used.");
  }
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\r\n") + line;
  return text;
}

}  // namespace orvo

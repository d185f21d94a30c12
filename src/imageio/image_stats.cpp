/*
 * Computes statistics of image planes from a sparse grid of pixels, and uses that grid to pick a
 * working channel and to replace isolated bright pixels. The grid step depends on the plane's area
 * alone. Automatic channel choice ranks the colour planes by percentile spread; the working plane
 * is then copied, moved out or mixed from all three. The hot pixel pass first estimates the noise,
 * then scans bands of rows in parallel, and writes the new values once the scan has ended.
 */
#include "imageio/image_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/rank_select.h"

namespace orvo {

namespace {

// The sampling step of the sparse statistics, computed in single precision because it decides
// which pixels are sampled.
int SampleStep(const TDoubleImage& plane) {
  const float area = static_cast<float>(plane.width()) * static_cast<float>(plane.height());
  // For 3000 x 2000 pixels, 6000000 / 200000 is 30, its root 5.48 rounds to 5, and the grid has
  // 600 x 400 samples. Below 50000 pixels the root rounds to 0, which the next line lifts to 1 so
  // that the sampling loops advance.
  const float step = std::nearbyint(std::sqrt(area / 200000.0f));
  return std::max(1, static_cast<int>(step));
}

// The mode ExtractChannel works with: 1 for a monochrome image, else the requested one, where
// auto picks the colour plane with the largest spread.
int UsedChannelMode(const TOrvoRawImage& image, int requested_mode) {
  if (!image.IsColour) return 1;
  if (requested_mode != 0) return requested_mode;
  const TDoubleImage* planes[3] = {&image.R, &image.G, &image.B};
  int used = 2;
  // Starts below zero so that even a flat plane, with spread 0, beats it. The strict comparison
  // below keeps the earlier plane on a tie, red before green before blue.
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    const double spread = ImagePercentile(*planes[i], 99.5) - ImagePercentile(*planes[i], 5);
    if (spread > best) {
      best = spread;
      used = 2 + i;
    }
  }
  return used;
}

TDoubleImage Luminance(const TOrvoRawImage& image) {
  TDoubleImage plane(image.R.width(), image.R.height());
  const size_t n = plane.size();
  const double* r = image.R.data();
  const double* g = image.G.data();
  const double* b = image.B.data();
  double* out = plane.data();
  // The weights add up to 1, so a grey pixel keeps its value. All three planes must have the size
  // of R, which sets the count.
  for (size_t i = 0; i < n; ++i) out[i] = 0.299 * r[i] + 0.587 * g[i] + 0.114 * b[i];
  return plane;
}

// The plane of a used mode other than luminance.
template <typename Image>
auto& ChannelPlane(Image& image, int used_mode) {
  switch (used_mode) {
    case 3:
      return image.G;
    case 4:
      return image.B;
    default:
      return image.R;
  }
}

}  // namespace

std::string ChannelName(int channel_mode) {
  switch (channel_mode) {
    case 0:
      return "auto";
    case 1:
      return "luminance";
    case 2:
      return "red";
    case 3:
      return "green";
    case 4:
      return "blue";
    default:
      return "?";
  }
}

bool ExtractChannel(const TOrvoRawImage& image, int requested_mode, TDoubleImage& plane,
                    int& used_mode) {
  // Returns before either output is touched, so the caller's plane and mode keep their old values.
  if (image.R.width() == 0) return false;
  used_mode = UsedChannelMode(image, requested_mode);
  plane = used_mode == 1 && image.IsColour ? Luminance(image) : ChannelPlane(image, used_mode);
  return true;
}

bool ExtractChannel(TOrvoRawImage&& image, int requested_mode, TDoubleImage& plane,
                    int& used_mode) {
  if (image.R.width() == 0) return false;
  used_mode = UsedChannelMode(image, requested_mode);
  plane = used_mode == 1 && image.IsColour ? Luminance(image)
                                           : std::move(ChannelPlane(image, used_mode));
  image.R = TDoubleImage();
  image.G = TDoubleImage();
  image.B = TDoubleImage();
  return true;
}

std::vector<double> SampledPixels(const TDoubleImage& plane, int step) {
  std::vector<double> samples;
  // Rounds up, as row 0 always counts: 10 rows at step 3 give (10 + 2) / 3 = 4, the rows 0, 3, 6
  // and 9. The step must be at least 1.
  samples.reserve(static_cast<size_t>((plane.height() + step - 1) / step) *
                  static_cast<size_t>((plane.width() + step - 1) / step));
  for (int r = 0; r < plane.height(); r += step) {
    const double* row = plane.row(r);
    for (int c = 0; c < plane.width(); c += step) {
      // NaN has no place in an ordering, so it must not reach the rank selection in
      // ImagePercentile.
      if (std::isfinite(row[c])) samples.push_back(row[c]);
    }
  }
  return samples;
}

double ImagePercentile(const TDoubleImage& plane, double p) {
  if (plane.empty()) return 0;
  std::vector<double> samples = SampledPixels(plane, SampleStep(plane));
  if (samples.empty()) return 0;
  const double n = static_cast<double>(samples.size());
  // Takes the nearest rank without interpolation: 1000 samples at p = 99.5 give 999 * 0.995 =
  // 994.005, so index 994. The clamp keeps a p outside 0..100 within the samples.
  const long index = std::clamp(static_cast<long>(std::nearbyint((n - 1) * p / 100)), 0L,
                                static_cast<long>(samples.size()) - 1);
  return SelectRank(samples.data(), samples.size(), static_cast<size_t>(index));
}

int RemoveHotPixels(TDoubleImage& plane, double k, int threads) {
  const int w = plane.width();
  const int h = plane.height();
  if (h < 3 || w < 3) return 0;
  const int step = SampleStep(plane);
  std::vector<double> diffs;
  for (int r = 0; r < h; r += step) {
    const double* row = plane.row(r);
    for (int c = 0; c < w - 1; c += step) diffs.push_back(std::fabs(row[c + 1] - row[c]));
  }
  if (diffs.size() < 16) return 0;
  // The median absolute difference times 1.4826 estimates the standard deviation of a difference
  // for normal noise. A difference holds the noise of two pixels, hence the division by the root
  // of 2. A median of 10 gives a sigma of about 10.48, and k = 5 then a threshold near 52.4.
  double sigma = 1.4826 * SelectRank(diffs.data(), diffs.size(), diffs.size() / 2) / std::sqrt(2.0);
  // Where most neighbours are equal the median is 0; the tiny value keeps the threshold above zero
  // for a positive k.
  if (!(sigma > 0)) sigma = 1e-9;
  const double t = k * sigma;

  // Replacements wait in lists until the scan is over, so detection never sees one. Each thread
  // scans a band of rows into a list of its own. The team keeps the caller's size even where
  // there are fewer bands: libgomp ends the threads that a smaller team leaves out.
  threads = std::max(threads, 1);
  // Bands get at least 64 rows unless the plane itself is lower: 200 rows on 8 threads make 3
  // bands, starting at rows 0, 66 and 133.
  const int bands = std::clamp(threads, 1, std::max(1, h / 64));
  std::vector<std::vector<std::pair<size_t, double>>> replacements(static_cast<size_t>(bands));
#pragma omp parallel for num_threads(threads) schedule(static) if (bands > 1)
  for (int band = 0; band < bands; ++band) {
    std::vector<std::pair<size_t, double>>& found = replacements[static_cast<size_t>(band)];
    // The next band starts from the same formula, so no row is missed or scanned twice. The
    // product is formed in 64 bits to avoid overflow.
    const int last = static_cast<int>(static_cast<int64_t>(band + 1) * h / bands);
    for (int y = static_cast<int>(static_cast<int64_t>(band) * h / bands); y < last; ++y) {
      const double* row = plane.row(y);
      const double* above = plane.row(std::max(y - 1, 0));
      const double* below = plane.row(std::min(y + 1, h - 1));
      for (int x = 0; x < w; ++x) {
        const double v = row[x];
        // A cheap test against the left and right pixels that spares most pixels the full
        // neighbourhood. The negated form also skips a NaN pixel.
        if (!((x == 0 || v - row[x - 1] > t) && (x == w - 1 || v - row[x + 1] > t))) continue;
        const int xl = std::max(x - 1, 0);
        const int xr = std::min(x + 1, w - 1);
        double n[8] = {above[xl], above[x],  above[xr], row[xl],
                       row[xr],   below[xl], below[x],  below[xr]};
        const double big = *std::max_element(n, n + 8);
        const double small = *std::min_element(n, n + 8);
        // The step above the brightest neighbour must exceed the noise and 80 percent of the rise
        // above the darkest. With v = 1000 and neighbours from 100 to 150, 850 beats 720 and the
        // pixel is replaced; with neighbours up to 400, 600 does not, so the peak of a blurred
        // spot stays.
        if (!(v - big > t && v - big > 0.8 * (v - small))) continue;
        std::sort(n, n + 8);
        // With eight neighbours the median is the mean of the fourth and fifth sorted values.
        found.emplace_back(static_cast<size_t>(y) * static_cast<size_t>(w) + x, (n[3] + n[4]) / 2);
      }
    }
  }
  double* values = plane.data();
  size_t count = 0;
  for (const auto& found : replacements) {
    // The bands share no rows, so each index occurs once and the order of the lists does not
    // affect the result.
    for (const auto& [index, value] : found) values[index] = value;
    count += found.size();
  }
  return static_cast<int>(count);
}

}  // namespace orvo

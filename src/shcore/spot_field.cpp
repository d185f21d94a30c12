// Preparation of an image plane for spot detection: background map, residual offset, column
// and row stripes, smoothing and robust noise figures.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/rank_select.h"
#include "shcore/spots.h"

namespace orvo {

namespace {

// The rows [First, Last) of one part of a plane split into `parts` nearly equal bands.
struct TRowBand {
  int First = 0;
  int Last = 0;
};

TRowBand BandOf(int part, int parts, int rows) {
  auto edge = [&](int k) { return static_cast<int>(static_cast<int64_t>(k) * rows / parts); };
  return {edge(part), edge(part + 1)};
}

// Step of the whole-plane statistics, so that about 200 000 pixels are looked at.
int SubsampleStep(int width, int height) {
  const double area = static_cast<double>(width) * static_cast<double>(height);
  return std::max(1, static_cast<int>(std::nearbyint(std::sqrt(area / 200000.0))));
}

// Element n div 2 of the sorted values (the upper middle one for an even count).
double UpperMiddle(std::vector<double>& values) {
  return SelectRank(values.data(), values.size(), values.size() / 2);
}

// first() and second() at once on the team's first two threads when `threads` allows it, else
// one after the other: for the whole-plane statistics that do not depend on each other, each of
// which is serial. The team has all `threads`, the others idle, because libgomp ends the
// threads that a smaller team leaves out and starts them afresh for the next pass; and always
// the same two threads work, so that their buffers serve every image.
template <typename First, typename Second>
void BothOf(int threads, const First& first, const Second& second) {
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    const int thread = omp_get_thread_num();
    if (thread == 0) first();
    if (thread == 1 || omp_get_num_threads() == 1) second();
  }
}

// The samples of SampledStats, kept per thread: five of these per image would otherwise each
// allocate a fresh buffer. One for all its instances, which would each have their own.
std::vector<double>& StatsSamples() {
  thread_local std::vector<double> samples;
  return samples;
}

// Median and MAD sigma over the staggered subsample; value_at(row, col) gives a pixel.
// Non-finite pixels are left out, so that sorting stays well defined.
template <typename ValueAt>
TRobustStats SampledStats(int width, int height, ValueAt value_at) {
  std::vector<double>& samples = StatsSamples();
  samples.clear();
  if (width > 0 && height > 0) {
    const int s = SubsampleStep(width, height);
    samples.reserve(static_cast<size_t>(height / s + 1) * static_cast<size_t>(width / s + 1));
    for (int r = 0; r < height; r += s) {
      for (int c = (r / s) % s; c < width; c += s) {
        const double v = value_at(r, c);
        if (std::isfinite(v)) samples.push_back(v);
      }
    }
  }
  if (samples.size() <= 15) return {0, 1e-6};
  const double median = UpperMiddle(samples);
  for (double& v : samples) v = std::fabs(v - median);
  const double mad = UpperMiddle(samples);
  return {median, std::max(1.4826 * mad, 1e-6)};
}

// The median of a 3 x 3 tile window: odd count the middle value, even count the mean of the
// two middle ones. Tiles without any finite pixel are left out; none left gives 0.
double WindowMedian(std::vector<double>& window) {
  if (window.empty()) return 0;
  std::sort(window.begin(), window.end());
  const size_t n = window.size();
  return n % 2 == 1 ? window[n / 2] : (window[n / 2 - 1] + window[n / 2]) / 2;
}

// Segment index and fraction of every coordinate 0 .. size-1 between tile centres.
void InterpolationTable(const std::vector<double>& centres, int size, std::vector<int>& segment,
                        std::vector<double>& fraction) {
  segment.assign(static_cast<size_t>(size), 0);
  fraction.assign(static_cast<size_t>(size), 0.0);
  const int segments = static_cast<int>(centres.size()) - 1;
  if (segments < 1) return;
  int i = 0;
  for (int p = 0; p < size; ++p) {
    const double y = std::clamp(static_cast<double>(p), centres.front(), centres.back());
    while (i < segments - 1 && centres[static_cast<size_t>(i) + 1] < y) ++i;
    const double lo = centres[static_cast<size_t>(i)];
    const double hi = centres[static_cast<size_t>(i) + 1];
    segment[static_cast<size_t>(p)] = i;
    fraction[static_cast<size_t>(p)] = (y - lo) / std::max(hi - lo, 1e-9);
  }
}

// Element n div 2 of values[0 .. n-1], looked for first near `guess` (the median of a similar
// set, NaN for none): within six standard errors of the median of n values of standard
// deviation `spread`, which holds neighbouring medians of the same noise with a wide margin.
// A guess that misses costs one pass; the result is exact either way.
double MedianNear(double* values, size_t n, double guess, double spread) {
  const double reach = 6 * spread / std::sqrt(static_cast<double>(n));
  if (!std::isfinite(guess) || !(reach > 0)) return SelectRank(values, n, n / 2);
  return SelectRankNear(values, n, n / 2, guess - reach, guess + reach);
}

// Element n div 2 of each column's values over the rows 0, row_step, 2 row_step, ... and
// the pixels for which use(row, column) holds; 0 for a column with fewer than 16 of them.
// Columns are gathered in blocks so that the plane is read row by row; blocks are shared out
// among up to `threads` threads, each median being exact whoever finds it. Each median is
// looked for near the one of the column before, for values of standard deviation `spread`.
// Rows a little ahead are prefetched, of the plane and of `companion`, a plane that use() reads
// at the same pixels: the short row pieces of a block defeat the hardware prefetcher.
template <typename Use>
std::vector<double> ColumnMedians(const TDoubleImage& plane, int row_step, double spread, Use use,
                                  const TDoubleImage* companion, int threads) {
  const int w = plane.width();
  const int h = plane.height();
  // A block's gathered columns stay within the cache of the core that gathers them.
  constexpr int kBlock = 32;
  std::vector<double> medians(static_cast<size_t>(w), 0.0);
  const int blocks = (w + kBlock - 1) / kBlock;
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    // Kept per thread: a fresh block for every image would cost the kernel its first touch.
    thread_local std::vector<double> gathered;
    gathered.resize(
        std::max(gathered.size(), static_cast<size_t>(kBlock) * static_cast<size_t>(h)));
    int counts[kBlock];
#pragma omp for schedule(dynamic)
    for (int b = 0; b < blocks; ++b) {
      const int c0 = b * kBlock;
      const int n = std::min(kBlock, w - c0);
      std::fill(counts, counts + kBlock, 0);
      for (int r = 0; r < h; r += row_step) {
        const double* prow = plane.row(r) + c0;
        if (r + 4 * row_step < h) {
          const double* ahead = plane.row(r + 4 * row_step) + c0;
          const double* ahead2 = companion ? companion->row(r + 4 * row_step) + c0 : nullptr;
          for (int k = 0; k < n; k += 8) {
            __builtin_prefetch(ahead + k);
            if (ahead2) __builtin_prefetch(ahead2 + k);
          }
        }
        // Every value is stored and the count advances only for used pixels, so an unused
        // value is overwritten by the next one: no branch on the mask.
        for (int k = 0; k < n; ++k) {
          gathered[static_cast<size_t>(k) * h + static_cast<size_t>(counts[k])] = prow[k];
          counts[k] += use(r, c0 + k) ? 1 : 0;
        }
      }
      double guess = std::numeric_limits<double>::quiet_NaN();
      for (int k = 0; k < n; ++k) {
        if (counts[k] < 16) continue;
        double* first = gathered.data() + static_cast<size_t>(k) * h;
        medians[static_cast<size_t>(c0 + k)] =
            MedianNear(first, static_cast<size_t>(counts[k]), guess, spread);
        guess = medians[static_cast<size_t>(c0 + k)];
      }
    }
  }
  return medians;
}

// Background pixels: Smoothed less than 3 SmoothNoise above the typical level of its column
// and row. Measuring from that level lets a stripe far above the noise count as background
// and so be corrected; measured from zero, such a stripe would mask itself out. The levels
// only steer the mask, so a few hundred samples per column and row are enough. The mask is
// evaluated where it is needed rather than stored, from the Smoothed plane it was made for.
struct TBackgroundMask {
  const TDoubleImage* Smoothed = nullptr;
  std::vector<double> ColumnLevel;
  std::vector<double> RowLevel;
  double Limit = 0;

  bool operator()(int r, int c) const {
    return (*Smoothed)(r, c) - ColumnLevel[static_cast<size_t>(c)] -
               RowLevel[static_cast<size_t>(r)] <
           Limit;
  }
};

TBackgroundMask BackgroundMask(const TSpotField& field, int threads) {
  const TDoubleImage& smoothed = field.Smoothed;
  const int w = smoothed.width();
  const int h = smoothed.height();
  TBackgroundMask mask;
  mask.Smoothed = &smoothed;
  mask.Limit = 3 * field.SmoothNoise;
  mask.ColumnLevel = ColumnMedians(
      smoothed, std::max(1, h / 256), field.SmoothNoise, [](int, int) { return true; }, nullptr,
      threads);
  mask.RowLevel.assign(static_cast<size_t>(h), 0.0);
  const int col_step = std::max(1, w / 256);
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    std::vector<double> samples;
#pragma omp for schedule(static)
    for (int r = 0; r < h; ++r) {
      const double* s = smoothed.row(r);
      samples.clear();
      for (int c = 0; c < w; c += col_step) samples.push_back(s[c] - mask.ColumnLevel[c]);
      mask.RowLevel[static_cast<size_t>(r)] = samples.size() >= 16 ? UpperMiddle(samples) : 0.0;
    }
  }
  return mask;
}

// The background map of a plane, kept as one line per tile row, interpolated along x; a
// pixel blends the two lines around its row.
struct TBackgroundModel {
  int Width = 0;
  int TileRows = 0;
  std::vector<double> Lines;  // TileRows x Width
  std::vector<int> RowSegment;
  std::vector<double> RowFraction;

  double At(int r, int c) const {
    if (TileRows == 1) return Lines[static_cast<size_t>(c)];
    const double u = RowFraction[static_cast<size_t>(r)];
    const double* a =
        Lines.data() + static_cast<size_t>(RowSegment[static_cast<size_t>(r)]) * Width;
    return (1 - u) * a[c] + u * a[c + Width];
  }

  void Row(int r, double* out) const {
    if (TileRows == 1) {
      std::copy(Lines.begin(), Lines.begin() + Width, out);
      return;
    }
    const double u = RowFraction[static_cast<size_t>(r)];
    const double* a =
        Lines.data() + static_cast<size_t>(RowSegment[static_cast<size_t>(r)]) * Width;
    const double* b = a + Width;
    for (int x = 0; x < Width; ++x) out[x] = (1 - u) * a[x] + u * b[x];
  }
};

TBackgroundModel MakeBackgroundModel(const TDoubleImage& plane, double pitch_px, int threads) {
  const int w = plane.width();
  const int h = plane.height();
  const double rounded = std::nearbyint(pitch_px);
  const double t = rounded > 15 ? rounded : 16;
  const int nx = static_cast<int>(std::clamp(std::nearbyint(w / t), 1.0, static_cast<double>(w)));
  const int ny = static_cast<int>(std::clamp(std::nearbyint(h / t), 1.0, static_cast<double>(h)));

  auto first_of = [](int index, int size, int count) {
    return static_cast<int>(static_cast<int64_t>(index) * size / count);
  };
  std::vector<double> cx(static_cast<size_t>(nx));
  std::vector<double> cy(static_cast<size_t>(ny));
  for (int l = 0; l < nx; ++l) cx[l] = (first_of(l, w, nx) + first_of(l + 1, w, nx) - 1) / 2.0;
  for (int l = 0; l < ny; ++l) cy[l] = (first_of(l, h, ny) + first_of(l + 1, h, ny) - 1) / 2.0;

  // Tile values: the upper middle of a sparse sample of each tile. A band of tile rows is
  // gathered in one sweep down its rows, so the plane is read in order; the bands are shared
  // out among the threads.
  std::vector<double> tiles(static_cast<size_t>(nx) * ny);
  std::vector<int> c0(static_cast<size_t>(nx)), c1(static_cast<size_t>(nx));
  for (int tx = 0; tx < nx; ++tx) {
    c0[tx] = first_of(tx, w, nx);
    c1[tx] = first_of(tx + 1, w, nx) - 1;
  }
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    // Kept per thread, as each image has as many tiles across as the one before.
    thread_local std::vector<std::vector<double>> samples;
    if (samples.size() < static_cast<size_t>(nx)) samples.resize(static_cast<size_t>(nx));
    std::vector<int> step(static_cast<size_t>(nx));
#pragma omp for schedule(dynamic)
    for (int ty = 0; ty < ny; ++ty) {
      const int r0 = first_of(ty, h, ny);
      const int r1 = first_of(ty + 1, h, ny) - 1;
      for (int tx = 0; tx < nx; ++tx) {
        const double pixels = static_cast<double>(r1 - r0 + 1) * (c1[tx] - c0[tx] + 1);
        step[tx] = std::max(1, static_cast<int>(std::nearbyint(std::sqrt(pixels / 1500))));
        samples[tx].clear();
      }
      for (int r = r0; r <= r1; ++r) {
        const double* row = plane.row(r);
        for (int tx = 0; tx < nx; ++tx) {
          const int e = step[tx];
          if ((r - r0) % e != 0) continue;
          std::vector<double>& tile = samples[tx];
          for (int c = c0[tx]; c <= c1[tx]; c += e) {
            if (std::isfinite(row[c])) tile.push_back(row[c]);
          }
        }
      }
      double spread = -1;  // not known yet
      for (int tx = 0; tx < nx; ++tx) {
        std::vector<double>& tile = samples[tx];
        double& value = tiles[static_cast<size_t>(ty) * nx + tx];
        if (tile.empty()) {
          value = std::numeric_limits<double>::quiet_NaN();
          continue;
        }
        // The noise of the band's first tile, from its quartiles, sets how near to its
        // neighbours a tile value is looked for: on the line through the two tiles to its
        // left, or at the tile to its left. The value is exact whatever the guess.
        if (spread < 0 && tile.size() >= 16) {
          const double q1 = SelectRank(tile.data(), tile.size(), tile.size() / 4);
          const double q3 = SelectRank(tile.data(), tile.size(), tile.size() * 3 / 4);
          spread = std::isfinite(q3 - q1) ? (q3 - q1) / 1.349 : 0;
        }
        const double* band = tiles.data() + static_cast<size_t>(ty) * nx;
        double guess = std::numeric_limits<double>::quiet_NaN();
        if (tx >= 2) {
          guess = 2 * band[tx - 1] - band[tx - 2];
        } else if (tx == 1) {
          guess = band[0];
        }
        value = MedianNear(tile.data(), tile.size(), guess, std::max(spread, 0.0) * 4 / 3);
      }
    }
  }

  // 3 x 3 median filter of the tile grid, reading the unfiltered grid.
  std::vector<double> filtered(tiles.size());
  std::vector<double> window;
  for (int ty = 0; ty < ny; ++ty) {
    for (int tx = 0; tx < nx; ++tx) {
      window.clear();
      for (int dy = std::max(0, ty - 1); dy <= std::min(ny - 1, ty + 1); ++dy) {
        for (int dx = std::max(0, tx - 1); dx <= std::min(nx - 1, tx + 1); ++dx) {
          const double v = tiles[static_cast<size_t>(dy) * nx + dx];
          if (std::isfinite(v)) window.push_back(v);
        }
      }
      filtered[static_cast<size_t>(ty) * nx + tx] = WindowMedian(window);
    }
  }

  // Bilinear interpolation, first along x for every tile row.
  TBackgroundModel model;
  model.Width = w;
  model.TileRows = ny;
  std::vector<int> seg_x;
  std::vector<double> frac_x;
  InterpolationTable(cx, w, seg_x, frac_x);
  InterpolationTable(cy, h, model.RowSegment, model.RowFraction);
  model.Lines.resize(static_cast<size_t>(ny) * w);
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
  for (int ty = 0; ty < ny; ++ty) {
    const double* t_row = filtered.data() + static_cast<size_t>(ty) * nx;
    double* line = model.Lines.data() + static_cast<size_t>(ty) * w;
    for (int x = 0; x < w; ++x) {
      if (nx == 1) {
        line[x] = t_row[0];
      } else {
        const int j = seg_x[x];
        const double f = frac_x[x];
        line[x] = (1 - f) * t_row[j] + f * t_row[j + 1];
      }
    }
  }
  return model;
}

// Makes `plane` w x h, keeping its storage when it has that size already, its values unset:
// the field writes every one before reading any. The pixel count is checked too: a plane whose
// storage was moved out (a field's Signal lent to the next image) still tells its old size.
void EnsureSize(TDoubleImage& plane, int w, int h) {
  if (plane.width() != w || plane.height() != h ||
      plane.size() != static_cast<size_t>(plane.width()) * static_cast<size_t>(plane.height())) {
    plane = TDoubleImage();  // the old memory goes before the new is taken
    plane = TDoubleImage(w, h, kUnfilled);
  }
}

// 3 x 3 box mean of the rows [r0, r1) of a w x h plane into the same rows of `out`, which must
// have that size. input(r) returns row r of the input for r from r0 - 1 to r1 (within the
// plane); it is called once per row, in order, so a caller can finish each row just before it
// is smoothed. Output rows are written up to two rows behind the input row asked for, so `out`
// may be a plane whose rows input() still reads at or after that row.
template <typename Input>
void BoxSmooth3Rows(int w, int h, int r0, int r1, TDoubleImage& out, Input input) {
  if (w <= 0 || r0 >= r1) return;
  // Horizontal means of three consecutive rows are kept in a ring, so the vertical pass reads
  // them while they are still in cache.
  std::vector<double> ring(static_cast<size_t>(3) * w);
  auto horizontal = [&](int r) {
    double* o = ring.data() + static_cast<size_t>(r % 3) * w;
    const double* p = input(r);
    if (w == 1) {
      o[0] = (p[0] + p[0] + p[0]) / 3;
      return;
    }
    o[0] = (p[0] + p[0] + p[1]) / 3;
    for (int c = 1; c < w - 1; ++c) o[c] = (p[c - 1] + p[c] + p[c + 1]) / 3;
    o[w - 1] = (p[w - 2] + p[w - 1] + p[w - 1]) / 3;
  };
  int next = std::max(r0 - 1, 0);  // the next input row to take
  for (int r = r0; r < r1; ++r) {
    while (next <= std::min(r + 1, h - 1)) horizontal(next++);
    const double* up = ring.data() + static_cast<size_t>(std::max(r - 1, 0) % 3) * w;
    const double* mid = ring.data() + static_cast<size_t>(r % 3) * w;
    const double* down = ring.data() + static_cast<size_t>(std::min(r + 1, h - 1) % 3) * w;
    double* o = out.row(r);
    for (int c = 0; c < w; ++c) o[c] = (up[c] + mid[c] + down[c]) / 3;
  }
}

// Stripe removal on field.Signal, row by row: the mask and the column medians are found when
// it is made; Correct() then takes them and the row's own median off a row. It only reads the
// field, so that threads can correct different rows at once.
class TStripeCorrector {
 public:
  // What one thread keeps from row to row: the row's background values and the median of the
  // row before, near which the next one is looked for.
  struct TScratch {
    std::vector<double> Values;
    double Guess = std::numeric_limits<double>::quiet_NaN();
  };

  TStripeCorrector(const TSpotField& field, int threads)
      : signal_(field.Signal),
        background_(BackgroundMask(field, threads)),
        column_(ColumnMedians(field.Signal, 1, field.Noise, background_, &field.Smoothed, threads)),
        noise_(field.Noise) {}

  // Row r of Signal corrected into `out`, which may be that row itself.
  void Correct(int r, double* out, TScratch& scratch) const {
    const int w = signal_.width();
    const double* s = signal_.row(r);
    scratch.Values.resize(static_cast<size_t>(w) + 1);
    double* values = scratch.Values.data();
    size_t count = 0;
    // The column medians come off first, and the row median is taken of the corrected row.
    for (int c = 0; c < w; ++c) {
      out[c] = s[c] - column_[static_cast<size_t>(c)];
      values[count] = out[c];
      count += background_(r, c) ? 1 : 0;
    }
    if (count >= 16) {
      const double median = MedianNear(values, count, scratch.Guess, noise_);
      for (int c = 0; c < w; ++c) out[c] -= median;
      scratch.Guess = median;
    }
  }

 private:
  const TDoubleImage& signal_;
  TBackgroundMask background_;
  std::vector<double> column_;
  double noise_ = 0;
};

}  // namespace

TRobustStats RobustStats(const TDoubleImage& plane) {
  return SampledStats(plane.width(), plane.height(), [&](int r, int c) { return plane(r, c); });
}

TDoubleImage BackgroundMap(const TDoubleImage& plane, double pitch_px) {
  if (plane.empty()) return {};
  const TBackgroundModel model = MakeBackgroundModel(plane, pitch_px, 1);
  TDoubleImage map(plane.width(), plane.height());
  for (int r = 0; r < plane.height(); ++r) model.Row(r, map.row(r));
  return map;
}

TDoubleImage BoxSmooth3(const TDoubleImage& plane) {
  TDoubleImage result(plane.width(), plane.height());
  BoxSmooth3Rows(plane.width(), plane.height(), 0, plane.height(), result,
                 [&](int r) { return plane.row(r); });
  return result;
}

void RemoveStripes(TSpotField& field) {
  TDoubleImage& signal = field.Signal;
  if (signal.empty() || field.Smoothed.width() != signal.width() ||
      field.Smoothed.height() != signal.height()) {
    return;
  }
  const TStripeCorrector corrector(field, 1);
  TStripeCorrector::TScratch scratch;
  for (int r = 0; r < signal.height(); ++r) corrector.Correct(r, signal.row(r), scratch);
}

namespace {

// PrepareSpotField on `plane`, which may be field.Signal itself: each Signal row is written
// only after every step that reads that row of the plane.
void Prepare(TSpotField& field, const TDoubleImage& plane, double pitch_px, double saturation_level,
             int threads) {
  // More threads than cores would only cost their start; the results do not depend on it.
  threads = std::clamp(threads, 1, std::max(1, omp_get_num_procs()));
  field.SaturationLevel = saturation_level;
  field.PitchPx = pitch_px;
  field.Background = 0;
  field.Noise = 0;
  field.SmoothNoise = 0;
  field.RadiusPx = 0;
  field.SpotSigmaPx = 0;
  field.GaussSigmaPx = 0;
  const int w = plane.width();
  const int h = plane.height();
  const bool count_full = saturation_level > 0;
  const double full = 0.995 * saturation_level;
  const size_t words = count_full ? (static_cast<size_t>(w) + 63) / 64 : 0;
  field.FullWordsPerRow = static_cast<int>(words);
  field.FullPixelsInRow.assign(count_full ? static_cast<size_t>(h) : 0, 0);
  field.FullPixels.assign(words * static_cast<size_t>(h), 0);
  EnsureSize(field.Signal, w, h);
  EnsureSize(field.Smoothed, w, h);
  if (plane.empty()) return;

  const TBackgroundModel map = MakeBackgroundModel(plane, pitch_px, threads);
  TRobustStats background;
  TRobustStats residual;
  BothOf(
      threads, [&] { background = SampledStats(w, h, [&](int r, int c) { return map.At(r, c); }); },
      [&] {
        residual = SampledStats(w, h, [&](int r, int c) { return plane(r, c) - map.At(r, c); });
      });
  field.Background = background.Median;
  field.Noise = residual.Sigma;
  field.Background += residual.Median;
  // Each Signal row is made just before it is smoothed, each thread doing one band of rows. The
  // rows just outside a band are made again from copies taken before any thread writes a row,
  // so that no thread writes another's rows nor reads a row another has overwritten. Pixels
  // without a finite value (NaN from a broken calibration frame, say) carry no information;
  // they are treated as background so that no later step sees them.
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    const TRowBand band = BandOf(omp_get_thread_num(), omp_get_num_threads(), h);
    std::vector<double> above, below;
    if (band.First < band.Last) {
      if (band.First > 0) above.assign(plane.row(band.First - 1), plane.row(band.First - 1) + w);
      if (band.Last < h) below.assign(plane.row(band.Last), plane.row(band.Last) + w);
    }
#pragma omp barrier
    std::vector<double> background_row(static_cast<size_t>(w));
    std::vector<double> outside(static_cast<size_t>(w));
    BoxSmooth3Rows(w, h, band.First, band.Last, field.Smoothed, [&](int r) {
      const bool own = r >= band.First && r < band.Last;
      const double* p = own ? plane.row(r) : (r < band.First ? above.data() : below.data());
      if (count_full && own) {
        int32_t count = 0;
        uint64_t* bits = field.FullPixels.data() + static_cast<size_t>(r) * words;
        for (int c = 0; c < w; ++c) {
          const bool at_full = p[c] >= full;
          count += at_full ? 1 : 0;
          bits[c / 64] |= static_cast<uint64_t>(at_full) << (c % 64);
        }
        field.FullPixelsInRow[static_cast<size_t>(r)] = count;
      }
      const double* b = background_row.data();
      map.Row(r, background_row.data());
      double* s = own ? field.Signal.row(r) : outside.data();
      for (int c = 0; c < w; ++c) {
        const double v = (p[c] - b[c]) - residual.Median;
        s[c] = std::isfinite(v) ? v : 0.0;
      }
      return static_cast<const double*>(s);
    });
  }
  field.SmoothNoise = RobustStats(field.Smoothed).Sigma;

  // The stripe mask reads the first Smoothed row by row while the smoothing of the corrected
  // Signal overwrites it two rows behind, so both share one sweep. A thread corrects the rows
  // just outside its band into rows of its own before any thread overwrites a row, since they
  // belong to its neighbours.
  const TStripeCorrector corrector(field, threads);
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    const TRowBand band = BandOf(omp_get_thread_num(), omp_get_num_threads(), h);
    TStripeCorrector::TScratch scratch;
    std::vector<double> above(static_cast<size_t>(w));
    std::vector<double> below(static_cast<size_t>(w));
    if (band.First < band.Last) {
      if (band.First > 0) corrector.Correct(band.First - 1, above.data(), scratch);
      if (band.Last < h) corrector.Correct(band.Last, below.data(), scratch);
    }
#pragma omp barrier
    BoxSmooth3Rows(w, h, band.First, band.Last, field.Smoothed, [&](int r) -> const double* {
      if (r < band.First) return above.data();
      if (r >= band.Last) return below.data();
      double* s = field.Signal.row(r);
      corrector.Correct(r, s, scratch);
      return s;
    });
  }
  TRobustStats noise;
  TRobustStats smooth_noise;
  BothOf(
      threads, [&] { noise = RobustStats(field.Signal); },
      [&] { smooth_noise = RobustStats(field.Smoothed); });
  field.Noise = noise.Sigma;
  field.SmoothNoise = smooth_noise.Sigma;
}

}  // namespace

void PrepareSpotField(TSpotField& field, const TDoubleImage& plane, double pitch_px,
                      double saturation_level, int threads) {
  field.Data = &plane;
  Prepare(field, plane, pitch_px, saturation_level, threads);
}

void PrepareSpotFieldInPlace(TSpotField& field, TDoubleImage&& plane, double pitch_px,
                             double saturation_level, int threads) {
  field.Data = nullptr;
  if (&plane != &field.Signal) field.Signal = std::move(plane);
  Prepare(field, field.Signal, pitch_px, saturation_level, threads);
}

TSpotField BuildSpotField(const TDoubleImage& plane, double pitch_px, double saturation_level,
                          int threads) {
  TSpotField field;
  PrepareSpotField(field, plane, pitch_px, saturation_level, threads);
  return field;
}

}  // namespace orvo

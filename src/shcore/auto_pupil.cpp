// The pupil estimated from the lenslets that the valid images illuminate.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "shcore/evaluation.h"
#include "shcore/lenslet_index.h"

namespace orvo {

namespace {

// Adds the rim light of the reference lenslets to `flux` and returns the cells outside the
// reference with their light summed over the valid evaluations, ordered by I, then J.
TSHRimCells RimLight(const TLensletIndex& index, const TSHImageEvals& evaluations,
                     std::vector<double>& flux) {
  TSHRimCells outside;
  for (const TSHImageEval& e : evaluations) {
    if (!e.Valid) continue;
    for (const TSHRimCell& cell : e.Rim) {
      const int q = FindLenslet(index, cell.I, cell.J);
      if (q >= 0) {
        flux[static_cast<size_t>(q)] += cell.Flux;
      } else {
        outside.push_back(cell);
      }
    }
  }
  std::stable_sort(outside.begin(), outside.end(), [](const TSHRimCell& a, const TSHRimCell& b) {
    return std::pair(a.I, a.J) < std::pair(b.I, b.J);
  });
  TSHRimCells merged;
  for (const TSHRimCell& cell : outside) {
    if (!merged.empty() && merged.back().I == cell.I && merged.back().J == cell.J) {
      merged.back().Flux += cell.Flux;
    } else {
      merged.push_back(cell);
    }
  }
  return merged;
}

}  // namespace

TSHPupil AutoPupil(const TSHReference& reference, const TSHImageEvals& evaluations,
                   double obstruction) {
  TSHPupil pupil;
  const TSHSpots& ref = reference.Spots;
  const size_t n = ref.size();
  if (!reference.Valid || n == 0) return pupil;
  const int m = static_cast<int>(std::count_if(evaluations.begin(), evaluations.end(),
                                               [](const TSHImageEval& e) { return e.Valid; }));
  if (m == 0) return pupil;
  const int need = std::max(1, (m + 1) / 2);

  std::vector<int> count(n, 0);
  std::vector<double> mean(n, 0.0);
  for (const TSHImageEval& e : evaluations) {
    if (!e.Valid) continue;
    // An evaluation made against another reference has its own length; only matching entries
    // count.
    const size_t limit = std::min(n, e.Spots.size());
    for (size_t k = 0; k < limit; ++k) {
      const TSHMeasSpot& s = e.Spots[k];
      if (s.Valid) ++count[k];
      if (s.Found) mean[k] += std::max(s.Flux, 0.0);
    }
  }
  // The rim cells: the light of a reference lenslet whose spot an image did not find, and the
  // cells the reference left out, which the sums below take after the reference lenslets.
  const TLensletIndex index = BuildLensletIndex(ref);
  const TSHRimCells outside = RimLight(index, evaluations, mean);
  for (double& v : mean) v /= m;

  // Flux relative to the typical well-lit lenslet of the 5 x 5 block around each cell, so that a
  // slow change of illumination across the pupil does not count as an edge.
  std::vector<double> block;
  auto relative = [&](int64_t i, int64_t j, double flux) {
    block.clear();
    for (int di = -2; di <= 2; ++di) {
      for (int dj = -2; dj <= 2; ++dj) {
        const int q = FindLenslet(index, i + di, j + dj);
        if (q >= 0 && count[q] >= need) block.push_back(mean[q]);
      }
    }
    if (block.empty()) return 0.0;
    std::nth_element(block.begin(), block.begin() + block.size() / 2, block.end());
    const double med = block[block.size() / 2];
    return med > 0 ? flux / med : 0.0;
  };
  std::vector<double> rel(n, 0.0);
  for (size_t k = 0; k < n; ++k) rel[k] = relative(ref[k].I, ref[k].J, mean[k]);

  // Inner lenslets count fully; edge lenslets with their partial illumination.
  double w_sum = 0;
  double x_sum = 0;
  double y_sum = 0;
  int lit = 0;
  for (size_t k = 0; k < n; ++k) {
    bool inner = rel[k] >= 0.5;
    for (int di = -1; di <= 1 && inner; ++di) {
      for (int dj = -1; dj <= 1 && inner; ++dj) {
        if (di == 0 && dj == 0) continue;
        const int q = FindLenslet(index, int64_t{ref[k].I} + di, int64_t{ref[k].J} + dj);
        inner = q >= 0 && rel[q] >= 0.5;
      }
    }
    const double w = inner ? 1.0 : std::clamp(rel[k], 0.0, 1.0);
    w_sum += w;
    x_sum += w * ref[k].X;
    y_sum += w * ref[k].Y;
    if (count[k] >= need) ++lit;
  }
  for (const TSHRimCell& cell : outside) {
    const double w = std::clamp(relative(cell.I, cell.J, cell.Flux / m), 0.0, 1.0);
    w_sum += w;
    x_sum += w * cell.X;
    y_sum += w * cell.Y;
  }
  if (lit < 4 || !(w_sum > 0)) return pupil;
  const double o = std::isfinite(obstruction) ? std::clamp(obstruction, 0.0, 0.9) : 0.0;
  pupil.Valid = true;
  pupil.CentreX = x_sum / w_sum;
  pupil.CentreY = y_sum / w_sum;
  pupil.RadiusPx = std::sqrt(w_sum * CellAreaPx(reference) / ((1 - o * o) * std::numbers::pi));
  return pupil;
}

}  // namespace orvo

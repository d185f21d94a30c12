#include "shcore/image_agreement.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/numbers.h"
#include "optics/zernike.h"

namespace orvo {
namespace {

// Below a hundredth of a nanometre the scatter is rounding, not seeing: a steady series must not
// lose images to it, and a mode on which most images agree exactly still has a scale.
constexpr double kMinSigmaNm = 0.01;

std::string ModeText(size_t j) {
  const TZernikeNM nm = ZernikeNM(static_cast<int>(j));
  std::string name = ZernikeName(nm.n, nm.m);
  if (name.rfind("Z(", 0) != 0) name[0] = static_cast<char>(std::tolower(name[0]));
  return name;
}

struct TScore {
  size_t Index = 0;
  double SumSquares = 0;   // of the distances in sigma over the modes compared
  double Distance = 0;     // their root mean square, which decides
  double WorstSigmas = 0;  // the mode that disagrees most, which the reason names
  size_t WorstMode = 0;
};

}  // namespace

std::vector<TImageLeftOut> DisagreeingImages(const std::vector<TDoubleVector>& coefs,
                                             const std::vector<bool>& removed,
                                             double threshold_sigma) {
  const size_t modes = removed.size();
  std::vector<TScore> scores;
  for (size_t i = 0; i < coefs.size(); ++i) {
    if (coefs[i].size() == modes && modes > 0) scores.push_back({i, 0.0, 0.0, 0.0, 0});
  }
  if (scores.size() < 3) return {};

  std::vector<double> values(scores.size());
  int compared = 0;
  for (size_t p = 0; p < modes; ++p) {
    if (removed[p]) continue;
    ++compared;
    for (size_t k = 0; k < scores.size(); ++k) values[k] = coefs[scores[k].Index][p];
    const double median = Median(values);
    for (double& v : values) v = std::abs(v - median);
    const double sigma = std::max(1.4826 * Median(values), kMinSigmaNm);
    for (size_t k = 0; k < scores.size(); ++k) {
      const double sigmas = std::abs(coefs[scores[k].Index][p] - median) / sigma;
      scores[k].SumSquares += sigmas * sigmas;
      if (sigmas > scores[k].WorstSigmas) {
        scores[k].WorstSigmas = sigmas;
        scores[k].WorstMode = p;
      }
    }
  }
  if (compared == 0) return {};
  // One mode alone would leave out steady images: among some 25 modes, noise alone often puts
  // one beyond 3 sigma. The mean over the modes stays near 1 for noise and still grows with a
  // bump in any one of them.
  for (TScore& score : scores) score.Distance = std::sqrt(score.SumSquares / compared);

  // Worst first; equal scores keep the order of the images, so the choice is reproducible.
  std::stable_sort(scores.begin(), scores.end(),
                   [](const TScore& a, const TScore& b) { return a.Distance > b.Distance; });
  const size_t limit = scores.size() / 2;
  std::vector<TImageLeftOut> out;
  for (size_t k = 0; k < limit && scores[k].Distance > threshold_sigma; ++k) {
    out.push_back({scores[k].Index, ModeText(scores[k].WorstMode) + " " +
                                        FormatFixed(scores[k].WorstSigmas, 1) +
                                        " sigma from the others"});
  }
  std::sort(out.begin(), out.end(),
            [](const TImageLeftOut& a, const TImageLeftOut& b) { return a.Index < b.Index; });
  return out;
}

}  // namespace orvo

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
  double Sigmas = 0;
  size_t Mode = 0;
};

}  // namespace

std::vector<TImageLeftOut> DisagreeingImages(const std::vector<TDoubleVector>& coefs,
                                             const std::vector<bool>& removed,
                                             double threshold_sigma) {
  const size_t modes = removed.size();
  std::vector<TScore> scores;
  for (size_t i = 0; i < coefs.size(); ++i) {
    if (coefs[i].size() == modes && modes > 0) scores.push_back({i, 0.0, 0});
  }
  if (scores.size() < 3) return {};

  std::vector<double> values(scores.size());
  for (size_t p = 0; p < modes; ++p) {
    if (removed[p]) continue;
    for (size_t k = 0; k < scores.size(); ++k) values[k] = coefs[scores[k].Index][p];
    const double median = Median(values);
    for (double& v : values) v = std::abs(v - median);
    const double sigma = std::max(1.4826 * Median(values), kMinSigmaNm);
    for (size_t k = 0; k < scores.size(); ++k) {
      const double sigmas = std::abs(coefs[scores[k].Index][p] - median) / sigma;
      if (sigmas > scores[k].Sigmas) scores[k] = {scores[k].Index, sigmas, p};
    }
  }

  // Worst first; equal scores keep the order of the images, so the choice is reproducible.
  std::stable_sort(scores.begin(), scores.end(),
                   [](const TScore& a, const TScore& b) { return a.Sigmas > b.Sigmas; });
  const size_t limit = scores.size() / 2;
  std::vector<TImageLeftOut> out;
  for (size_t k = 0; k < limit && scores[k].Sigmas > threshold_sigma; ++k) {
    out.push_back({scores[k].Index, ModeText(scores[k].Mode) + " " +
                                        FormatFixed(scores[k].Sigmas, 1) +
                                        " sigma from the others"});
  }
  std::sort(out.begin(), out.end(),
            [](const TImageLeftOut& a, const TImageLeftOut& b) { return a.Index < b.Index; });
  return out;
}

}  // namespace orvo

#include "shcore/image_agreement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim_measurement.h"

namespace orvo {
namespace {

// Eight modes (ANSI 0 .. 7); piston, tilts and defocus removed as the analysis usually does.
const std::vector<bool> kUsual = {true, true, true, false, true, false, false, false};

TDoubleVector Modes(std::vector<std::pair<size_t, double>> values) {
  TDoubleVector c(8, 0.0);
  for (const auto& [j, v] : values) c[j] = v;
  return c;
}

// A steady series: astigmatism 0 deg at 100 +- 1 nm, so that sigma = 1.4826 nm.
std::vector<TDoubleVector> Steady(size_t count) {
  std::vector<TDoubleVector> series;
  for (size_t i = 0; i < count; ++i) series.push_back(Modes({{5, i % 2 == 0 ? 99.0 : 101.0}}));
  return series;
}

struct Case {
  const char* name;
  std::vector<TDoubleVector> coefs;
  std::vector<bool> removed;
  std::vector<size_t> left_out;
  std::vector<std::string> reasons;  // checked when given
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  {
    // Two of ten far off, and a failed fit that takes no part but keeps its place.
    std::vector<TDoubleVector> s = Steady(10);
    s[3][5] = 120.0;  // 20 nm = 13.49 sigma
    s[6][5] = 60.0;   // 40 nm = 26.98 sigma
    s.insert(s.begin() + 5, TDoubleVector{});
    cases.push_back({"two far off",
                     s,
                     kUsual,
                     {3, 7},
                     {"astigmatism 0 deg 13.5 sigma from the others",
                      "astigmatism 0 deg 27.0 sigma from the others"}});
  }
  {
    // 4 nm from the median of 101 nm is 2.7 sigma: inside the threshold.
    std::vector<TDoubleVector> s = Steady(10);
    s[2][5] = 105.0;
    cases.push_back({"inside the threshold", s, kUsual, {}, {}});
  }
  {
    // Each image disagrees in its own mode, the others agree exactly (a MAD of zero): only
    // the worst half go.
    std::vector<TDoubleVector> s = {Modes({{3, 10}}), Modes({{5, 20}}), Modes({{6, 30}}),
                                    Modes({{7, 40}})};
    cases.push_back(
        {"at most half, worst first",
         s,
         kUsual,
         {2, 3},
         {"trefoil Y 3000.0 sigma from the others", "coma Y 4000.0 sigma from the others"}});
  }
  {
    // Four equally bad images of six, three may go: the earlier ones.
    std::vector<TDoubleVector> s = {Modes({{3, 10}}), Modes({{5, 10}}), Modes({{6, 10}}),
                                    Modes({{7, 10}}), Modes({}),        Modes({})};
    cases.push_back({"ties keep the image order", s, kUsual, {0, 1, 2}, {}});
  }
  {
    // Identical images up to rounding lose nothing, although their MAD is (almost) zero.
    std::vector<TDoubleVector> s(6, Modes({{5, 100}}));
    s[1][5] += 1e-9;
    s[4][5] -= 1e-9;
    cases.push_back({"identical images", s, kUsual, {}, {}});
  }
  {
    std::vector<TDoubleVector> s = Steady(10);
    s[2][4] = 500.0;
    cases.push_back({"a removed mode does not count", s, kUsual, {}, {}});
    std::vector<bool> defocus_kept = kUsual;
    defocus_kept[4] = false;
    cases.push_back(
        {"the same mode kept", s, defocus_kept, {2}, {"defocus 50000.0 sigma from the others"}});
  }
  {
    std::vector<TDoubleVector> s = Steady(2);
    s[1][5] = 500.0;
    cases.push_back({"two images cannot outvote each other", s, kUsual, {}, {}});
  }
  return cases;
}

class DisagreeingImagesTest : public ::testing::TestWithParam<Case> {};

TEST_P(DisagreeingImagesTest, LeavesOutTheImagesBeyondTheThreshold) {
  const Case& c = GetParam();
  const std::vector<TImageLeftOut> out = DisagreeingImages(c.coefs, c.removed, 3.0);
  std::vector<size_t> indices;
  for (const TImageLeftOut& image : out) indices.push_back(image.Index);
  EXPECT_EQ(indices, c.left_out);
  if (c.reasons.empty()) return;
  std::vector<std::string> reasons;
  for (const TImageLeftOut& image : out) reasons.push_back(image.Reason);
  EXPECT_EQ(reasons, c.reasons);
}

INSTANTIATE_TEST_SUITE_P(Series, DisagreeingImagesTest, ::testing::ValuesIn(Cases()));

// Ten images of one mirror under seeing and centroid noise; two of them, bumped, carry 300 nm of
// extra astigmatism.
struct DisturbedSeries {
  std::vector<double> truth = testing::Coefs({{3, 40}, {7, -30}, {8, 25}, {12, 20}});
  testing::SimAnalysis analysis;
  explicit DisturbedSeries(double extra_nm = 300) {
    TSimRandom random(77, 1);
    for (int i = 0; i < 10; ++i) {
      std::vector<double> shot = truth;
      shot[1] += 150 * random.Normal();
      shot[2] += 150 * random.Normal();
      if (i == 2 || i == 6) shot[5] += extra_nm;
      analysis.images.push_back(
          testing::SimImage(analysis.geometry, analysis.reference, shot, 0.05, &random));
    }
  }
};

TEST(AnalyzeWavefront, LeavesOutTheImagesThatDisagreeWithTheOthers) {
  DisturbedSeries s;
  s.analysis.options.LeaveOutDisagreeing = true;
  const TSHResult& r = s.analysis.Run();
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  EXPECT_EQ(r.ImagesUsed, 8);
  ASSERT_EQ(r.ImageLeftOut.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    if (i == 2 || i == 6) {
      EXPECT_EQ(r.ImageLeftOut[i].rfind("astigmatism 0 deg ", 0), 0u) << r.ImageLeftOut[i];
    } else {
      EXPECT_EQ(r.ImageLeftOut[i], "") << i;
    }
  }
  for (size_t j = 3; j < s.truth.size(); ++j) {
    EXPECT_NEAR(r.CoefNm[j], s.truth[j], 0.02 * std::abs(s.truth[j]) + 1.0) << j;
  }
}

TEST(AnalyzeWavefront, WithTheOptionOffEveryImageCounts) {
  DisturbedSeries s;
  const TSHResult& r = s.analysis.Run();
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  EXPECT_EQ(r.ImagesUsed, 10);
  EXPECT_TRUE(r.ImageLeftOut.empty());
  EXPECT_NEAR(r.CoefNm[5], 2 * 300 / 10.0, 3.0);  // the mean of all ten
}

// With nothing to leave out the option changes no bit of the result.
TEST(AnalyzeWavefront, ASteadySeriesGivesTheSameResultWithTheOptionOn) {
  DisturbedSeries off(0);
  DisturbedSeries on(0);
  on.analysis.options.LeaveOutDisagreeing = true;
  const TSHResult& a = off.analysis.Run();
  const TSHResult& b = on.analysis.Run();
  ASSERT_TRUE(a.Valid && b.Valid);
  EXPECT_TRUE(b.ImageLeftOut.empty());
  EXPECT_EQ(a.CoefNm, b.CoefNm);
  EXPECT_EQ(a.CoefSigmaNm, b.CoefSigmaNm);
  EXPECT_EQ(a.RmsNm, b.RmsNm);
  EXPECT_EQ(a.RmsUncNm, b.RmsUncNm);
  EXPECT_EQ(a.Map.values(), b.Map.values());
}

}  // namespace
}  // namespace orvo

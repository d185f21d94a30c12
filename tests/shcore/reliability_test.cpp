/*
 * Simulates Shack-Hartmann measurements with known aberrations and checks which reliability level
 * and reason lines the wavefront analysis reports. A scene is built in two stages: the reference,
 * the options and the images come from the simulated geometry, then a test damages one property
 * before the analysis runs. What is set before the preparation shapes the simulated data; what is
 * set after it makes the data disagree with what the analysis is told. The later tests pin the
 * limits of single rules and rebuild the expected text from the result's own numbers.
 */
#include "shcore/reliability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/numbers.h"
#include "shcore/result.h"
#include "sim_measurement.h"

namespace orvo {
namespace {

using testing::ManualPupilOptions;
using testing::SharedBases;
using testing::SimGeometry;
using testing::SimImage;
using testing::SimReference;

// Coefficient lists are indexed by mode, so nm lands on mode 3 and piston, tilts and defocus stay
// zero.
std::vector<double> Astigmatism(double nm) { return {0, 0, 0, nm}; }

// Inputs of one analysis run; each case takes a fresh one, since the builders change it in place.
struct Scene {
  TSimGeometry geometry = SimGeometry();
  // Copied from geometry, so geometry has to be declared first. A later change of this copy
  // reaches the analysis but not the simulated spots.
  TSHSensor sensor = geometry.Sensor;
  TSHReference reference;
  TSHImageEvals images;
  TSHOptions options;

  // The reference comes first because the images are simulated from it. An empty list prepares the
  // reference and options alone, for tests that add their own images.
  void Prepare(const std::vector<double>& astigmatism_nm) {
    reference = SimReference(geometry);
    options = ManualPupilOptions(geometry);
    for (double nm : astigmatism_nm) {
      images.push_back(SimImage(geometry, reference, Astigmatism(nm)));
    }
  }
  TSHResult Run() {
    TSHResult result;
    // The zero list is sized here, at the call, so images pushed after Prepare are counted too.
    AnalyzeWavefront(result, sensor, DefaultSystem(), options, reference, images,
                     TIntArray(images.size(), 0), &SharedBases());
    return result;
  }
};

// The spots of the lenslets right of x = pupil centre + cut x radius are lost in every image.
void CutBeam(Scene& s, double cut) {
  // With cut 0.3 the strip beyond the edge holds about 31 % of the pupil area, so some 69 % stays
  // lit.
  const double edge = s.geometry.PupilX + cut * s.geometry.PupilR;
  for (TSHImageEval& e : s.images) {
    for (size_t k = 0; k < e.Spots.size(); ++k) {
      // The entry is reset, not erased: image and reference spots are matched by index, and
      // removing one would shift all that follow.
      if (s.reference.Spots[k].X > edge) e.Spots[k] = TSHMeasSpot{};
    }
  }
}

// Each case starts from a good scene and changes what its rule looks at. A scene may raise several
// reasons, as the two with 20, 100 and 180 nm do, so the text is searched for one line.
TEST(Reliability, EachRuleFiresOnTheCaseBuiltForIt) {
  struct Case {
    const char* name;
    TSHReliability level;
    std::string reason;  // a line the reasons must hold
    void (*build)(Scene&);
  };
  const std::vector<Case> cases = {
      {"clean", rlHigh, "- enough lenslets, several images, consistent results",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
       }},
      {"few lenslets", rlLow, "- only 5.8 lenslets across the pupil",
       [](Scene& s) {
         // Set before Prepare, so options and images follow: 2 x 87 px at a pitch of 30 px is 5.8
         // lenslets.
         s.geometry.PupilR = 87;
         s.Prepare({60, 60, 60});
       }},
      {"ten lenslets across", rlNormal,
       "- 10.0 lenslets across the pupil (fine zones not resolved)",
       [](Scene& s) {
         s.geometry.PupilR = 150;
         s.Prepare({60, 60, 60});
       }},
      {"one image", rlNormal,
       "- one image only (seeing / vibration not averaged, uncertainty from the fit)",
       [](Scene& s) { s.Prepare({60}); }},
      {"ideal grid", rlNormal,
       "- no reference image: ideal grid, the result depends on the nominal pitch and pixel size",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
         s.reference.Ideal = true;
       }},
      {"pitch mismatch", rlLimited,
       "- pitch of the reference 30.00 px differs from the nominal 32.00 px - check the pixel "
       "size and the lenslet pitch",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
         // Changed after Prepare: the spots keep their 30 px pitch while the nominal one becomes
         // 160 / 5 = 32 px.
         s.sensor.PitchUm = 160;
       }},
      {"saturated spots", rlLimited, " saturated spots",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
         // Every 30th spot of each image, about 3 % of them.
         for (TSHImageEval& e : s.images) {
           for (size_t k = 0; k < e.Spots.size(); k += 30) e.Spots[k].Saturated = true;
         }
       }},
      {"saturated reference", rlLimited, "- 20 saturated reference spots",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
         s.reference.SaturatedCount = 20;
       }},
      {"edge of the sub-aperture", rlLimited,
       "- spots near the edge of their sub-apertures (dynamic range of the sensor)",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
         // The stored statistic of one image is changed and its spots are not, so one image near
         // the limit has to be enough.
         s.images[1].Stats.MaxDeviation = 0.43;
       }},
      {"missing spots", rlLimited, "% of the spots missing in some images",
       [](Scene& s) {
         s.Prepare({60, 60});
         // A third of the spots of one of two images, about a sixth of all.
         for (size_t k = 0; k < s.images[1].Spots.size(); k += 3) {
           s.images[1].Spots[k].Valid = false;
         }
       }},
      // Image RMS 100 +- 65 nm; the mean of the images is uncertain by more than a quarter.
      {"scatter", rlLimited, "- scatter of the images (RMS ",
       [](Scene& s) {
         s.Prepare({20, 100, 180});
       }},
      {"uncertain RMS", rlLimited, "- uncertainty of the RMS ",
       [](Scene& s) {
         s.Prepare({20, 100, 180});
       }},
      // Image RMS 73 +- 90 nm.
      {"large scatter", rlLow, "- large scatter of the images (RMS ",
       [](Scene& s) {
         s.Prepare({10, 10, 200});
       }},
      // The lenslets right of a vertical line at 0.3 of the radius see no light.
      {"vignetted beam, pupil entered", rlLow,
       "% of the pupil has valid lenslets: the beam may be vignetted or the pupil misplaced",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
         CutBeam(s, 0.3);
       }},
      {"vignetted beam, automatic pupil", rlLow,
       "% of the lit ones lie outside it: the beam may be vignetted or the pupil misplaced",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
         CutBeam(s, 0.3);
         s.options.PupilManual = false;
       }},
      // A ripple of radial order 10 that the order-6 modes do not describe.
      {"structure beyond the modes", rlLow, "- zonal RMS ",
       [](Scene& s) {
         s.Prepare({});
         // Orders 0 to 10 have 11 x 12 / 2 = 66 modes, so index 65 is the last mode of order 10.
         std::vector<double> ripple(66, 0.0);
         ripple[65] = 40;
         for (int k = 0; k < 3; ++k) s.images.push_back(SimImage(s.geometry, s.reference, ripple));
       }},
  };
  for (const Case& c : cases) {
    Scene s;
    c.build(s);
    const TSHResult r = s.Run();
    ASSERT_TRUE(r.Valid) << c.name << ": " << r.ErrorText;
    EXPECT_EQ(r.Reliability, c.level) << c.name << ":\n" << r.ReliabilityText;
    EXPECT_NE(r.ReliabilityText.find(c.reason), std::string::npos) << c.name << ":\n"
                                                                   << r.ReliabilityText;
    // These two scenes must raise nothing else, so the whole text is compared and an extra reason
    // fails the test.
    const bool only_line = std::string(c.name) == "clean" || std::string(c.name) == "one image";
    if (only_line) {
      EXPECT_EQ(r.ReliabilityText, c.reason) << c.name;
    }
  }
}

// Zones that the modes describe only in part may make the zonal RMS twice the modal one; that
// is a real mirror's and does not make the result LOW. Four times does.
TEST(Reliability, ZonalAgainstModalRmsBeyondAFactorOfFour) {
  for (const auto& [astigmatism, low] : {std::pair{20.0, false}, {0.0, true}}) {
    Scene s;
    s.Prepare({});
    std::vector<double> ripple(66, 0.0);
    // The modes see the 20 nm but hardly the 40 nm ripple. The full RMS is sqrt(20^2 + 40^2) =
    // 44.7 nm, about 2.2 times the modal one; without the 20 nm the modal RMS nearly vanishes.
    ripple[5] = astigmatism;
    ripple[65] = 40;
    for (int k = 0; k < 3; ++k) s.images.push_back(SimImage(s.geometry, s.reference, ripple));
    const TSHResult r = s.Run();
    ASSERT_TRUE(r.Valid) << r.ErrorText;
    const double factor =
        std::max(r.ZonalRmsNm, r.ModalRmsNm) / std::min(r.ZonalRmsNm, r.ModalRmsNm);
    SCOPED_TRACE(::testing::Message()
                 << "zonal " << r.ZonalRmsNm << " nm, modal " << r.ModalRmsNm << " nm");
    // Checks the premise first: the scene must lie on the intended side of the limit, or the
    // checks below would prove nothing.
    ASSERT_EQ(factor > 4, low);
    const std::string line = "- zonal RMS " + FormatFixed(r.ZonalRmsNm, 1) + " nm and modal RMS " +
                             FormatFixed(r.ModalRmsNm, 1) + " nm differ by a factor of " +
                             FormatFixed(factor, 1) +
                             ": the spots may not follow one wavefront (no regular spot pattern?)";
    EXPECT_EQ(r.ReliabilityText.find(line) != std::string::npos, low) << r.ReliabilityText;
    EXPECT_EQ(r.Reliability == rlLow, low) << r.ReliabilityText;
  }
}

TEST(Reliability, MissingShareAndPitchBoundary) {
  Scene s;
  s.Prepare({60, 60});
  for (size_t k = 0; k < s.images[1].Spots.size(); k += 3) s.images[1].Spots[k].Valid = false;
  const TSHResult r = s.Run();
  ASSERT_TRUE(r.Valid);
  int missing = 0;
  // Two images were given, so a lenslet seen in one of them adds 1 and one seen in both adds 0.
  for (const TSHLenslet& l : r.Lenslets) missing += 2 - l.ImageCount;
  const double share = 100.0 * missing / (2.0 * r.Lenslets.size());
  EXPECT_GT(share, 10);
  // Adding 0.5 before the cast rounds to the nearest integer, so a share of 16.7 is looked for as
  // 17.
  EXPECT_NE(r.ReliabilityText.find("- " + std::to_string(static_cast<int>(share + 0.5)) +
                                   " % of the spots missing in some images"),
            std::string::npos)
      << r.ReliabilityText;

  // A ratio of exactly 1.03 to the nominal pitch is still accepted; a little more is not.
  for (const auto& [pitch, fires] : {std::pair{30.9, false}, {31.0, true}}) {
    Scene p;
    p.Prepare({60, 60, 60});
    // Only the measured pitch moves; the nominal one stays at 30 px, so the ratios are 1.03 and
    // 1.033.
    p.reference.Grid.Pitch = pitch;
    const TSHResult q = p.Run();
    EXPECT_EQ(q.ReliabilityText.find("pitch of the reference") != std::string::npos, fires)
        << pitch;
  }
}

}  // namespace
}  // namespace orvo

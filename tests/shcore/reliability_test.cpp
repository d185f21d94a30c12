#include "shcore/reliability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shcore/result.h"
#include "sim_measurement.h"

namespace orvo {
namespace {

using testing::ManualPupilOptions;
using testing::SimGeometry;
using testing::SimImage;
using testing::SimReference;

TZBasisCache& SharedBases() {
  static TZBasisCache cache;
  return cache;
}

std::vector<double> Astigmatism(double nm) { return {0, 0, 0, nm}; }

struct Scene {
  TSimGeometry geometry = SimGeometry();
  TSHSensor sensor = geometry.Sensor;
  TSHReference reference;
  TSHImageEvals images;
  TSHOptions options;

  void Prepare(const std::vector<double>& astigmatism_nm) {
    reference = SimReference(geometry);
    options = ManualPupilOptions(geometry);
    for (double nm : astigmatism_nm) {
      images.push_back(SimImage(geometry, reference, Astigmatism(nm)));
    }
  }
  TSHResult Run() {
    TSHResult result;
    AnalyzeWavefront(result, sensor, DefaultSystem(), options, reference, images,
                     TIntArray(images.size(), 0), &SharedBases());
    return result;
  }
};

TEST(Reliability, EachRuleFiresOnTheCaseBuiltForIt) {
  struct Case {
    const char* name;
    int level;
    std::string reason;  // a line the reasons must hold
    void (*build)(Scene&);
  };
  const std::vector<Case> cases = {
      {"clean", kReliabilityHigh, "- enough lenslets, several images, consistent results",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
       }},
      {"few lenslets", kReliabilityLow, "- only 5.8 lenslets across the pupil",
       [](Scene& s) {
         s.geometry.PupilR = 87;
         s.Prepare({60, 60, 60});
       }},
      {"ten lenslets across", kReliabilityNormal,
       "- 10.0 lenslets across the pupil (fine zones not resolved)",
       [](Scene& s) {
         s.geometry.PupilR = 150;
         s.Prepare({60, 60, 60});
       }},
      {"one image", kReliabilityNormal,
       "- one image only (seeing / vibration not averaged, uncertainty from the fit)",
       [](Scene& s) { s.Prepare({60}); }},
      {"ideal grid", kReliabilityNormal,
       "- no reference image: ideal grid, the result depends on the nominal pitch and pixel size",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
         s.reference.Ideal = true;
       }},
      {"pitch mismatch", kReliabilityLimited,
       "- pitch of the reference 30.00 px differs from the nominal 32.00 px - check the pixel "
       "size and the lenslet pitch",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
         s.sensor.PitchUm = 160;
       }},
      {"saturated spots", kReliabilityLimited, " saturated spots",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
         // Every 30th spot of each image, about 3 % of them.
         for (TSHImageEval& e : s.images) {
           for (size_t k = 0; k < e.Spots.size(); k += 30) e.Spots[k].Saturated = true;
         }
       }},
      {"saturated reference", kReliabilityLimited, "- 20 saturated reference spots",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
         s.reference.SaturatedCount = 20;
       }},
      {"edge of the sub-aperture", kReliabilityLimited,
       "- spots near the edge of their sub-apertures (dynamic range of the sensor)",
       [](Scene& s) {
         s.Prepare({60, 60, 60});
         s.images[1].Stats.MaxDeviation = 0.43;
       }},
      {"missing spots", kReliabilityLimited, "% of the spots missing in some images",
       [](Scene& s) {
         s.Prepare({60, 60});
         for (size_t k = 0; k < s.images[1].Spots.size(); k += 3) {
           s.images[1].Spots[k].Valid = false;
         }
       }},
      // Image RMS 100 +- 65 nm; the mean of the images is uncertain by more than a quarter.
      {"scatter", kReliabilityLimited, "- scatter of the images (RMS ",
       [](Scene& s) {
         s.Prepare({20, 100, 180});
       }},
      {"uncertain RMS", kReliabilityLimited, "- uncertainty of the RMS ",
       [](Scene& s) {
         s.Prepare({20, 100, 180});
       }},
      // Image RMS 73 +- 90 nm.
      {"large scatter", kReliabilityLow, "- large scatter of the images (RMS ",
       [](Scene& s) {
         s.Prepare({10, 10, 200});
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
    const bool only_line = std::string(c.name) == "clean" || std::string(c.name) == "one image";
    if (only_line) {
      EXPECT_EQ(r.ReliabilityText, c.reason) << c.name;
    }
  }
}

TEST(Reliability, MissingShareAndPitchBoundary) {
  Scene s;
  s.Prepare({60, 60});
  for (size_t k = 0; k < s.images[1].Spots.size(); k += 3) s.images[1].Spots[k].Valid = false;
  const TSHResult r = s.Run();
  ASSERT_TRUE(r.Valid);
  int missing = 0;
  for (const TSHLenslet& l : r.Lenslets) missing += 2 - l.ImageCount;
  const double share = 100.0 * missing / (2.0 * r.Lenslets.size());
  EXPECT_GT(share, 10);
  EXPECT_NE(r.ReliabilityText.find("- " + std::to_string(static_cast<int>(share + 0.5)) +
                                   " % of the spots missing in some images"),
            std::string::npos)
      << r.ReliabilityText;

  // A ratio of exactly 1.03 to the nominal pitch is still accepted; a little more is not.
  for (const auto& [pitch, fires] : {std::pair{30.9, false}, {31.0, true}}) {
    Scene p;
    p.Prepare({60, 60, 60});
    p.reference.Grid.Pitch = pitch;
    const TSHResult q = p.Run();
    EXPECT_EQ(q.ReliabilityText.find("pitch of the reference") != std::string::npos, fires)
        << pitch;
  }
}

}  // namespace
}  // namespace orvo

// Pins the present results of spot detection bit for bit, so that work on its speed cannot
// change a single spot or field figure unnoticed. The values below were taken from the code as
// it stood before that work; they are not truth (spots_test.cpp checks accuracy against the
// rendered positions). A deliberate change of the detection has to renew them: they were renewed
// when every spot, not only faint ones, came to be refined by the Gaussian weight of the
// measured spot width (at least 1.2 px), which removed the thresholded centroid's pull towards
// the pixel centres.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bit_hash.h"
#include "common/rank_select.h"
#include "shcore/spots.h"
#include "spot_render.h"

namespace orvo {
namespace {

using test::THash;
using test::TLattice;
using test::TTrueSpot;

struct TPinnedCase {
  const char* Name;
  int Width;
  int Height;
  double Pitch;
  double AngleDeg;
  double Sigma;
  double Peak;
  double Noise;
  bool Stripes;      // gradient background and two bright columns
  double FullScale;  // clipped at this level and passed as the saturation level; 0 = none
  bool NanPixels;    // a few pixels without a value
  size_t SpotCount;
  uint64_t SpotHash;   // X, Y, Flux, Peak and Saturated of every spot, in order
  uint64_t FieldHash;  // the field's figures after detection, Signal and Smoothed
};

TDoubleImage Render(const TPinnedCase& pin) {
  const TLattice lattice{pin.Width / 2 + 0.37, pin.Height / 2 + 0.21, pin.Pitch, pin.AngleDeg};
  const int n = static_cast<int>(std::max(pin.Width, pin.Height) / pin.Pitch) + 1;
  const std::vector<TTrueSpot> spots =
      test::LatticeSpots(lattice, n, n, pin.Width, pin.Height, pin.Pitch / 2, pin.Peak);
  TDoubleImage plane =
      test::RenderFrame(pin.Width, pin.Height, spots, pin.Sigma, 100, pin.Noise, 5);
  for (int r = 0; r < pin.Height; ++r) {
    double* row = plane.row(r);
    if (pin.Stripes) {
      for (int c = 0; c < pin.Width; ++c) row[c] += 0.3 * c + 0.2 * r;
      row[pin.Width / 3] += 20 * pin.Noise;
      row[pin.Width / 2 + 7] += 20 * pin.Noise;
    }
    if (pin.FullScale > 0) {
      for (int c = 0; c < pin.Width; ++c) row[c] = std::min(row[c], pin.FullScale);
    }
  }
  if (pin.NanPixels) {
    for (int k = 1; k < 40; ++k) plane((k * 37) % pin.Height, (k * 101) % pin.Width) = NAN;
  }
  return plane;
}

// Frames that take different paths: sample steps 1, 2 and 4 of the whole-plane statistics,
// tiles of 16 px and tiles sampled at every second pixel, faint spots, a Gaussian weight at its
// lower limit (small pitch), stripes, saturation and missing pixels.
const TPinnedCase kPinned[] = {
    {"bright noisy grid", 1230, 930, 30.13, 0.4, 1.5, 1000, 20, false, 0, false, 1150,
     0x88774250d432e908u, 0x31291c74f29941ffu},
    {"faint spots", 1230, 930, 30.13, 0.4, 1.5, 120, 10, false, 0, false, 1150, 0xec661131bd83e97cu,
     0xd61c5f38915c8a21u},
    {"stripes and saturation", 600, 450, 30, 0, 1.5, 2000, 8, true, 2000, false, 266,
     0xa246000448671bf7u, 0xb3de91db69015d86u},
    {"small pitch, missing pixels", 333, 251, 10.3, 12, 1.1, 900, 6, false, 0, true, 729,
     0x8c5d33b6d03d5806u, 0x7d3e712a686079bfu},
    {"wide tiles", 1000, 700, 64.5, -7, 2.5, 700, 9, true, 0, false, 143, 0xfab6c273d1685c7au,
     0xb0136189592c9ff5u},
    {"large frame", 2048, 1536, 42, 0.6, 1.6, 1000, 5, false, 0, false, 1659, 0x19aca53937432d75u,
     0xf6ac51f8449cf519u},
};

uint64_t SpotHash(const TSHSpots& spots) {
  THash hash;
  for (const TSHSpot& s : spots) {
    hash.Add(s.X);
    hash.Add(s.Y);
    hash.Add(s.Flux);
    hash.Add(s.Peak);
    hash.Add(static_cast<uint64_t>(s.Saturated));
  }
  return hash.Value;
}

uint64_t FieldHash(const TSpotField& field, const TDoubleImage& plane, double pitch) {
  THash hash;
  for (const double v : {field.Background, field.Noise, field.SmoothNoise, field.RadiusPx,
                         field.SpotSigmaPx, field.GaussSigmaPx}) {
    hash.Add(v);
  }
  hash.Add(field.Signal);
  hash.Add(field.Smoothed);
  hash.Add(BackgroundMap(plane, pitch));
  return hash.Value;
}

TEST(SpotsPinnedTest, ResultsStayTheSameBitForBit) {
  for (const TPinnedCase& pin : kPinned) {
    SCOPED_TRACE(pin.Name);
    const TDoubleImage plane = Render(pin);
    TSpotField field = BuildSpotField(plane, pin.Pitch, pin.FullScale);
    const TSHSpots spots = DetectSpots(field, {0.15, 0.5});
    const uint64_t spot_hash = SpotHash(spots);
    const uint64_t field_hash = FieldHash(field, plane, pin.Pitch);
    EXPECT_EQ(spots.size(), pin.SpotCount);
    EXPECT_EQ(spot_hash, pin.SpotHash) << std::hex << "0x" << spot_hash;
    EXPECT_EQ(field_hash, pin.FieldHash) << std::hex << "0x" << field_hash;
    // FindSpots is the same two steps.
    const TSHSpots found = FindSpots(plane, pin.Pitch, pin.FullScale, {0.15, 0.5});
    ASSERT_EQ(found.size(), spots.size());
    for (size_t k = 0; k < found.size(); ++k) {
      EXPECT_EQ(std::bit_cast<uint64_t>(found[k].X), std::bit_cast<uint64_t>(spots[k].X));
      EXPECT_EQ(std::bit_cast<uint64_t>(found[k].Y), std::bit_cast<uint64_t>(spots[k].Y));
    }
  }
}

// A field kept from image to image, as an evaluation worker keeps one, gives the spots of a
// fresh field, saturation flags included: its planes keep their storage from an image of the same
// size, and everything it took from the image before is made anew.
TEST(SpotsPinnedTest, AFieldKeptFromImageToImageGivesThePinnedSpots) {
  TSpotField field;
  for (const size_t k : {0, 1, 2, 0, 2}) {
    const TPinnedCase& pin = kPinned[k];
    SCOPED_TRACE(pin.Name);
    const TDoubleImage plane = Render(pin);
    const double* storage = field.Signal.data();
    const bool same_size = field.Signal.width() == pin.Width && field.Signal.height() == pin.Height;
    PrepareSpotField(field, plane, pin.Pitch, pin.FullScale);
    if (same_size) {
      EXPECT_EQ(field.Signal.data(), storage);
    }
    EXPECT_EQ(field.Data, &plane);
    const TSHSpots spots = DetectSpots(field, {0.15, 0.5});
    EXPECT_EQ(spots.size(), pin.SpotCount);
    EXPECT_EQ(SpotHash(spots), pin.SpotHash);
  }
}

// One image prepared and searched by several threads gives the pinned field and spots, with
// thread counts that split its rows, columns and spots unevenly; a plane with fewer rows than
// threads gives the field and spots of one thread.
TEST(SpotsPinnedTest, OneImageOnSeveralThreadsGivesThePinnedResults) {
  {
    const TPinnedCase& pin = kPinned[3];
    TDoubleImage plane(60, 11);
    const TDoubleImage big = Render(pin);
    for (int r = 0; r < plane.height(); ++r) std::copy_n(big.row(r + 100), 60, plane.row(r));
    TSpotField one = BuildSpotField(plane, pin.Pitch, 0);
    TSpotField many = BuildSpotField(plane, pin.Pitch, 0, 15);
    EXPECT_EQ(SpotHash(DetectSpots(many, {0.15, 0.5}, 15)),
              SpotHash(DetectSpots(one, {0.15, 0.5})));
    EXPECT_EQ(FieldHash(many, plane, pin.Pitch), FieldHash(one, plane, pin.Pitch));
  }
  for (const TPinnedCase& pin : kPinned) {
    const TDoubleImage plane = Render(pin);
    for (const int threads : {2, 3, 8, 15}) {
      SCOPED_TRACE(std::string(pin.Name) + ", " + std::to_string(threads) + " threads");
      TSpotField field = BuildSpotField(plane, pin.Pitch, pin.FullScale, threads);
      const TSHSpots spots = DetectSpots(field, {0.15, 0.5}, threads);
      EXPECT_EQ(SpotHash(spots), pin.SpotHash);
      EXPECT_EQ(FieldHash(field, plane, pin.Pitch), pin.FieldHash);
      EXPECT_EQ(SpotHash(FindSpots(plane, pin.Pitch, pin.FullScale, {0.15, 0.5}, threads)),
                pin.SpotHash);
    }
  }
}

// A field prepared in place on a copy of the plane gives the pinned field and spots, saturation
// flags included, with one thread and with several; the plane's storage becomes its Signal, and
// once that is moved out the field prepares the next plane as a fresh one.
TEST(SpotsPinnedTest, AFieldPreparedInPlaceGivesThePinnedResults) {
  TSpotField field;
  for (const TPinnedCase& pin : kPinned) {
    const TDoubleImage plane = Render(pin);
    for (const int threads : {1, 8}) {
      SCOPED_TRACE(std::string(pin.Name) + ", " + std::to_string(threads) + " threads");
      TDoubleImage copy = plane;
      const double* storage = copy.data();
      PrepareSpotFieldInPlace(field, std::move(copy), pin.Pitch, pin.FullScale, threads);
      EXPECT_EQ(field.Signal.data(), storage);
      EXPECT_EQ(field.Data, nullptr);
      EXPECT_EQ(SpotHash(DetectSpots(field, {0.15, 0.5}, threads)), pin.SpotHash);
      EXPECT_EQ(FieldHash(field, plane, pin.Pitch), pin.FieldHash);
    }
    // The Signal lent to the next image's plane; the field then prepares the plane as given.
    const TDoubleImage lent = std::move(field.Signal);
    PrepareSpotField(field, plane, pin.Pitch, pin.FullScale);
    EXPECT_EQ(SpotHash(DetectSpots(field, {0.15, 0.5})), pin.SpotHash);
  }
}

// Fields of different images built and searched on several threads at once give the pinned
// spots of each image.
TEST(SpotsPinnedTest, FieldsOnSeveralThreadsAtOnceGiveThePinnedSpots) {
  constexpr size_t kCases = std::size(kPinned);
  std::vector<TDoubleImage> planes;
  for (const TPinnedCase& pin : kPinned) planes.push_back(Render(pin));
  std::vector<uint64_t> hashes(2 * kCases);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < hashes.size(); ++t) {
    threads.emplace_back([&, t] {
      const size_t k = t % kCases;
      const TPinnedCase& pin = kPinned[k];
      if (t < kCases) {
        hashes[t] = SpotHash(FindSpots(planes[k], pin.Pitch, pin.FullScale, {0.15, 0.5}));
      } else {
        TSpotField field = BuildSpotField(planes[k], pin.Pitch, pin.FullScale);
        hashes[t] = SpotHash(DetectSpots(field, {0.15, 0.5}));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < hashes.size(); ++t) {
    EXPECT_EQ(hashes[t], kPinned[t % kCases].SpotHash) << kPinned[t % kCases].Name;
  }
}

// The selection is the element of a full sort also with NaN (sorted last), infinities, runs of
// equal values and values that share all but their lowest bits, whatever range it is given.
TEST(SpotsPinnedTest, RankSelectionMatchesAFullSort) {
  std::mt19937 rng(9);
  std::normal_distribution<double> normal(0, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const size_t n : {5u, 33u, 700u, 5000u, 70000u}) {
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<double> values(n);
      for (size_t i = 0; i < n; ++i) {
        const double x = normal(rng);
        switch (kind) {
          case 0:
            values[i] = i % 9 == 0 ? nan : (i % 13 == 0 ? -inf : x);
            break;
          case 1:
            values[i] = std::round(x * 2);
            break;
          case 2:
            values[i] = std::nextafter(100.0, 200.0 * (i % 3)) + (i % 5 == 0 ? inf : 0);
            break;
          default:
            values[i] = x * 1e-300 - (i % 4 == 0 ? 1e300 : 0);
            break;
        }
      }
      std::vector<double> sorted = values;
      std::sort(sorted.begin(), sorted.end(),
                [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
      for (const size_t k : {size_t{0}, n / 2, n - 1, n / 5}) {
        // SelectRank, then SelectRankNear with a range around the element, one beside it and
        // one of NaN: the range may only change the speed.
        const double m = sorted[k];
        const double ranges[][2] = {{0, 0}, {m - 0.1, m + 0.1}, {m + 1, m + 2}, {nan, nan}};
        for (int range = 0; range < 4; ++range) {
          std::vector<double> work = values;
          const double got =
              range == 0 ? SelectRank(work.data(), n, k)
                         : SelectRankNear(work.data(), n, k, ranges[range][0], ranges[range][1]);
          if (std::isnan(m)) {
            EXPECT_TRUE(std::isnan(got)) << n << " " << kind << " " << k << " " << range;
          } else {
            EXPECT_EQ(got, m) << n << " " << kind << " " << k << " " << range;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvo

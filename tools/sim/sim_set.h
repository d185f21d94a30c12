#pragma once

#include <string>
#include <vector>

#include "common/image_types.h"
#include "sim/sim_lenslets.h"
#include "sim/sim_params.h"
#include "sim/sim_render.h"

namespace orvo {

// One simulated light frame and what it truly shows.
struct TSimShot {
  std::vector<double> ZernikeNm;  // the wavefront of this frame (ANSI j, nm)
  std::vector<TSimSpot> Spots;
  TDoubleImage Frame;  // the camera values as written
};

// Generator streams, so that every frame of a seed has its own noise.
constexpr uint64_t kSimReferenceStream = 1;
constexpr uint64_t kSimImageStream = 100;   // + image number (1 ..)
constexpr uint64_t kSimTiltStream = 50000;  // + image number
constexpr uint64_t kSimDarkStream = 10000;  // + frame number
constexpr uint64_t kSimFlatStream = 20000;
constexpr uint64_t kSimBiasStream = 30000;
constexpr uint64_t kSimBlobStream = 60000;  // + the frame's stream

// Renders a light frame of the wavefront `zernike_nm` with the noise of `stream`; with Blobs in
// the parameters it shows those instead of the spots, and lists no spot.
TSimShot SimulateShot(const TSimParams& params, const TSimPattern& pattern,
                      const std::vector<double>& zernike_nm, uint64_t stream);

// The wavefront of measurement image `number` (1 ..): the parameters' coefficients plus its
// own random tilts of sigma TiltJitterNm.
std::vector<double> SimImageZernike(const TSimParams& params, int number);

// Names of the files of a simulated set, relative to its folder.
struct TSimSetFiles {
  std::string Reference;
  std::vector<std::string> Images;
  std::vector<std::string> Darks;
  std::vector<std::string> Flats;
  std::vector<std::string> Biases;
  std::string Truth;
  std::string SetFile;
};

// Writes the whole measurement into `folder` (created when missing): reference.<ext>,
// image_01.<ext> .., with calibration dark_01, flat_01, bias_01 .., truth.json and the set
// file measurement.shset. The reference beam fills the pupil: the edge cut and the blobs show
// in the measurement images only. Throws std::runtime_error when something cannot be written.
TSimSetFiles WriteSimulatedSet(const TSimParams& params, const std::string& folder);

}  // namespace orvo

/*
 * Simulates a complete measurement and writes it to a folder: the reference, the measurement
 * images, optional calibration frames, a set file and a JSON file with the true values.
 * WriteSimulatedSet drives everything, and SimulateShot makes one frame together with its true
 * spot list. One defect pattern is shared by all frames, while the noise of a frame depends on the
 * stream number passed for it. File names are collected as the frames are written, so the set file
 * and the truth come last.
 */
#include "sim/sim_set.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "shcore/set_file.h"
#include "sim/sim_image_file.h"
#include "sim/sim_random.h"
#include "sim/sim_truth.h"
#include "sim/sim_zernike.h"

namespace orvo {
namespace {

using nlohmann::ordered_json;

std::string Numbered(const std::string& stem, int number, TSimFormat format) {
  std::string digits = std::to_string(number);
  if (digits.size() < 2) digits.insert(0, "0");
  return stem + "_" + digits + SimFormatExtension(format);
}

// Lists the spots as SimulateSpots placed them, before noise and saturation. The flux takes the
// vignetting at the spot centre, whereas ExposeSimFrame applies it to each pixel, so the two agree
// closely for small spots.
ordered_json SpotsJson(const TSimParams& p, const std::vector<TSimSpot>& spots, double full_flux) {
  const auto& g = p.Geometry;
  ordered_json list = ordered_json::array();
  for (const TSimSpot& s : spots) {
    // Pixel centres have whole coordinates, so 1280 columns cover -0.5 up to 1279.5. Spots beyond
    // that stay in the list and are only marked.
    const bool inside = s.X >= -0.5 && s.X < g.Width - 0.5 && s.Y >= -0.5 && s.Y < g.Height - 0.5;
    list.push_back(
        {{"i", s.I},
         {"j", s.J},
         {"x", s.X},
         {"y", s.Y},
         {"dx", s.X - s.CellX},
         {"dy", s.Y - s.CellY},
         {"lit", s.Lit},
         {"flux", full_flux * s.Lit * SimVignetting(p.Camera, g.Width, g.Height, s.X, s.Y)},
         {"in_image", inside}});
  }
  return list;
}

ordered_json TruthJson(const TSimParams& p, const TSimSetFiles& files,
                       const std::vector<TSimShot>& shots, const TSimShot& reference,
                       const TSimPattern& pattern, double full_flux) {
  const auto& g = p.Geometry;
  // Computed from the given coefficients, without the tilt jitter; the coefficients used for each
  // image are listed with it below.
  const TSimWavefrontStats stats = SimWavefrontStats(MakeSimWavefront(p.ZernikeNm), g.Obstruction);
  ordered_json t;
  t["generator"] = "orvowave-sim";
  t["title"] = p.Title;
  t["seed"] = p.Seed;
  t["sign_convention"] =
      "spot displacement dx [px] = f_lenslet x slope along pupil x / pixel; dy [px] = -f_lenslet "
      "x slope along pupil y / pixel (image rows point down, pupil y up)";
  t["zernike_nm"] = p.ZernikeNm;
  t["wavefront"] = {{"pv_nm", stats.PvNm},
                    {"rms_nm", stats.RmsNm},
                    {"pv_nm_no_defocus", stats.PvNoDefocusNm},
                    {"rms_nm_no_defocus", stats.RmsNoDefocusNm}};
  t["pupil"] = {{"centre_x", g.PupilX},
                {"centre_y", g.PupilY},
                {"radius_px", g.PupilR},
                {"obstruction_pct", g.Obstruction * 100},
                {"edge_cut_pct", g.EdgeCut * 100},
                {"edge_cut_deg", g.EdgeCutDeg}};
  t["blobs"] = p.Blobs;
  t["sensor"] = {{"pitch_um", g.Sensor.PitchUm},
                 {"lenslet_focal_mm", g.Sensor.LensletFocalMm},
                 {"pixel_um", g.Sensor.PixelUm},
                 {"wavelength_nm", g.Sensor.WavelengthNm},
                 {"pitch_px", NominalPitchPx(g.Sensor)},
                 {"width", g.Width},
                 {"height", g.Height},
                 {"grid_rotation_deg", g.RotationDeg},
                 {"grid_offset_x_px", g.OffsetX},
                 {"grid_offset_y_px", g.OffsetY}};
  t["system"] = {{"diameter_mm", p.System.DiameterMm},
                 {"focal_mm", p.System.FocalMm},
                 {"obstruction_pct", p.System.ObstructionPct},
                 {"conic_target", p.System.ConicTarget},
                 {"test_mode", p.System.TestMode}};
  const auto& c = p.Camera;
  t["camera"] = {{"format", SimFormatExtension(p.Format).substr(1)},
                 {"bits", c.Bits},
                 {"full_scale_adu", SimFullScale(c)},
                 {"exposure_s", c.ExposureS},
                 {"bias_adu", c.BiasAdu},
                 {"background_adu", c.BackgroundAdu},
                 {"gradient_x_adu", c.GradientXAdu},
                 {"gradient_y_adu", c.GradientYAdu},
                 {"stripe_sigma_adu", c.StripeSigmaAdu},
                 {"read_noise_adu", c.ReadNoiseAdu},
                 {"gain_e_per_adu", c.GainEPerAdu},
                 {"dark_current_adu_per_s", c.DarkCurrentAduPerS},
                 {"vignetting", c.Vignetting},
                 {"spot_model", p.Spot.Model == TSimSpotModel::Gauss ? "gauss" : "sinc2"},
                 {"spot_sigma_px", p.Spot.SigmaPx},
                 {"spot_peak_adu", p.Spot.PeakAdu},
                 {"full_spot_flux_adu", full_flux}};
  ordered_json hot = ordered_json::array();
  // Takes the index row x width + column apart again: 2565 in an image 1280 px wide is x 5, y 2.
  for (size_t k = 0; k < pattern.HotPixel.size(); ++k)
    hot.push_back({{"x", pattern.HotPixel[k] % g.Width},
                   {"y", pattern.HotPixel[k] / g.Width},
                   {"current_adu_per_s", pattern.HotCurrentAduPerS[k]}});
  t["hot_pixels"] = hot;
  t["reference"] = {{"file", files.Reference}, {"spots", SpotsJson(p, reference.Spots, full_flux)}};
  ordered_json images = ordered_json::array();
  // files.Images and shots are filled together, so index k means the same image in both. The tilts
  // read 0 when the coefficient list ends before them.
  for (size_t k = 0; k < shots.size(); ++k) {
    const auto& z = shots[k].ZernikeNm;
    images.push_back({{"file", files.Images[k]},
                      {"zernike_nm", z},
                      {"tilt_nm", {z.size() > 1 ? z[1] : 0.0, z.size() > 2 ? z[2] : 0.0}},
                      {"spots", SpotsJson(p, shots[k].Spots, full_flux)}});
  }
  t["images"] = images;
  t["darks"] = files.Darks;
  // Resolves a negative setting to the image exposure by the same rule as WriteSimulatedSet, so
  // the two must change together. The value is written even when there are no darks.
  t["dark_exposure_s"] = p.DarkExposureS < 0 ? c.ExposureS : p.DarkExposureS;
  t["flats"] = files.Flats;
  t["biases"] = files.Biases;
  return t;
}

// The set names the files by absolute path; the set file writer stores them relative to it.
TSHMeasurement SetMeasurement(const TSimParams& p, const std::filesystem::path& dir,
                              const TSimSetFiles& files) {
  const auto full = [&](const std::string& name) {
    return std::filesystem::absolute(dir / name).lexically_normal().string();
  };
  TSHMeasurement m = NewMeasurement();
  m.Title = p.Title;
  m.Sensor = p.Geometry.Sensor;
  m.System = p.System;
  // The obstruction of the simulated pupil replaces the one in the system settings, turned from a
  // fraction into percent.
  m.System.ObstructionPct = p.Geometry.Obstruction * 100;
  // Fit at least the highest simulated order, so that the given modes can come back.
  int highest = 0;
  // The order n never falls as the ANSI index grows, so the last non-zero coefficient gives the
  // highest one: if that is j = 12, n is 4.
  for (int j = 0; j < static_cast<int>(p.ZernikeNm.size()); ++j) {
    int n = 0, mm = 0;
    if (p.ZernikeNm[j] != 0 && SimZernikeNM(j, n, mm)) highest = n;
  }
  // Raises the order that NewMeasurement set if needed, never lowers it, and stops at 10.
  // std::clamp requires that the initial order is not above 10.
  m.Options.ZernikeOrder = std::clamp(highest, m.Options.ZernikeOrder, 10);
  m.CalSource = csImage;
  m.RefImageFile = full(files.Reference);
  for (const std::string& name : files.Images) {
    TSHImageItem item;
    item.FileName = full(name);
    m.Images.push_back(item);
  }
  // Darks, flats and biases are written together, so a dark list that is not empty stands for all
  // three.
  if (!files.Darks.empty()) {
    m.Dark.Enabled = true;
    m.Dark.ForReference = true;  // the reference comes from the same camera
    for (const std::string& name : files.Darks) m.Dark.Files[ockDark].push_back(full(name));
    for (const std::string& name : files.Flats) m.Dark.Files[ockFlat].push_back(full(name));
    for (const std::string& name : files.Biases) m.Dark.Files[ockBias].push_back(full(name));
  }
  return m;
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  // Checked after close, because buffered text may fail to reach the disk only then; a failed open
  // is caught here as well.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// The light is built first, stray light plus either blobs or spots, and then exposed. With blobs
// the spot list stays empty. The wavefront comes from zernike_nm and not from params.ZernikeNm, so
// that the reference can pass an empty list and an image its jittered one.
TSimShot SimulateShot(const TSimParams& params, const TSimPattern& pattern,
                      const std::vector<double>& zernike_nm, uint64_t stream) {
  const auto& g = params.Geometry;
  TSimShot shot;
  shot.ZernikeNm = zernike_nm;
  TDoubleImage light(g.Width, g.Height);
  AddSimBackground(light, params.Camera);
  if (params.Blobs > 0) {
    TSimRandom random(params.Seed, kSimBlobStream + stream);
    AddSimBlobs(light, params, params.Blobs, random);
  } else {
    shot.Spots = SimulateSpots(g, MakeSimWavefront(zernike_nm));
    AddSimSpots(light, shot.Spots, g, params.Spot, SimFullSpotFlux(g, params.Spot));
  }
  shot.Frame = ExposeSimFrame(params, pattern, light, params.Camera.ExposureS, stream);
  return shot;
}

// The number counts from 1 and selects the stream, so the tilts of an image do not depend on how
// many images the set has.
std::vector<double> SimImageZernike(const TSimParams& params, int number) {
  std::vector<double> z = params.ZernikeNm;
  if (params.TiltJitterNm <= 0) return z;
  // Entries 1 and 2 must exist before the jitter is added: an empty list becomes 0, tilt, tilt.
  if (z.size() < 3) z.resize(3, 0.0);
  TSimRandom random(params.Seed, kSimTiltStream + static_cast<uint64_t>(number));
  z[1] += params.TiltJitterNm * random.Normal();
  z[2] += params.TiltJitterNm * random.Normal();
  return z;
}

TSimSetFiles WriteSimulatedSet(const TSimParams& p, const std::string& folder) {
  // Checked before the folder is created, so bad parameters leave nothing on disk.
  const std::string invalid = ValidateSimParams(p);
  if (!invalid.empty()) throw std::runtime_error(invalid);
  namespace fs = std::filesystem;
  const fs::path dir(folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) throw std::runtime_error("cannot create the folder " + folder);

  const auto& g = p.Geometry;
  const TSimPattern pattern = MakeSimPattern(p);
  const double full_flux = SimFullSpotFlux(g, p.Spot);
  const int bits = p.Camera.Bits;
  const double exposure = p.Camera.ExposureS;
  auto write = [&](const std::string& name, const TDoubleImage& frame, double exposure_s) {
    WriteSimImage((dir / name).string(), frame, p.Format, bits, exposure_s);
  };

  TSimSetFiles files;
  files.Reference = "reference" + SimFormatExtension(p.Format);
  // The reference is simulated with no Zernike terms, no edge and no blobs, so it has a spot list
  // even when the images show blobs. The central obstruction and the camera stay as in the images.
  TSimParams reference_beam = p;
  reference_beam.Geometry.EdgeCut = 0;
  reference_beam.Blobs = 0;
  TSimShot reference = SimulateShot(reference_beam, pattern, {}, kSimReferenceStream);
  write(files.Reference, reference.Frame, exposure);
  // A frame holds 8 bytes a pixel, 512 MB at the limit of 6.4e7 pixels. Dropping it once written
  // keeps the memory for frames from growing with the number of images.
  reference.Frame = TDoubleImage();

  std::vector<TSimShot> shots;
  for (int k = 1; k <= p.Images; ++k) {
    shots.push_back(SimulateShot(p, pattern, SimImageZernike(p, k), kSimImageStream + k));
    files.Images.push_back(Numbered("image", k, p.Format));
    write(files.Images.back(), shots.back().Frame, exposure);
    shots.back().Frame = TDoubleImage();  // only the truth is kept
  }

  if (p.Calibration) {
    const double dark_exposure = p.DarkExposureS < 0 ? exposure : p.DarkExposureS;
    // Flats see an even illumination at half of full scale, shaded by the vignetting.
    TDoubleImage flat_light(g.Width, g.Height, SimFullScale(p.Camera) / 2);
    // Each kind adds the frame number to its own stream constant. Flats are exposed as long as the
    // images; a bias has exposure 0 and thus neither dark current nor hot pixels, only the bias
    // level, stripes and read noise.
    for (int k = 1; k <= p.CalFrames; ++k) {
      files.Darks.push_back(Numbered("dark", k, p.Format));
      write(files.Darks.back(), ExposeSimFrame(p, pattern, {}, dark_exposure, kSimDarkStream + k),
            dark_exposure);
      files.Flats.push_back(Numbered("flat", k, p.Format));
      write(files.Flats.back(),
            ExposeSimFrame(p, pattern, flat_light, exposure, kSimFlatStream + k), exposure);
      files.Biases.push_back(Numbered("bias", k, p.Format));
      write(files.Biases.back(), ExposeSimFrame(p, pattern, {}, 0, kSimBiasStream + k), 0);
    }
  }

  files.SetFile = "measurement.shset";
  WriteSetFile(SetMeasurement(p, dir, files), (dir / files.SetFile).string());
  files.Truth = "truth.json";
  // The title comes from the command line and need not be UTF-8; its bad bytes become U+FFFD.
  WriteText(dir / files.Truth,
            TruthJson(p, files, shots, reference, pattern, full_flux)
                    .dump(1, ' ', false, ordered_json::error_handler_t::replace) +
                "\n");
  return files;
}

}  // namespace orvo

/*
 * Translates command-line words into the parameters of a simulation and holds the matching help
 * text. A table maps each option that takes a value to a small handler that writes straight into
 * the command, or into a local when the value needs converting. Settings that depend on several
 * options, such as the default pupil or the levels for 8 bits, are worked out after the last
 * argument, so the order of options does not matter. The finished parameters then pass through
 * ValidateSimParams. Errors travel as text, with an empty string for success.
 */
#include "sim/sim_options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "common/numbers.h"
#include "sim/sim_zernike.h"

namespace orvo {
namespace {

// Strict number: the whole text, "." as the decimal separator, finite.
bool ReadNumber(std::string_view text, double& value) {
  if (text.empty()) return false;
  // from_chars does not accept a leading plus sign, so it is taken off first.
  if (text.front() == '+') text.remove_prefix(1);
  // from_chars ignores the locale, so a decimal comma is not accepted on any system. It stops at
  // the first character that does not fit, hence the comparison of end with the end of the text:
  // "1.5x" fails, though value already holds 1.5. The finite test turns away "inf" and "nan",
  // which from_chars does read.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Accepts digits with an optional minus, the latter just for signed types. A plus sign, a fraction
// or a number too large for Int makes it return false.
template <typename Int>
bool ReadInteger(std::string_view text, Int& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Returns at least one part, and keeps empty ones: "4,,5" gives "4", "" and "5". A stray or
// trailing separator thus reaches the number readers as an empty text, which they refuse. The
// parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    // With no separator left, npos as the length takes the rest of the text.
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Does not check how many numbers there are; each caller compares the size with what its option
// needs. After a failure, values holds the numbers read before the bad one.
bool ReadNumbers(std::string_view text, char separator, std::vector<double>& values) {
  values.clear();
  for (std::string_view part : Split(text, separator)) {
    double v = 0;
    if (!ReadNumber(part, v)) return false;
    values.push_back(v);
  }
  return true;
}

// Fills coefs so that the position is the mode index: "4=50,11=-20" gives 12 entries, 50 at index
// 4, -20 at index 11 and zeros between. Returns a complete error sentence, or an empty string on
// success. An empty text is an error too, because its single item has no "=".
std::string ReadZernike(std::string_view text, std::vector<double>& coefs) {
  coefs.clear();
  std::set<int> seen;
  for (std::string_view item : Split(text, ',')) {
    const auto pair = Split(item, '=');
    int j = -1;
    double nm = 0;
    if (pair.size() != 2 || !ReadInteger(pair[0], j) || !ReadNumber(pair[1], nm))
      return "--zernike expects J=NM pairs separated by commas, such as 4=50,11=-20.";
    // Must come before the resize below: it keeps a negative index out of the vector and bounds
    // how far the vector can grow.
    if (j < 0 || j >= kSimModeLimit)
      return "--zernike: the index " + std::string(pair[0]) + " is outside 0 .. " +
             std::to_string(kSimModeLimit - 1) + ".";
    if (!seen.insert(j).second)
      return "--zernike: the index " + std::to_string(j) + " is given twice.";
    // Grows and never shrinks, so the pairs may come in any order.
    if (static_cast<int>(coefs.size()) <= j) coefs.resize(j + 1, 0.0);
    coefs[j] = nm;
  }
  return "";
}

}  // namespace

// Returns an empty string on success or when help was asked for, otherwise one sentence for the
// user. The command keeps its initial values for options that are not given. It is changed while
// the arguments are read, so after an error it may be half filled and should not be used.
std::string ParseSimOptions(const std::vector<std::string>& args, TSimCommand& command) {
  TSimParams& p = command.Params;
  TSimGeometry& g = p.Geometry;
  TSimCamera& c = p.Camera;
  std::set<std::string> given;
  bool pupil_given = false;

  // These three helpers build handlers for plain targets. A handler returns "" when it accepted
  // the value, otherwise the phrase that completes "The option X expects ...". It keeps a
  // reference to its target, which must live as long as the table.
  auto number = [](double& target) {
    return [&target](std::string_view v) { return ReadNumber(v, target) ? "" : "a number"; };
  };
  auto integer = [](int& target) {
    return [&target](std::string_view v) { return ReadInteger(v, target) ? "" : "an integer"; };
  };
  auto pair = [](double& a, double& b) {
    return [&a, &b](std::string_view v) {
      std::vector<double> n;
      // Reads into a temporary list first, so a and b change together or not at all.
      if (!ReadNumbers(v, ',', n) || n.size() != 2) return "two numbers A,B";
      a = n[0];
      b = n[1];
      return "";
    };
  };
  using Handler = std::function<const char*(std::string_view)>;
  // Percentages as typed; they become fractions once the loop is done.
  double obstruction_pct = 0;
  double edge_cut_pct = 0;
  // ReadInteger cannot write to an enum, so the mode is read as an int and converted after its
  // range check.
  int test_mode = p.System.TestMode;
  // ReadZernike returns whole sentences, which do not fit the "expects" pattern, so its message
  // takes this way around the handler's result.
  std::string zernike_error;
  // The handlers capture the command and the locals above by reference, so the table is usable
  // only during this call. A new option with a value needs an entry here and a line in
  // SimHelpText.
  const std::map<std::string, Handler> handlers = {
      {"--out",
       [&](std::string_view v) {
         command.Folder = v;
         return v.empty() ? "a folder" : "";
       }},
      {"--title",
       [&](std::string_view v) {
         p.Title = v;
         return "";
       }},
      {"--zernike",
       [&](std::string_view v) {
         zernike_error = ReadZernike(v, p.ZernikeNm);
         return "";
       }},
      {"--size",
       [&](std::string_view v) {
         // Only a lower-case x separates the sides: "1280X960" stays one part and is refused.
         const auto parts = Split(v, 'x');
         return parts.size() == 2 && ReadInteger(parts[0], g.Width) &&
                        ReadInteger(parts[1], g.Height)
                    ? ""
                    : "WIDTHxHEIGHT";
       }},
      {"--pitch-um", number(g.Sensor.PitchUm)},
      {"--lenslet-focal-mm", number(g.Sensor.LensletFocalMm)},
      {"--pixel-um", number(g.Sensor.PixelUm)},
      {"--wavelength-nm", number(g.Sensor.WavelengthNm)},
      {"--pupil",
       [&](std::string_view v) {
         std::vector<double> n;
         if (!ReadNumbers(v, ',', n) || n.size() != 3) return "three numbers X,Y,R";
         g.PupilX = n[0];
         g.PupilY = n[1];
         g.PupilR = n[2];
         pupil_given = true;
         return "";
       }},
      {"--obstruction", number(obstruction_pct)},
      {"--rotation", number(g.RotationDeg)},
      {"--offset", pair(g.OffsetX, g.OffsetY)},
      {"--edge-cut",
       [&](std::string_view v) {
         std::vector<double> n;
         if (!ReadNumbers(v, ',', n) || n.empty() || n.size() > 2) return "PCT or PCT,DEG";
         edge_cut_pct = n[0];
         // Without a second number the angle is set to 0, the right side.
         g.EdgeCutDeg = n.size() > 1 ? n[1] : 0;
         return "";
       }},
      {"--blobs", integer(p.Blobs)},
      {"--spot",
       [&](std::string_view v) {
         if (v == "gauss")
           p.Spot.Model = TSimSpotModel::Gauss;
         else if (v == "sinc2")
           p.Spot.Model = TSimSpotModel::Sinc2;
         else
           return "gauss or sinc2";
         return "";
       }},
      {"--sigma", number(p.Spot.SigmaPx)},
      {"--peak", number(p.Spot.PeakAdu)},
      {"--bias", number(c.BiasAdu)},
      {"--background", number(c.BackgroundAdu)},
      {"--gradient", pair(c.GradientXAdu, c.GradientYAdu)},
      {"--stripes", number(c.StripeSigmaAdu)},
      {"--read-noise", number(c.ReadNoiseAdu)},
      {"--gain", number(c.GainEPerAdu)},
      {"--dark-current", number(c.DarkCurrentAduPerS)},
      {"--hot-pixels", integer(c.HotPixels)},
      {"--hot-current", number(c.HotCurrentAduPerS)},
      {"--vignetting", number(c.Vignetting)},
      {"--bits", integer(c.Bits)},
      {"--format",
       [&](std::string_view v) {
         if (v == "png")
           p.Format = TSimFormat::Png;
         else if (v == "tif" || v == "tiff")
           p.Format = TSimFormat::Tiff;
         else if (v == "fits")
           p.Format = TSimFormat::Fits;
         else
           return "png, tif or fits";
         return "";
       }},
      {"--images", integer(p.Images)},
      {"--tilt-jitter", number(p.TiltJitterNm)},
      {"--seed",
       [&](std::string_view v) { return ReadInteger(v, p.Seed) ? "" : "an integer 0 .. 2^64-1"; }},
      {"--exposure", number(c.ExposureS)},
      {"--dark-exposure", number(p.DarkExposureS)},
      {"--cal-frames", integer(p.CalFrames)},
      {"--diameter-mm", number(p.System.DiameterMm)},
      {"--focal-mm", number(p.System.FocalMm)},
      {"--conic", number(p.System.ConicTarget)},
      {"--test-mode", integer(test_mode)},
  };

  for (size_t k = 0; k < args.size(); ++k) {
    std::string name = args[k];
    // Ends the parsing at once, so later arguments are not looked at, but a mistake before it is
    // still reported. When it directly follows an option that lacks its value, as in "--title
    // --help", it is taken as that value.
    if (name == "--help" || name == "-h") {
      command.Help = true;
      return "";
    }
    // The one switch without a value besides help. It may be repeated, and "--calibration=1" is
    // not matched here but ends as an unknown option.
    if (name == "--calibration") {
      p.Calibration = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    // Cuts at the first "=", so "--zernike=4=50" gives the name "--zernike" and the value "4=50".
    // The value has to be copied out before the name is shortened.
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    // Looked up before a value is fetched, so a stray word is called unknown rather than blamed
    // for a missing value.
    const auto it = handlers.find(name);
    if (it == handlers.end()) return "Unknown option: " + name + " (see --help).";
    if (!has_value) {
      if (k + 1 >= args.size()) return "The option " + name + " needs a value.";
      // Takes the next argument whatever it starts with, which lets negative numbers such as
      // "--conic -1" through.
      value = args[++k];
    }
    // The name has lost its "=VALUE" by now, so both spellings count as the same option. The set
    // is used again below to tell given levels from defaults.
    if (!given.insert(name).second) return "The option " + name + " is given twice.";
    const std::string expected = it->second(value);
    if (!expected.empty())
      return "The option " + name + " expects " + expected + ", not \"" + value + "\".";
    // The --zernike handler reports success even when its text is bad, so the stored message must
    // be looked at here.
    if (!zernike_error.empty()) return zernike_error;
  }

  // The conversion to the enum relies on the modes being numbered 0 to 2 in this order, and the
  // range check must precede it.
  if (given.count("--test-mode")) {
    if (test_mode < tmSinglePass || test_mode > tmCentreOfCurvature)
      return "The test mode must be 0, 1 or 2.";
    p.System.TestMode = static_cast<TSHTestMode>(test_mode);
  }
  if (!(obstruction_pct >= 0 && obstruction_pct <= 80))
    return "The obstruction must lie in 0 .. 80 % of the diameter.";
  // The geometry takes the fraction and the tested system the percentage: 25 becomes 0.25 in one
  // and stays 25 in the other.
  g.Obstruction = obstruction_pct / 100;
  g.EdgeCut = edge_cut_pct / 100;
  p.System.ObstructionPct = obstruction_pct;
  // Has to wait until all arguments are read, since --size may follow anywhere. Pixel centres lie
  // at whole numbers, so the middle of 1280 columns (0 to 1279) is 639.5, not 640; with 960 rows
  // the radius is 0.45 x 960 = 432 px.
  if (!pupil_given) {
    g.PupilX = (g.Width - 1) / 2.0;
    g.PupilY = (g.Height - 1) / 2.0;
    g.PupilR = 0.45 * std::min(g.Width, g.Height);
  }
  if (c.Bits == 8) {
    // The default levels are meant for 16 bits; keep their share of full scale.
    const double scale = 255.0 / 65535.0;
    // The factor is 1/257, so a default peak of 30000 becomes about 116.7. Levels the user gave
    // are taken as 8-bit values and left alone. A new level with a default other than zero belongs
    // in this table as well.
    const std::pair<const char*, double*> levels[] = {{"--peak", &p.Spot.PeakAdu},
                                                      {"--bias", &c.BiasAdu},
                                                      {"--background", &c.BackgroundAdu},
                                                      {"--read-noise", &c.ReadNoiseAdu},
                                                      {"--dark-current", &c.DarkCurrentAduPerS},
                                                      {"--hot-current", &c.HotCurrentAduPerS}};
    for (const auto& [option, target] : levels)
      if (!given.count(option)) *target *= scale;
    // Divided, not multiplied, so that the same share of full scale still stands for the same
    // number of electrons: a gain of 1 becomes 257, and 116.7 x 257 gives 30000 again. This keeps
    // the relative photon noise unchanged.
    if (!given.count("--gain")) c.GainEPerAdu /= scale;
  }
  // Comes last because it needs the derived pupil and the scaled levels; its message, if there is
  // one, becomes the result.
  return ValidateSimParams(p);
}

// Plain fixed text: the defaults and ranges quoted in it are not taken from the parameters, so a
// change to either must be repeated here.
std::string SimHelpText() {
  return R"(orvowave-sim - writes a simulated Shack-Hartmann measurement into a folder

Usage: orvowave-sim [options]      (options as --name VALUE or --name=VALUE)

Output
  --out DIR               folder to write (created; default orvowave-sim-set)
  --title TEXT            title of the set
  --format png|tif|fits   image format (default png)
  --bits 8|16|32          sample depth: 8 or 16 for png/tif, 16 or 32 (float) for fits (default 16)
  --images N              number of measurement images, 1 .. 200 (default 1)
  --calibration           also write dark, flat and bias frames
  --cal-frames N          frames of each kind, 1 .. 50 (default 3)
Wavefront
  --zernike J=NM,...      ANSI Zernike coefficients in nm RMS, e.g. 4=50,11=-20 (default none)
                          j = (n(n+2)+m)/2, unit RMS over the disc, cos for m > 0, sin for m < 0,
                          angle from pupil +x towards the lower edge of the image, pupil y up
  --tilt-jitter NM        sigma of a random tilt (j = 1 and 2) added to each image (default 0)
  --blobs N               the measurement images show N random blobs in the pupil instead of the
                          spot grid, as a frame without a spot pattern (default 0)
  --seed N                seed of every random draw; the same seed gives the same files (default 1)
Sensor
  --size WxH              image size in px (default 1280x960)
  --pitch-um P            lenslet pitch (default 150)
  --lenslet-focal-mm F    lenslet focal length (default 5.2)
  --pixel-um S            pixel size (default 5)
  --wavelength-nm L       wavelength (default 632.8)
  --pupil X,Y,R           pupil centre column, row and radius in px
                          (default the image centre and 0.45 x the shorter side)
  --obstruction PCT       central obstruction in % of the diameter (default 0)
  --rotation DEG          grid rotation from the image columns towards the rows (default 0)
  --offset DX,DY          lenslet (0,0) centre from the pupil centre in px (default 0,0)
  --edge-cut PCT[,DEG]    a straight edge blocks PCT % of the pupil diameter in the measurement
                          images, on the side at DEG degrees from the pupil centre (from the
                          image columns towards the rows; default 0, the right side)
Spots and camera (levels in ADU of the output scale; defaults for 16 bits, scaled for 8)
  --spot gauss|sinc2      pixel-integrated Gaussian or square-lenslet diffraction spot (gauss)
  --sigma PX              Gaussian sigma (default 1.8)
  --peak ADU              peak pixel of a fully lit spot (default 30000)
  --bias ADU              camera offset (default 300)
  --background ADU        stray light level (default 200)
  --gradient GX,GY        stray light change across the width and down the height (default 0,0)
  --stripes ADU           sigma of fixed column offsets (default 0)
  --read-noise ADU        Gaussian read noise sigma (default 5)
  --gain E                electrons per ADU of the Poisson photon noise, 0 = none (default 1)
  --dark-current ADU      thermal level per second (default 5)
  --hot-pixels N          number of hot pixels (default 20)
  --hot-current ADU       largest dark current of a hot pixel per second (default 20000)
  --vignetting V          light lost at the image corners, 0 .. 0.99 (default 0.1)
  --exposure S            exposure of the images and flats in s (default 1)
  --dark-exposure S       exposure of the darks in s (default that of the images)
Tested system (written to the set file)
  --diameter-mm D         aperture (default 200)
  --focal-mm F            focal length, or radius of curvature in test mode 2 (default 1600)
  --conic K               target conic constant (default -1)
  --test-mode M           0 single pass, 1 double pass, 2 centre of curvature (default 0)
  --help                  this text

Sign convention (that of the analysis, no flip, no sign inversion): a spot displacement of
+1 px along the image columns is a wavefront slope of +pixel/f_lenslet along pupil x, and +1 px
down the image rows is a slope of -pixel/f_lenslet along pupil y. Each spot moves by
f_lenslet x the mean slope over the lit part of its cell.

Files: reference.EXT, image_01.EXT .., dark_01/flat_01/bias_01.EXT .. (with --calibration),
truth.json (coefficients, pupil, sensor, every spot's true position, true PV/RMS), and the set
file measurement.shset. Exit code 0 on success, 2 for bad options, 1 when writing fails.
)";
}

}  // namespace orvo

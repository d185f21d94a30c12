// orvowave-inspect: what the program sees in a file, as text or JSON.
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "inspect_commands.h"

namespace {

// The closing lines state the exit codes: the value 2 comes from UsageError below, while 0 and 1
// are what the Inspect calls in main return.
const char* kUsage =
    "usage: orvowave-inspect image FILE... [--json]\n"
    "       orvowave-inspect spots REFERENCE [IMAGE...] --pitch-um P --pixel-um S\n"
    "                              [--threshold-pct T] [--min-flux-pct F] [--channel C] [--json]\n"
    "       orvowave-inspect calibration FILE... [--json]\n"
    "       orvowave-inspect set FILE... [--evaluate] [--json]\n"
    "  image        what the image loader returns: its description or error, size, colour,\n"
    "               full scale, exposure time and per plane minimum, maximum and mean\n"
    "  spots        the spots and lenslet grid found in an image taken as a reference\n"
    "               (with --json every spot: i, j, x, y, flux, peak, saturated, and the grid);\n"
    "               every IMAGE measured against it: its valid lenslets, how many were lost\n"
    "               for each reason and why each one was lost (with --json every lenslet's\n"
    "               spot with its loss and reason); C is the colour plane: 0 auto,\n"
    "               1 luminance, 2 red, 3 green, 4 blue\n"
    "  calibration  what the calibration file reader returns: sensor, spots and grid\n"
    "  set          what the measurement set reader returns: parameters, reference,\n"
    "               calibration frames and images; with --evaluate also the reference as\n"
    "               built and every image's valid spots or the reason it cannot be evaluated\n"
    "  --json       one JSON object per file instead of text\n"
    "exit code: 0 when every file was read (and every IMAGE evaluated), 1 when one was not,\n"
    "           2 for a usage error\n";

// Gives back the exit code, so main can print the reason and leave in one return statement.
// Everything goes to stderr, which keeps stdout free for results that another program may read as
// JSON.
int UsageError(const std::string& why) {
  std::cerr << "orvowave-inspect: " << why << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command");
  // Help is recognised only in place of the command. Further along, "--help" ends as an unknown
  // option and "-h" counts as a file name.
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return 0;
  }
  const std::string command = args[0];
  bool json = false;
  bool evaluate = false;
  std::vector<std::string> files;
  orvo::TSHSensor sensor = orvo::DefaultSensor();
  orvo::TSHOptions options = orvo::DefaultOptions();
  bool has_pitch = false, has_pixel = false;
  // Options and file names may be mixed in any order after the command; the files keep the order
  // in which they were typed.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool value_option = arg == "--pitch-um" || arg == "--pixel-um" ||
                              arg == "--threshold-pct" || arg == "--min-flux-pct" ||
                              arg == "--channel";
    if (arg == "--json") {
      json = true;
    } else if (arg == "--evaluate") {
      evaluate = true;
    } else if (value_option) {
      if (i + 1 >= args.size()) return UsageError(arg + " needs a value");
      // NaN serves as the mark for text that is not a number, since no usable option value equals
      // it. The increment consumes the value, so the loop does not take it for a file name
      // afterwards; args[i] in the message below is therefore the value, while arg still refers to
      // the option.
      const double value = orvo::ParseNumberOr(args[++i], std::nan(""));
      if (std::isnan(value)) return UsageError(arg + " needs a number, not " + args[i]);
      // The comma operator puts both assignments under the if; splitting them without braces would
      // set the flag for every value option.
      if (arg == "--pitch-um") sensor.PitchUm = value, has_pitch = true;
      if (arg == "--pixel-um") sensor.PixelUm = value, has_pixel = true;
      if (arg == "--threshold-pct") options.ThresholdPct = value;
      if (arg == "--min-flux-pct") options.MinFluxPct = value;
      if (arg == "--channel") options.Channel = static_cast<int>(value);
    } else if (arg.rfind("--", 0) == 0) {
      return UsageError("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  // Checked ahead of the command name, so an unknown command without files is reported as "no
  // file".
  if (files.empty()) return UsageError("no file");
  if (command == "image") return orvo::InspectImages(files, json);
  if (command == "set") return orvo::InspectSets(files, json, evaluate);
  if (command == "calibration") return orvo::InspectCalibrationFiles(files, json);
  if (command == "spots") {
    // The sensor starts from defaults, so its fields cannot show whether the user gave them; the
    // two flags can.
    if (!has_pitch || !has_pixel) return UsageError("spots needs --pitch-um and --pixel-um");
    return orvo::InspectSpots(files, sensor, options, json);
  }
  return UsageError("unknown command " + command);
}

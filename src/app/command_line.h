#pragma once

#include <string>
#include <vector>

#include "host/contract.h"

namespace orvo {

// What start-up keeps from the arguments (the program path is not among them).
struct TCommandLine {
  std::string TestSetSpec;         // text after "--test-set="; empty when absent
  std::vector<std::string> Files;  // every argument that is neither an option nor empty
  // "--help" and "--version", exact arguments: answered before any window is made.
  bool Help = false;
  bool Version = false;
  TOrvoContract Contract;  // the host job's options, from the same walk over the arguments
};

TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// What "orvowave --help" prints: the three modes, the job options, the exit codes and
// `user_guide`, the file the menu "User guide" opens.
std::string UsageText(const std::string& user_guide);

enum class TCommandLineFileKind { SetFile, CalibrationFile, Image };
TCommandLineFileKind ClassifyCommandLineFile(const std::string& file);

// One step of opening the command-line (or dropped) files, in the order they are taken.
enum class TOpenStepKind { LoadCalibration, OpenSet, AddImages };
struct TOpenStep {
  TOpenStepKind Kind;
  std::vector<std::string> Files;  // one file, or every image for AddImages
};

// Calibration files load at once in their order; the first set file ends the walk and drops
// the images met before it; otherwise all images are added together at the end.
std::vector<TOpenStep> PlanOpenFiles(const std::vector<std::string>& files);

enum class TStartMode { TestSet, Job, OpenFiles, Interactive };
TStartMode ChooseStartMode(const TCommandLine& command_line);

}  // namespace orvo

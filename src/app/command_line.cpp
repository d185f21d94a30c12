/*
 * Turns the program's arguments into a start mode and a list of files to open. ParseCommandLine
 * collects options and file names in one pass, then hands the same arguments to ParseContract for
 * the host job; ChooseStartMode reduces that record to a single mode. PlanOpenFiles sorts file
 * names by extension through ClassifyCommandLineFile and returns steps that the caller has to
 * carry out in their order. File names are judged by their text alone, without a look at the disk.
 */
#include "app/command_line.h"

#include <filesystem>

#include "common/text.h"

namespace orvo {

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  static const std::string kTestSet = "--test-set=";
  TCommandLine result;
  for (const std::string& arg : args) {
    // The text after the equals sign is kept as it stands, semicolons included, and a repeated
    // option overwrites the earlier one. A bare --test-set= leaves the spec empty, which
    // ChooseStartMode treats like an absent option.
    if (arg.compare(0, kTestSet.size(), kTestSet) == 0) {
      result.TestSetSpec = arg.substr(kTestSet.size());
    } else if (arg == "--help") {
      result.Help = true;
    } else if (arg == "--version") {
      result.Version = true;
    } else if (!arg.empty() && arg[0] != '-') {
      // Options this loop does not know, such as those of the host job, pass without an error, and
      // so does a lone dash.
      result.Files.push_back(arg);
    }
  }
  result.Contract = ParseContract(args);
  return result;
}

// The batch exit codes in this text repeat the kJob constants of batch_job.h by hand, so a change
// to one has to be made in both places.
std::string UsageText(const std::string& user_guide) {
  return "Usage:\n"
         "  orvowave [SET.shset | CALIBRATION.json IMAGE...]\n"
         "      the window, with the set, or the calibration file (.json, .txt, .cal) and the\n"
         "      images\n"
         "  orvowave --job=SET.shset --out=FOLDER --batch [--parent-pid=N]\n"
         "      a host job without a window: status.ini, result.ini, result.json,\n"
         "      protocol.txt with its pictures, protocol.pdf and wavefront.wft in FOLDER\n"
         "  orvowave --job=SET.shset --out=FOLDER [--setup] [--parent-pid=N]\n"
         "      a host job in the window\n"
         "  orvowave --test-set=\"SET;OUT;PRINTER\"\n"
         "      the scripted test-set run: analyses SET and leaves its pictures and protocol\n"
         "      in OUT; PRINTER \"pdf\" prints into OUT/protocol-print.pdf\n"
         "  orvowave --help | --version\n"
         "\n"
         "Job options:\n"
         "  --job=FILE        the job's measurement set\n"
         "  --out=FOLDER      the folder of the job's progress, result and protocol files\n"
         "  --batch           run the job headless and exit\n"
         "  --setup           save the set back into the job when the window closes\n"
         "  --parent-pid=N    the host's process; the job window closes when it ends\n"
         "  A file named \"stop\" in FOLDER stops a batch job.\n"
         "\n"
         "Exit codes of a batch job: 0 done, 1 analysis failed, 2 set not opened,\n"
         "3 outputs not written, 4 stopped. Of a test-set run: 0 done, 1 analysis failed,\n"
         "2 set not opened, 3 outputs or print failed.\n"
         "Other arguments that begin with \"-\" are ignored.\n"
         "\n"
         "User guide: " +
         user_guide + "\n";
}

TCommandLineFileKind ClassifyCommandLineFile(const std::string& file) {
  const std::string ext = AsciiLower(std::filesystem::path(file).extension().string());
  if (ext == ".shset") return TCommandLineFileKind::SetFile;
  if (ext == ".json" || ext == ".txt" || ext == ".cal")
    return TCommandLineFileKind::CalibrationFile;
  // Any other extension, or none at all, counts as an image, so an unsuitable file is not turned
  // away here.
  return TCommandLineFileKind::Image;
}

std::vector<TOpenStep> PlanOpenFiles(const std::vector<std::string>& files) {
  std::vector<TOpenStep> steps;
  std::vector<std::string> images;
  for (const std::string& file : files) {
    switch (ClassifyCommandLineFile(file)) {
      case TCommandLineFileKind::SetFile:
        // For a.json, 1.fit, s.shset, 2.fit the plan is to load a.json and open s.shset: 1.fit is
        // dropped and 2.fit is never reached. Without the set it would be to load a.json and then
        // add both images in one step.
        steps.push_back({TOpenStepKind::OpenSet, {file}});
        return steps;
      case TCommandLineFileKind::CalibrationFile:
        steps.push_back({TOpenStepKind::LoadCalibration, {file}});
        break;
      case TCommandLineFileKind::Image:
        images.push_back(file);
        break;
    }
  }
  if (!images.empty()) steps.push_back({TOpenStepKind::AddImages, images});
  return steps;
}

// The order of the tests is the precedence: a test-set run wins over a host job, and a job wins
// over loose files. Help and Version are not looked at, so the caller has to answer them itself.
TStartMode ChooseStartMode(const TCommandLine& command_line) {
  if (!command_line.TestSetSpec.empty()) return TStartMode::TestSet;
  if (command_line.Contract.Active) return TStartMode::Job;
  if (!command_line.Files.empty()) return TStartMode::OpenFiles;
  return TStartMode::Interactive;
}

}  // namespace orvo

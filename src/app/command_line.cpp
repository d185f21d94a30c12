#include "app/command_line.h"

#include <filesystem>

#include "common/ini_document.h"

namespace orvo {

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  static const std::string kTestSet = "--test-set=";
  TCommandLine result;
  for (const std::string& arg : args) {
    if (arg.compare(0, kTestSet.size(), kTestSet) == 0) {
      result.TestSetSpec = arg.substr(kTestSet.size());
    } else if (!arg.empty() && arg[0] != '-') {
      result.Files.push_back(arg);
    }
  }
  return result;
}

TCommandLineFileKind ClassifyCommandLineFile(const std::string& file) {
  const std::string ext = AsciiLower(std::filesystem::path(file).extension().string());
  if (ext == ".shset") return TCommandLineFileKind::SetFile;
  if (ext == ".json" || ext == ".txt" || ext == ".cal") return TCommandLineFileKind::CalibrationFile;
  return TCommandLineFileKind::Image;
}

std::vector<TOpenStep> PlanOpenFiles(const std::vector<std::string>& files) {
  std::vector<TOpenStep> steps;
  std::vector<std::string> images;
  for (const std::string& file : files) {
    switch (ClassifyCommandLineFile(file)) {
      case TCommandLineFileKind::SetFile:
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

TStartMode ChooseStartMode(const TCommandLine& command_line, const TOrvoContract& contract) {
  if (!command_line.TestSetSpec.empty()) return TStartMode::TestSet;
  if (contract.Active) return TStartMode::Job;
  if (!command_line.Files.empty()) return TStartMode::OpenFiles;
  return TStartMode::Interactive;
}

}  // namespace orvo

/*
 * Finds, reads and writes the per-user settings file, and also locates the user guide and reports
 * the program's version. SettingsFile builds its path from ConfigFolder and ApplicationName,
 * creates the folder, and on a first start copies older settings from beside the executable.
 * LoadSettings and SaveSettings then work on the path they are given. A missing settings folder is
 * reported by an exception, while a failed copy of old settings is passed over.
 */
#include "app/settings.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/ini_document.h"
#include "common/numbers.h"
#include "common/platform_files.h"
#include "common/platform_paths.h"
#include "common/text.h"

#ifndef ORVO_VERSION
#define ORVO_VERSION ""
#endif

namespace orvo {

namespace fs = std::filesystem;

namespace {

// ApplicationName takes its spelling from this list, and falls back on the first entry when no
// name can be found.
constexpr const char* kSuiteNames[] = {"OrvoDesk", "OrvoAlpha", "OrvoBeta",   "OrvoGamma",
                                       "OrvoWave", "OrvoDelta", "OrvoEpsilon"};

// The running executable, empty when the system does not tell.
fs::path ExecutableFile() {
  // The link is provided by Linux's proc file system; the error code form keeps a failure from
  // throwing.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != fs::path::preferred_separator) {
    folder += fs::path::preferred_separator;
  }
  return folder;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Compares the spelling of the absolute paths, ignoring case; links are not followed and the files
// need not exist.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return EqualsIgnoreCase(fs::absolute(a, ec).lexically_normal().string(),
                          fs::absolute(b, ec).lexically_normal().string());
}

// A line break would end the value early and start a stray key.
std::string OneLineOrEmpty(const std::string& value) {
  return value.find_first_of("\r\n") == std::string::npos ? value : "";
}

void CopyLegacySettings(const fs::path& target) {
  const fs::path exe = ExecutableFile();
  if (exe.empty()) return;
  fs::path with_ini = exe;
  with_ini.replace_extension(".ini");
  // The file named after the executable takes precedence. The first candidate that exists and is
  // not the target ends the search, even if it cannot be read or copied.
  for (const fs::path& old : {with_ini, exe.parent_path() / "OrvoBench.ini"}) {
    std::error_code ec;
    if (!fs::exists(old, ec) || SameFile(old, target)) continue;
    try {
      // A settings file is small and regular; anything else (a FIFO, a huge file) is not one.
      std::string bytes;
      std::string error;
      if (!ReadInputFile(old, kMaxIniFileBytes, bytes, error)) return;
      fs::create_directories(target.parent_path());
      WriteFileAtomically(target, bytes);
    } catch (const std::exception&) {
      // Without the old settings the program simply starts from its defaults.
    }
    return;
  }
}

}  // namespace

std::string ApplicationName(const std::string& name) {
  std::string result = name;
  if (result.empty()) {
    result = ExecutableFile().stem().string();
    for (const char* suite : kSuiteNames) {
      // Restores the listed spelling, so an executable called "orvowave" uses the same settings
      // file as "OrvoWave". Names not in the list stay as they are.
      if (EqualsIgnoreCase(result, suite)) result = suite;
    }
  }
  return result.empty() ? kSuiteNames[0] : result;
}

std::string ConfigFolder() {
  std::error_code ec;
  const std::string override_dir = EnvironmentValue("ORVO_CONFIG_DIR");
  if (!override_dir.empty()) {
    const fs::path absolute = fs::absolute(override_dir, ec);
    // The override is used as the folder itself, with nothing appended. If it cannot be made
    // absolute, it is taken as given.
    return WithSeparator(ec ? override_dir : absolute.string());
  }
  // The XDG rules: a relative XDG_CONFIG_HOME is to be ignored.
  std::string base = EnvironmentValue("XDG_CONFIG_HOME");
  if (base.empty() || !fs::path(base).is_absolute()) {
    const std::string home = EnvironmentValue("HOME");
    if (home.empty()) {
      throw std::runtime_error(
          "No folder for the settings: neither ORVO_CONFIG_DIR nor HOME is set.");
    }
    base = (fs::path(home) / ".config").string();
  }
  // With HOME set to /home/u and no other variable, the result is /home/u/.config/OrvoDesk/.
  // ConfigFile relies on the closing separator when it appends the file name.
  return WithSeparator((fs::path(base) / "OrvoDesk").string());
}

std::string ConfigFile(const std::string& name) {
  const std::string folder = ConfigFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    throw std::runtime_error("Cannot create the settings folder " + folder + ": " + ec.message());
  }
  return folder + ApplicationName(name) + ".cfg";
}

std::string SettingsFile() {
  const std::string target = ConfigFile("");
  std::error_code ec;
  // Old settings are looked for only while the target does not exist, so they never replace newer
  // ones. The path is returned even if nothing was copied.
  if (!fs::exists(target, ec)) CopyLegacySettings(target);
  return target;
}

void LoadSettings(const std::string& file, TOrvoSettings& settings) {
  const IniDocument doc = LoadIniFile(file);
  settings.LastDir = IniReadString(doc, "Paths", "LastDir", "");
  TSHSensor& s = settings.Sensor;
  // The present value serves as the default, so the caller should fill the record with its
  // defaults before loading. LastDir differs: it falls back to empty.
  s.PitchUm = IniReadNumber(doc, "Sensor", "PitchUm", s.PitchUm);
  s.LensletFocalMm = IniReadNumber(doc, "Sensor", "LensletFocalMm", s.LensletFocalMm);
  s.PixelUm = IniReadNumber(doc, "Sensor", "PixelUm", s.PixelUm);
  s.WavelengthNm = IniReadNumber(doc, "Sensor", "WavelengthNm", s.WavelengthNm);
  settings.LiveFolder = IniReadString(doc, "Live", "Folder", settings.LiveFolder);
  const int frames = IniReadInteger(doc, "Live", "Frames", 0);
  // A count outside the limits is ignored, not clamped, and the present value stays.
  if (frames >= kMinLiveFrames && frames <= kMaxLiveFrames) settings.LiveFrames = frames;
}

void SaveSettings(const std::string& file, const TOrvoSettings& settings) {
  // Starts from the file's present contents, so that entries not written below are carried over.
  IniDocument doc = LoadIniFile(file);
  const TSHSensor& s = settings.Sensor;
  // A path containing a line break is stored as empty, not shortened.
  IniWrite(doc, "Paths", "LastDir", OneLineOrEmpty(settings.LastDir));
  IniWrite(doc, "Sensor", "PitchUm", FormatGeneral(s.PitchUm, 10));
  IniWrite(doc, "Sensor", "LensletFocalMm", FormatGeneral(s.LensletFocalMm, 10));
  IniWrite(doc, "Sensor", "PixelUm", FormatGeneral(s.PixelUm, 10));
  IniWrite(doc, "Sensor", "WavelengthNm", FormatGeneral(s.WavelengthNm, 10));
  IniWrite(doc, "Live", "Folder", OneLineOrEmpty(settings.LiveFolder));
  IniWrite(doc, "Live", "Frames", std::to_string(settings.LiveFrames));
  SaveIniFile(doc, file);
}

std::string UserGuideFile(const std::string& name) {
  const fs::path folder = ProgramFolder();
  const std::string file = ApplicationName(name) + "-UserGuide.pdf";
  const fs::path beside = folder / "Help" / file;
  const fs::path installed =
      (folder / ".." / "share" / "doc" / "orvowave" / file).lexically_normal();
  std::error_code ec;
  // The installed guide is chosen only when the one beside the program is missing. If neither
  // exists, the path beside the program is returned, so a result does not prove that the file is
  // there.
  if (!fs::is_regular_file(beside, ec) && fs::is_regular_file(installed, ec)) {
    return installed.string();
  }
  return beside.string();
}

std::string ProgramVersion() { return std::string(TrimWhitespace(ORVO_VERSION)); }

}  // namespace orvo

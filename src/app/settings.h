#pragma once

// Where the program keeps its settings and finds its user guide, how it names itself, and its
// version. The modules of the suite share the configuration folder of the host OrvoDesk, each
// with a settings file of its own.

#include <string>

#include "app/live_series.h"
#include "shcore/parameters.h"

namespace orvo {

// What the settings file holds; everything else starts from its default in every run.
struct TOrvoSettings {
  std::string LastDir;  // the last folder of a file dialog, as stored
  TSHSensor Sensor = DefaultSensor();
  std::string LiveFolder;  // the folder the tab Live watches, as entered; empty for none
  int LiveFrames = kDefaultLiveFrames;
};

// `name`, or when it is empty the running executable's base name spelled as the suite name it
// matches without regard to case ("orvowave" gives "OrvoWave"), else unchanged; "OrvoDesk"
// when that is empty too.
std::string ApplicationName(const std::string& name);

// ORVO_CONFIG_DIR made absolute when set and not empty, else the user's configuration folder
// ($XDG_CONFIG_HOME, or ~/.config) + "OrvoDesk"; with a trailing separator. Throws
// std::runtime_error when neither the variable nor a home folder is known.
std::string ConfigFolder();

// ConfigFolder() + ApplicationName(name) + ".cfg", after creating the folder and its parents.
// Throws std::runtime_error when the folder cannot be created.
std::string ConfigFile(const std::string& name);

// ConfigFile(""). When it does not exist yet, the settings of an older version are copied to
// it first: the executable's path with the extension ".ini", or "OrvoBench.ini" beside the
// executable. A failed copy is ignored. Throws like ConfigFile.
std::string SettingsFile();

// Reads [Paths] LastDir, the four [Sensor] numbers and [Live] Folder and Frames; a missing or
// unreadable number, and a frame count that is no whole number from kMinLiveFrames to
// kMaxLiveFrames, keeps the value in `settings`, as does a missing folder. A missing file changes
// nothing but LastDir. Throws std::runtime_error when the file exists but cannot be read.
void LoadSettings(const std::string& file, TOrvoSettings& settings);

// Writes the same keys (numbers in the general format with at most 10 significant digits, a
// folder holding a line break as empty), keeping every other section and key of the file.
// Throws std::runtime_error on failure.
void SaveSettings(const std::string& file, const TOrvoSettings& settings);

// The user guide ApplicationName(name) + "-UserGuide.pdf": in the folder "Help" beside the
// executable, or, for a program installed on Linux, whose own folder holds no documents, in
// "../share/doc/orvowave/" from it. The first of the two that exists, else the first, so that a
// message about a missing guide names the place a build puts it.
std::string UserGuideFile(const std::string& name);

// The version this program was built as (the project version), without surrounding blanks.
std::string ProgramVersion();

}  // namespace orvo

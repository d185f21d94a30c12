/*
 * Saves a measurement's setup to an INI text file and reads it back. WriteSetFile has SetDocument
 * build the whole document in memory, checks it, and only then replaces the file; ReadSetFile
 * starts from a new measurement and overwrites what the file gives. SectionWriter and
 * SectionReader are the two halves of one format, so a key added on one side needs its partner on
 * the other. File paths pass through the set's own folder in both directions. Writing reports
 * failure by exception, reading by its return value and an error text.
 */
#include "shcore/set_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "calibration/calibration_lists.h"
#include "calibration/relative_paths.h"
#include "common/ini_document.h"
#include "common/numbers.h"
#include "common/platform_files.h"
#include "common/text.h"

namespace orvo {

namespace {

constexpr const char* kTempSuffix = ".tmp";

// A file name cannot be changed like a title; a set that would store one with a line break is
// refused rather than written damaged.
void CheckOneLineValues(const IniDocument& doc) {
  // Runs over the finished document, so it covers paths and the calibration lists alike. The
  // offending value is put on one line for the message.
  for (const IniSection& section : doc.Sections) {
    for (const IniEntry& entry : section.Entries) {
      if (entry.Value.find_first_of("\r\n") != std::string::npos) {
        throw std::runtime_error("A set file cannot hold a file name with a line break: " +
                                 OneLine(entry.Value));
      }
    }
  }
}

// Reading and writing must both take the folder from here, since paths stored relative to one
// folder resolve wrongly against another.
std::string SetFolder(const std::string& path) {
  return std::filesystem::path(ExpandPath(path)).parent_path().string();
}

// Sections count from 1: the image at index 0 is stored under Image1.
std::string ImageSection(size_t index) { return "Image" + std::to_string(index + 1); }

// Writes the keys of one section in the order they are added.
class SectionWriter {
 public:
  // Keeps a reference to the document, which must outlive the writer; several writers fill the
  // same document in turn.
  SectionWriter(IniDocument& doc, std::string section, std::string folder)
      : doc_(doc), section_(std::move(section)), folder_(std::move(folder)) {}
  void Text(const char* key, const std::string& value) { IniWrite(doc_, section_, key, value); }
  void Number(const char* key, double value) { Text(key, FormatGeneral(value, 12)); }
  void Integer(const char* key, int value) { Text(key, std::to_string(value)); }
  void Flag(const char* key, bool value) { Text(key, value ? "1" : "0"); }
  // Stores the path relative to the set's folder, so that a set moved together with its images
  // still finds them.
  void Path(const char* key, const std::string& value) {
    Text(key, PathRelativeTo(value, folder_));
  }

 private:
  IniDocument& doc_;
  std::string section_;
  std::string folder_;
};

// Reads the keys of one section with a fallback for what is missing, so that an incomplete file
// still gives a usable measurement. It refers to the document without owning it.
class SectionReader {
 public:
  SectionReader(const IniDocument& doc, std::string section, std::string folder)
      : doc_(doc), section_(std::move(section)), folder_(std::move(folder)) {}
  // Tells a missing key from one that is present, which the reading methods with their defaults
  // cannot do.
  bool Has(const char* key) const { return IniValue(doc_, section_, key).has_value(); }
  std::string Text(const char* key) const { return IniReadString(doc_, section_, key, ""); }
  double Number(const char* key, double def) const {
    return IniReadNumber(doc_, section_, key, def);
  }
  // Limits the value instead of rejecting it: a Channel of 9 with the range 0 to 4 is read as 4.
  // The default passes through the same limits.
  int Integer(const char* key, int def, int low, int high) const {
    return std::clamp(IniReadInteger(doc_, section_, key, def), low, high);
  }
  // A missing or empty value gives the default, but a word that is not in the list means false,
  // even where the default is true.
  bool Flag(const char* key, bool def) const {
    const std::string word = AsciiLower(TrimControls(Text(key)));
    if (word.empty()) return def;
    return word == "1" || word == "true" || word == "yes" || word == "on" || word == "-1";
  }
  // The counterpart of SectionWriter::Path; blanks at the ends are trimmed before the path is
  // resolved.
  std::string Path(const char* key) const {
    return PathFromFolder(std::string(TrimControls(Text(key))), folder_);
  }

 private:
  const IniDocument& doc_;
  std::string section_;
  std::string folder_;
};

// The lowest Zernike order whose mode count reaches a number of terms, at most 10.
int OrderForTerms(int terms) {
  // Order n has (n + 1)(n + 2) / 2 modes. For 28 terms the loop passes order 5 with 21 modes and
  // stops at 6 with exactly 28; 29 terms need order 7. Three terms or fewer, negative numbers
  // included, give order 1, and more than 66 stay at 10.
  int order = 1;
  while (order < 10 && (order + 1) * (order + 2) / 2 < terms) ++order;
  return order;
}

// Builds the complete document without touching the disk. The section and key names must match
// those in ReadSetFile, which silently takes a default for a key it does not find.
IniDocument SetDocument(const TSHMeasurement& m, const std::string& folder) {
  IniDocument doc;
  SectionWriter set(doc, "SHSet", folder);
  set.Text("Version", "1");
  // Free texts are kept on one line, so that a line break can neither cut them short nor add
  // keys to the file.
  set.Text("Title", OneLine(m.Title));

  SectionWriter sensor(doc, "Sensor", folder);
  sensor.Number("PitchUm", m.Sensor.PitchUm);
  sensor.Number("LensletFocalMm", m.Sensor.LensletFocalMm);
  sensor.Number("PixelUm", m.Sensor.PixelUm);
  sensor.Number("WavelengthNm", m.Sensor.WavelengthNm);
  // The two flips and the sign are fields of the options but are stored under Sensor, and
  // ReadSetFile looks for them there.
  sensor.Flag("FlipX", m.Options.FlipX);
  sensor.Flag("FlipY", m.Options.FlipY);
  sensor.Flag("InvertSign", m.Options.InvertSign);

  SectionWriter system(doc, "System", folder);
  system.Number("DiameterMm", m.System.DiameterMm);
  system.Number("FocalMm", m.System.FocalMm);
  system.Number("ObstructionPct", m.System.ObstructionPct);
  system.Number("ConicTarget", m.System.ConicTarget);
  // The enumerations are stored as their numbers, here and for Source and Reconstruction;
  // renumbering one would change the meaning of existing sets.
  system.Integer("TestMode", m.System.TestMode);

  SectionWriter calibration(doc, "Calibration", folder);
  calibration.Integer("Source", static_cast<int>(m.CalSource));
  // Both files are written whatever the source is, so the one not in use is remembered too.
  calibration.Path("ImageFile", m.RefImageFile);
  calibration.Path("CalFile", m.CalFile);

  SectionWriter dark(doc, "Dark", folder);
  dark.Flag("Enabled", m.Dark.Enabled);
  dark.Path("File", m.Dark.File);
  dark.Flag("ForReference", m.Dark.ForReference);
  // The lists share the Dark section with the keys above, so their key names must not collide.
  WriteCalibLists(doc, "Dark", folder, m.Dark.Files);

  SectionWriter options(doc, "Options", folder);
  options.Integer("Channel", m.Options.Channel);
  options.Integer("ZernikeOrder", m.Options.ZernikeOrder);
  options.Integer("Reconstruction", m.Options.Reconstruction);
  options.Flag("RemoveDefocus", m.Options.RemoveDefocus);
  options.Number("ThresholdPct", m.Options.ThresholdPct);
  options.Number("MinFluxPct", m.Options.MinFluxPct);
  options.Flag("PupilManual", m.Options.PupilManual);
  options.Number("PupilX", m.Options.PupilX);
  options.Number("PupilY", m.Options.PupilY);
  options.Number("PupilR", m.Options.PupilR);
  // Written only when chosen, so that a set without the option stays as older versions wrote it.
  if (m.Options.LeaveOutDisagreeing || m.Options.DisagreeSigma != DefaultOptions().DisagreeSigma) {
    options.Flag("LeaveOutDisagreeing", m.Options.LeaveOutDisagreeing);
    options.Number("DisagreeSigma", m.Options.DisagreeSigma);
  }
  // A file that is named but switched off is written as well, so that the choice is not lost on
  // saving.
  if (m.Options.SubtractSystem || !m.Options.SystemFile.empty()) {
    options.Flag("SubtractSystem", m.Options.SubtractSystem);
    options.Path("SystemFile", m.Options.SystemFile);
  }

  SectionWriter images(doc, "Images", folder);
  // The reader relies on this count and does not search for image sections, so it has to match the
  // sections written below.
  images.Integer("Count", static_cast<int>(m.Images.size()));
  for (size_t i = 0; i < m.Images.size(); ++i) {
    SectionWriter image(doc, ImageSection(i), folder);
    image.Path("File", m.Images[i].FileName);
    image.Flag("Enabled", m.Images[i].Enabled);
  }
  return doc;
}

}  // namespace

// The check comes before ReplaceFile, so a set that is refused leaves the disk as it was. Each
// failure, from the check or from the replacement, reaches the caller as a std::runtime_error.
void WriteSetFile(const TSHMeasurement& measurement, const std::string& path) {
  const IniDocument doc = SetDocument(measurement, SetFolder(path));
  CheckOneLineValues(doc);
  const TReplaceOutcome outcome = ReplaceFile(path, IniText(doc), kTempSuffix);
  switch (outcome.FailedStep) {
    case TReplaceStep::rsDone:
      return;
    case TReplaceStep::rsRename:
      throw std::runtime_error("cannot replace " + path);
    default:
      // The temporary file is gone again; the old set is untouched.
      throw std::runtime_error("cannot write " + outcome.Temporary.string() + ": " +
                               std::strerror(outcome.Errno));
  }
}

// The measurement is reset first, so its previous content is lost even when reading fails. When
// the image count is refused, the settings read up to then are already in it; the caller should
// use it only on true.
bool ReadSetFile(const std::string& path, TSHMeasurement& measurement, std::string& error) {
  measurement = NewMeasurement();
  error.clear();
  std::error_code ec;
  // With the error code this overload does not throw; a path that cannot be examined is reported
  // as not found.
  if (!std::filesystem::exists(path, ec)) {
    error = "File not found: " + path;
    return false;
  }
  const IniDocument doc = LoadIniFile(path);
  // The Sensor section alone identifies a set file. SHSet and its Version are not checked.
  if (!IniHasSection(doc, "Sensor")) {
    error = "Not a Shack-Hartmann set file: " + std::filesystem::path(path).filename().string();
    return false;
  }
  const std::string folder = SetFolder(path);
  TSHMeasurement& m = measurement;
  // The title may come from a file edited by hand, so it is reduced to one line here as well.
  m.Title = OneLine(SectionReader(doc, "SHSet", folder).Text("Title"));

  const SectionReader sensor(doc, "Sensor", folder);
  // Each default is the value NewMeasurement put in, so a missing key leaves the field unchanged.
  m.Sensor.PitchUm = sensor.Number("PitchUm", m.Sensor.PitchUm);
  m.Sensor.LensletFocalMm = sensor.Number("LensletFocalMm", m.Sensor.LensletFocalMm);
  m.Sensor.PixelUm = sensor.Number("PixelUm", m.Sensor.PixelUm);
  m.Sensor.WavelengthNm = sensor.Number("WavelengthNm", m.Sensor.WavelengthNm);
  m.Options.FlipX = sensor.Flag("FlipX", m.Options.FlipX);
  m.Options.FlipY = sensor.Flag("FlipY", m.Options.FlipY);
  m.Options.InvertSign = sensor.Flag("InvertSign", m.Options.InvertSign);

  const SectionReader system(doc, "System", folder);
  m.System.DiameterMm = system.Number("DiameterMm", m.System.DiameterMm);
  m.System.FocalMm = system.Number("FocalMm", m.System.FocalMm);
  m.System.ObstructionPct = system.Number("ObstructionPct", m.System.ObstructionPct);
  m.System.ConicTarget = system.Number("ConicTarget", m.System.ConicTarget);
  // The number is limited before the cast, so that the enumeration cannot take a value outside its
  // range.
  m.System.TestMode = static_cast<TSHTestMode>(
      system.Integer("TestMode", m.System.TestMode, tmSinglePass, tmCentreOfCurvature));

  const SectionReader calibration(doc, "Calibration", folder);
  m.CalSource = static_cast<TSHCalSource>(calibration.Integer("Source", m.CalSource, 0, 2));
  m.RefImageFile = calibration.Path("ImageFile");
  m.CalFile = calibration.Path("CalFile");

  const SectionReader dark(doc, "Dark", folder);
  m.Dark.Enabled = dark.Flag("Enabled", m.Dark.Enabled);
  m.Dark.File = dark.Path("File");
  m.Dark.ForReference = dark.Flag("ForReference", m.Dark.ForReference);
  m.Dark.Files = ReadCalibLists(doc, "Dark", folder);

  const SectionReader options(doc, "Options", folder);
  TSHOptions& o = m.Options;
  o.Channel = options.Integer("Channel", o.Channel, 0, 4);
  // ZernikeOrder wins when both keys are present. A file that has only Terms gets the order that
  // covers them, so Terms=28 becomes order 6, and a file with neither also gets 6.
  if (options.Has("ZernikeOrder")) {
    o.ZernikeOrder = options.Integer("ZernikeOrder", 6, 1, 10);
  } else if (options.Has("Terms")) {
    // Read without limits, because OrderForTerms itself keeps the order between 1 and 10.
    o.ZernikeOrder = OrderForTerms(IniReadInteger(doc, "Options", "Terms", 28));
  } else {
    o.ZernikeOrder = 6;
  }
  o.Reconstruction = static_cast<TSHReconstruction>(
      options.Integer("Reconstruction", o.Reconstruction, rcModal, rcZonal));
  o.RemoveDefocus = options.Flag("RemoveDefocus", o.RemoveDefocus);
  o.ThresholdPct = options.Number("ThresholdPct", o.ThresholdPct);
  o.MinFluxPct = options.Number("MinFluxPct", o.MinFluxPct);
  o.PupilManual = options.Flag("PupilManual", o.PupilManual);
  o.PupilX = options.Number("PupilX", o.PupilX);
  o.PupilY = options.Number("PupilY", o.PupilY);
  o.PupilR = options.Number("PupilR", o.PupilR);
  // A manual pupil needs a radius; with zero or less the pupil is determined automatically.
  if (o.PupilR <= 0) o.PupilManual = false;
  o.LeaveOutDisagreeing = options.Flag("LeaveOutDisagreeing", o.LeaveOutDisagreeing);
  o.DisagreeSigma = options.Number("DisagreeSigma", o.DisagreeSigma);
  // Written as a negated range test so that NaN, for which both comparisons are false, is caught
  // too. A value out of range is replaced by the default, not moved to the nearest limit.
  if (!(o.DisagreeSigma >= kMinDisagreeSigma && o.DisagreeSigma <= kMaxDisagreeSigma)) {
    o.DisagreeSigma = DefaultOptions().DisagreeSigma;
  }
  o.SubtractSystem = options.Flag("SubtractSystem", o.SubtractSystem);
  o.SystemFile = options.Path("SystemFile");

  const int count = IniReadInteger(doc, "Images", "Count", 0);
  // Must come before the conversion to size_t, where a negative count would turn into a huge one.
  // The upper limit also keeps a damaged file from causing an enormous allocation.
  if (count < 0 || count > kMaxSetImages) {
    error = "The set has " + std::to_string(count) + " images - at most " +
            std::to_string(kMaxSetImages) + " are supported.";
    return false;
  }
  m.Images.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < m.Images.size(); ++i) {
    const SectionReader image(doc, ImageSection(i), folder);
    m.Images[i].FileName = image.Path("File");
    // An image is in use unless its section says otherwise.
    m.Images[i].Enabled = image.Flag("Enabled", true);
  }
  return true;
}

}  // namespace orvo

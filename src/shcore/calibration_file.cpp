// Calibration files: the sensor parameters and the reference spots as JSON or line text.
#include "shcore/calibration_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "common/numbers.h"
#include "common/platform_files.h"
#include "common/platform_time.h"
#include "common/text.h"

namespace orvo {

namespace {

constexpr std::string_view kEol = "\r\n";
// A calibration file holds about 40 bytes a lenslet: 32 MB is room for 800 000 lenslets, far
// more than any sensor has, even with comments. Anything larger is not a calibration file.
constexpr uint64_t kMaxFileBytes = 32u * 1024 * 1024;
// Real files nest three levels deep. The limit keeps the parser and the walk below far from
// the stack's end, whatever a damaged file holds.
constexpr int kMaxJsonDepth = 64;
// Lenslet indices count from the centre of the grid; no sensor comes near this.
constexpr double kMaxIndex = 100000;

std::string SensorNumber(double value) { return FormatGeneral(value, 10); }

// JSON has no NaN or infinity; such a value is written as null, which the reader ignores.
std::string JsonNumber(const std::string& text) { return text.empty() ? "null" : text; }

std::string JsonFixed(double value) {
  return std::isfinite(value) ? FormatFixed(value, 4) : "null";
}

// A JSON string: backslashes doubled, double quotes and control characters (from a file name,
// say) escaped, and bytes that are no UTF-8 replaced by U+FFFD, so the document always parses.
std::string JsonString(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A text for a comment line: a line break in it would start a line the reader takes as content.
std::string CommentText(std::string text) {
  for (char& ch : text) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  return text;
}

bool IsMeasured(const TSHReference& reference) { return reference.Valid && !reference.Ideal; }

std::string TextContent(const TSHSensor& sensor, const TSHReference& ref,
                        const std::string& created) {
  std::string out;
  auto line = [&](const std::string& text) {
    out += text;
    out += kEol;
  };
  line("# OrvoWave calibration, " + created);
  line("# source: " + CommentText(ref.SourceText));
  line("pitch_um = " + SensorNumber(sensor.PitchUm));
  line("lenslet_focal_mm = " + SensorNumber(sensor.LensletFocalMm));
  line("pixel_um = " + SensorNumber(sensor.PixelUm));
  line("wavelength_nm = " + SensorNumber(sensor.WavelengthNm));
  line("image_width = " + std::to_string(ref.Width));
  line("image_height = " + std::to_string(ref.Height));
  if (IsMeasured(ref)) {
    line("grid_pitch_px = " + FormatFixed(ref.Grid.Pitch, 4));
    line("grid_rotation_deg = " + FormatFixed(ref.Grid.RotationDeg, 4));
    line("# spot i j x y   (reference spot centroids [px], lenslet index i, j)");
    for (const TSHSpot& s : ref.Spots) {
      line("spot " + std::to_string(s.I) + " " + std::to_string(s.J) + " " + FormatFixed(s.X, 4) +
           " " + FormatFixed(s.Y, 4));
    }
  }
  return out;
}

std::string JsonContent(const TSHSensor& sensor, const TSHReference& ref,
                        const std::string& created) {
  std::vector<std::string> members = {
      "\"format\": \"OrvoWave calibration\"",
      "\"version\": 1",
      "\"created\": " + JsonString(created),
      "\"source\": " + JsonString(ref.SourceText),
      "\"sensor\": {\"pitch_um\": " + JsonNumber(SensorNumber(sensor.PitchUm)) +
          ", \"lenslet_focal_mm\": " + JsonNumber(SensorNumber(sensor.LensletFocalMm)) +
          ", \"pixel_um\": " + JsonNumber(SensorNumber(sensor.PixelUm)) +
          ", \"wavelength_nm\": " + JsonNumber(SensorNumber(sensor.WavelengthNm)) + "}",
      "\"image\": {\"width\": " + std::to_string(ref.Width) +
          ", \"height\": " + std::to_string(ref.Height) + "}",
  };
  if (IsMeasured(ref)) {
    members.push_back("\"grid\": {\"pitch_px\": " + JsonFixed(ref.Grid.Pitch) +
                      ", \"rotation_deg\": " + JsonFixed(ref.Grid.RotationDeg) + "}");
    std::string spots = "\"spots\": [";
    spots += kEol;
    for (size_t k = 0; k < ref.Spots.size(); ++k) {
      const TSHSpot& s = ref.Spots[k];
      spots += "    [" + std::to_string(s.I) + ", " + std::to_string(s.J) + ", " + JsonFixed(s.X) +
               ", " + JsonFixed(s.Y) + "]";
      if (k + 1 < ref.Spots.size()) spots += ",";
      spots += kEol;
    }
    spots += "  ]";
    members.push_back(spots);
  }
  std::string out = "{";
  out += kEol;
  for (size_t k = 0; k < members.size(); ++k) {
    out += "  " + members[k];
    if (k + 1 < members.size()) out += ",";
    out += kEol;
  }
  out += "}";
  out += kEol;
  return out;
}

// What a file held, before it is checked and handed to the caller.
struct TFileValues {
  double PitchUm = std::numeric_limits<double>::quiet_NaN();
  double LensletFocalMm = std::numeric_limits<double>::quiet_NaN();
  double PixelUm = std::numeric_limits<double>::quiet_NaN();
  double WavelengthNm = std::numeric_limits<double>::quiet_NaN();
  int32_t Width = 0;
  int32_t Height = 0;
  TSHSpots Spots;
};

int32_t RoundedSize(double value) {
  const double rounded = RoundHalfEven(value);
  if (!(rounded >= 0 && rounded <= std::numeric_limits<int32_t>::max())) return -1;
  return static_cast<int32_t>(rounded);
}

// Stores a number under its key (compared in lower case); unknown keys are ignored.
void StoreValue(std::string_view raw_key, double value, TFileValues& values) {
  const std::string key = AsciiLower(raw_key);
  if (key == "pitch_um" || key == "lenslet_pitch_um") {
    values.PitchUm = value;
  } else if (key == "lenslet_focal_mm" || key == "focal_mm" || key == "lenslet_focal_length_mm") {
    values.LensletFocalMm = value;
  } else if (key == "pixel_um" || key == "pixel_size_um") {
    values.PixelUm = value;
  } else if (key == "wavelength_nm") {
    values.WavelengthNm = value;
  } else if (key == "image_width" || key == "width") {
    if (const int32_t size = RoundedSize(value); size >= 0) values.Width = size;
  } else if (key == "image_height" || key == "height") {
    if (const int32_t size = RoundedSize(value); size >= 0) values.Height = size;
  }
}

void AddSpot(double i, double j, double x, double y, TFileValues& values) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // An index beyond any sensor marks a damaged entry; it would only blow up lenslet tables.
  if (!(std::fabs(i) <= kMaxIndex && std::fabs(j) <= kMaxIndex)) return;
  values.Spots.push_back({x, y, 1, 0, false, static_cast<int32_t>(RoundHalfEven(i)),
                          static_cast<int32_t>(RoundHalfEven(j))});
}

// Lenslet tables span the index range of the spots; a range far larger than the spot count
// (a few spots at absurd indices) is no lenslet grid and would only make those tables huge.
bool CompactIndices(const TSHSpots& spots) {
  int32_t min_i = spots[0].I, max_i = spots[0].I, min_j = spots[0].J, max_j = spots[0].J;
  for (const TSHSpot& s : spots) {
    min_i = std::min(min_i, s.I);
    max_i = std::max(max_i, s.I);
    min_j = std::min(min_j, s.J);
    max_j = std::max(max_j, s.J);
  }
  const double cells =
      (static_cast<double>(max_i) - min_i + 1) * (static_cast<double>(max_j) - min_j + 1);
  return cells <= 4.0 * static_cast<double>(spots.size()) + 1024;
}

// `line` is scratch space reused from line to line.
void ParseTextLine(std::string_view raw, std::string& line, TFileValues& values) {
  if (const size_t hash = raw.find('#'); hash != std::string_view::npos) raw = raw.substr(0, hash);
  line.assign(raw);
  std::replace(line.begin(), line.end(), '\t', ' ');
  const std::string_view text = TrimControls(line);
  if (text.empty()) return;
  if (text.size() >= 5 && EqualsIgnoreCase(text.substr(0, 5), "spot ")) {
    std::string_view fields[4];
    size_t count = 0;
    std::string_view rest = text.substr(5);
    while (count < 4) {
      const size_t begin = rest.find_first_not_of(' ');
      if (begin == std::string_view::npos) break;
      rest.remove_prefix(begin);
      const size_t end = rest.find(' ');
      fields[count++] = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (count < 4) return;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    AddSpot(ParseIntOr(fields[0], 0), ParseIntOr(fields[1], 0), ParseNumberOr(fields[2], nan),
            ParseNumberOr(fields[3], nan), values);
    return;
  }
  size_t split = text.find('=');
  if (split == std::string_view::npos) split = text.find(':');
  if (split == std::string_view::npos) return;
  const double value =
      ParseNumberOr(TrimControls(text.substr(split + 1)), std::numeric_limits<double>::quiet_NaN());
  if (std::isfinite(value)) StoreValue(TrimControls(text.substr(0, split)), value, values);
}

void ParseText(std::string_view content, TFileValues& values) {
  std::string line;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    ParseTextLine(content.substr(0, end), line, values);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
  }
}

// The deepest nesting of arrays and objects outside strings; stops counting past `limit`.
int NestingDepth(std::string_view content, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (size_t k = 0; k < content.size(); ++k) {
    const char ch = content[k];
    if (in_string) {
      if (ch == '\\') {
        ++k;
      } else if (ch == '"') {
        in_string = false;
      }
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '{' || ch == '[') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (ch == '}' || ch == ']') {
      --depth;
    }
  }
  return deepest;
}

using nlohmann::json;

std::optional<double> JsonNumberOf(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

void WalkJsonObject(const json& object, TFileValues& values) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (const auto number = JsonNumberOf(it.value())) {
      StoreValue(it.key(), *number, values);
    } else if (it.value().is_object() &&
               (EqualsIgnoreCase(it.key(), "sensor") || EqualsIgnoreCase(it.key(), "image"))) {
      WalkJsonObject(it.value(), values);
    }
  }
}

void ReadJsonSpots(const json& spots, TFileValues& values) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const json& entry : spots) {
    if (entry.is_array() && entry.size() >= 4) {
      AddSpot(JsonNumberOf(entry[0]).value_or(0), JsonNumberOf(entry[1]).value_or(0),
              JsonNumberOf(entry[2]).value_or(nan), JsonNumberOf(entry[3]).value_or(nan), values);
    } else if (entry.is_object()) {
      auto member = [&](const char* name) {
        const auto it = entry.find(name);
        return it == entry.end() ? 0.0 : JsonNumberOf(*it).value_or(nan);
      };
      AddSpot(member("i"), member("j"), member("x"), member("y"), values);
    }
  }
}

// Empty on success, else the message.
std::string ParseJson(const std::string& content, TFileValues& values) {
  if (NestingDepth(content, kMaxJsonDepth) > kMaxJsonDepth) {
    return "Invalid JSON: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  }
  json document;
  try {
    document = json::parse(content);
  } catch (const json::exception& e) {
    return std::string("Invalid JSON: ") + e.what();
  }
  if (!document.is_object()) return "The JSON file does not contain an object.";
  WalkJsonObject(document, values);
  if (const auto it = document.find("spots"); it != document.end() && it->is_array()) {
    ReadJsonSpots(*it, values);
  }
  return {};
}

bool StartsWithBrace(std::string_view content) {
  // A byte order mark from a Windows editor is not content.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  return TrimWhitespace(content).starts_with('{');
}

}  // namespace

std::string CalibrationFileContent(bool json, const TSHSensor& sensor,
                                   const TSHReference& reference, const std::string& created) {
  return json ? JsonContent(sensor, reference, created) : TextContent(sensor, reference, created);
}

void WriteCalibrationFile(const std::filesystem::path& path, const TSHSensor& sensor,
                          const TSHReference& reference) {
  const bool json = EqualsIgnoreCase(path.extension().string(), ".json");
  WriteFileAtomically(
      path, CalibrationFileContent(json, sensor, reference, LocalTimeText("%Y-%m-%d %H:%M")));
}

bool ParseCalibrationContent(const std::string& content, const std::string& file_name,
                             TSHSensor& sensor, bool& has_sensor, TSHReference& reference,
                             std::string& error) {
  has_sensor = false;
  reference = TSHReference();
  error.clear();
  TFileValues values;
  if (StartsWithBrace(content)) {
    const size_t bom = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    error = ParseJson(content.substr(bom), values);
    if (!error.empty()) return false;
  } else {
    ParseText(content, values);
  }

  if (!std::isnan(values.PitchUm)) sensor.PitchUm = values.PitchUm;
  if (!std::isnan(values.LensletFocalMm)) sensor.LensletFocalMm = values.LensletFocalMm;
  if (!std::isnan(values.PixelUm)) sensor.PixelUm = values.PixelUm;
  if (!std::isnan(values.WavelengthNm)) sensor.WavelengthNm = values.WavelengthNm;
  has_sensor = !std::isnan(values.PitchUm) && !std::isnan(values.LensletFocalMm) &&
               !std::isnan(values.PixelUm);

  if (values.Spots.empty() && !has_sensor) {
    error = "The calibration file contains neither the sensor parameters nor reference spots.";
    return false;
  }
  reference.Width = values.Width;
  reference.Height = values.Height;
  if (values.Spots.empty()) return true;
  if (values.Spots.size() < 12) {
    error = "The calibration file contains only " + std::to_string(values.Spots.size()) +
            " reference spots.";
    return false;
  }
  const TSHGrid grid = FitGrid(values.Spots, 0);
  if (!grid.Valid || !CompactIndices(values.Spots)) {
    error = "The reference spots of the calibration file do not form a grid.";
    return false;
  }
  reference.Spots = std::move(values.Spots);
  reference.Grid = grid;
  reference.SourceText = "calibration file " + file_name;
  reference.Valid = true;
  return true;
}

bool ReadCalibrationFile(const std::filesystem::path& path, TSHSensor& sensor, bool& has_sensor,
                         TSHReference& reference, std::string& error) {
  has_sensor = false;
  reference = TSHReference();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    error = "File not found: " + path.string();
    return false;
  }
  // Refuses a FIFO, a device or a folder at once and bounds what is read.
  std::string content;
  if (!ReadInputFile(path, kMaxFileBytes, content, error)) return false;
  return ParseCalibrationContent(content, path.filename().string(), sensor, has_sensor, reference,
                                 error);
}

}  // namespace orvo

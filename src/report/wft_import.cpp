#include "report/wft_import.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/platform_files.h"
#include "common/text.h"

namespace orvo {
namespace {

// DFTFringe's maps stay far below these; the cap keeps a damaged header from asking for gigabytes.
constexpr int kMaxCells = 4096;
constexpr uint64_t kMaxFileBytes = 512ull * 1024 * 1024;

// The text's lines without their CR LF or LF; a last line without one counts too.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(TrimWhitespace(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

bool Number(std::string_view text, double& value) {
  text = TrimWhitespace(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// The numbers after a keyword line's first `words` words; false unless there are `count`.
bool Numbers(std::string_view line, int words, size_t count, std::vector<double>& values) {
  values.clear();
  size_t at = 0;
  int word = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at && word++ >= words) {
      double v = 0;
      if (!Number(line.substr(at, end - at), v)) return false;
      values.push_back(v);
    }
    at = end;
  }
  return values.size() == count;
}

bool StartsWith(std::string_view line, std::string_view word) {
  return line.size() >= word.size() && EqualsIgnoreCase(line.substr(0, word.size()), word);
}

bool InEllipse(double col, double row, const std::vector<double>& e, double limit) {
  const double u = (col - e[0]) / e[2];
  const double v = (row - e[1]) / e[3];
  return u * u + v * v <= limit;
}

}  // namespace

bool ReadWft(const std::filesystem::path& path, TSystemWavefront& wavefront, std::string& error) {
  std::string content;
  if (!ReadInputFile(path, kMaxFileBytes, content, error)) return false;
  const std::string name = path.filename().string();
  auto fail = [&](const std::string& why) {
    error = name + ": " + why;
    return false;
  };
  const std::vector<std::string_view> lines = Lines(content);
  double width = 0;
  double height = 0;
  if (lines.size() < 2 || !Number(lines[0], width) || !Number(lines[1], height) ||
      width != std::floor(width) || height != std::floor(height)) {
    return fail("not a DFTFringe wavefront file (no width and height on its first two lines).");
  }
  if (width < 2 || height < 2 || width > kMaxCells || height > kMaxCells) {
    return fail("a map of " + std::to_string(static_cast<long long>(width)) + " x " +
                std::to_string(static_cast<long long>(height)) + " cells is not supported.");
  }
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (lines.size() - 2 < cells) return fail("the file ends inside its map.");

  std::vector<double> ellipse;
  std::vector<double> obstruction;
  double diameter = NAN;
  double lambda = NAN;
  for (size_t k = 2 + cells; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    std::vector<double> values;
    if (StartsWith(line, "outside ellipse")) {
      if (!Numbers(line, 2, 4, ellipse)) return fail("its outside ellipse cannot be read.");
    } else if (StartsWith(line, "obstruction ellipse")) {
      if (!Numbers(line, 2, 4, obstruction)) return fail("its obstruction ellipse cannot be read.");
    } else if (StartsWith(line, "DIAM ") && Numbers(line, 1, 1, values)) {
      diameter = values[0];
    } else if (StartsWith(line, "Lambda ") && Numbers(line, 1, 1, values)) {
      lambda = values[0];
    }
  }
  if (ellipse.empty() || !(ellipse[2] > 0) || !(ellipse[3] > 0)) {
    return fail("the file gives no pupil (outside ellipse).");
  }
  if (!(lambda > 0)) return fail("the file gives no wavelength (Lambda).");
  if (!(diameter > 0)) return fail("the file gives no diameter (DIAM).");
  if (!obstruction.empty() && !(obstruction[2] > 0 && obstruction[3] > 0)) obstruction.clear();

  TSystemWavefront read;
  read.File = path.string();
  read.WavelengthNm = lambda;
  read.DiameterMm = diameter;
  read.Map = TDoubleImage(w, h, 0.0);
  read.Inside = TByteMask(w, h, 0);
  read.CentreX = ellipse[0];
  read.CentreY = ellipse[1];
  read.RadiusX = ellipse[2];
  read.RadiusY = ellipse[3];
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      double waves = 0;
      const size_t line = 2 + static_cast<size_t>(r) * static_cast<size_t>(w) + c;
      if (!Number(lines[line], waves)) {
        return fail("line " + std::to_string(line + 1) + " of its map is not a number.");
      }
      const bool inside = InEllipse(c, r, ellipse, 1 + 1e-9) &&
                          (obstruction.empty() || !InEllipse(c, r, obstruction, 1 - 1e-9));
      read.Map(r, c) = waves * lambda;
      read.Inside(r, c) = inside ? 1 : 0;
    }
  }
  wavefront = std::move(read);
  return true;
}

}  // namespace orvo

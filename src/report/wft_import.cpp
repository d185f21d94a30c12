/*
 * Parses a wavefront text into a map in nanometres with a mask of the cells inside the pupil.
 * ReadWft loads the whole file, and a LineReader walks it once: two size lines, then one value a
 * line, row by row, then the keyword lines. The mask and the scaling wait until the end, because
 * the ellipses and the wavelength stand behind the values they apply to.
 */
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
constexpr uint64_t kMaxFileBytes = 256ull * 1024 * 1024;

// Hands out a text's lines one after the other, without their CR LF or LF, so that no list of
// them is ever made.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    if (at_ >= text_.size()) return false;
    size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    line = TrimWhitespace(text_.substr(at_, end - at_));
    // After a last line without a line end this is one past the size, which is why BytesLeft
    // compares before it subtracts.
    at_ = end + 1;
    ++count_;
    return true;
  }
  size_t Count() const { return count_; }  // lines handed out so far
  size_t BytesLeft() const { return at_ < text_.size() ? text_.size() - at_ : 0; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  size_t count_ = 0;
};

bool Number(std::string_view text, double& value) {
  text = TrimWhitespace(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars takes no leading plus sign, stops at the first character it cannot use and accepts
  // "inf" and "nan": "1.5x" fails on the end test, "inf" on isfinite.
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
    // Only a non-empty word raises the counter, so runs of blanks do no harm: with `words` 2,
    // "outside ellipse 50 50 50 50" yields four numbers.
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

// `e` holds the centre column, the centre row and the two radii, neither of which may be 0.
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
  LineReader lines(content);
  std::string_view first;
  std::string_view second;
  double width = 0;
  double height = 0;
  if (!lines.Next(first) || !lines.Next(second) || !Number(first, width) ||
      !Number(second, height) || width != std::floor(width) || height != std::floor(height)) {
    return fail("not a DFTFringe wavefront file (no width and height on its first two lines).");
  }
  if (width < 2 || height < 2 || width > kMaxCells || height > kMaxCells) {
    return fail("a map of " + std::to_string(static_cast<long long>(width)) + " x " +
                std::to_string(static_cast<long long>(height)) + " cells is not supported.");
  }
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  // Every value takes a digit and a line end at least: a shorter file cannot hold the map.
  if (lines.BytesLeft() < 2 * static_cast<size_t>(w) * static_cast<size_t>(h) - 1) {
    // For a 2 x 2 map the limit is 7 bytes: four digits and three line ends, since the last value
    // may end the file.
    return fail("the file ends inside its map.");
  }
  // Filled aside and moved out at the end, so a failure leaves the caller's wavefront as it was.
  TSystemWavefront read;
  read.Map = TDoubleImage(w, h, 0.0);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      std::string_view line;
      if (!lines.Next(line)) return fail("the file ends inside its map.");
      if (!Number(line, read.Map(r, c))) {
        return fail("line " + std::to_string(lines.Count()) + " of its map is not a number.");
      }
    }
  }

  std::vector<double> ellipse;
  std::vector<double> obstruction;
  double diameter = NAN;
  double lambda = NAN;
  // These lines may come in any order, a later one replaces an earlier one, and unknown ones such
  // as ROC are passed over. A broken ellipse line ends the read; a broken DIAM or Lambda is
  // skipped, and if no good one turns up, its NAN fails the checks below.
  for (std::string_view line; lines.Next(line);) {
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
  // An obstruction without extent counts as none; InEllipse would divide by its zero radius.
  if (!obstruction.empty() && !(obstruction[2] > 0 && obstruction[3] > 0)) obstruction.clear();

  read.File = path.string();
  read.WavelengthNm = lambda;
  read.DiameterMm = diameter;
  read.Inside = TByteMask(w, h, 0);
  read.CentreX = ellipse[0];
  read.CentreY = ellipse[1];
  read.RadiusX = ellipse[2];
  read.RadiusY = ellipse[3];
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // A cell on either rim belongs to the pupil, with 1e-9 of room for rounding: for the ellipse
      // 2 2 2 2, column 4 of row 2 gives exactly 1 and is inside.
      const bool inside = InEllipse(c, r, ellipse, 1 + 1e-9) &&
                          (obstruction.empty() || !InEllipse(c, r, obstruction, 1 - 1e-9));
      read.Map(r, c) *= lambda;  // waves into nm
      read.Inside(r, c) = inside ? 1 : 0;
    }
  }
  wavefront = std::move(read);
  return true;
}

}  // namespace orvo

/*
 * Sorts an image file by its leading bytes or its extension, hands it to the matching reader and
 * turns a reader's exception into an error text. The XISF signature is tested first, so it
 * outranks the extension; whatever no test claims goes to the raster reader. The same tests lead
 * the exposure lookup, which, except for camera raw files, gathers header keywords as NAME=value
 * lines and takes the first match. For FITS those lines come from the image's extension before the
 * primary header, so the order of reading decides which value wins.
 */
#include "imageio/image_load.h"

#include <array>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>

#include "common/numbers.h"
#include "common/platform_files.h"
#include "common/text.h"
#include "imageio/camera_raw.h"
#include "imageio/camera_raw_image.h"
#include "imageio/fits.h"
#include "imageio/fits_header.h"
#include "imageio/fits_image.h"
#include "imageio/raster.h"
#include "imageio/xisf_image.h"

namespace orvo {

namespace {

std::string LowerExtension(const std::string& file) {
  return AsciiLower(std::filesystem::path(file).extension().string());
}

// The value of a NAME=value line list, or empty.
std::string KeywordValue(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    // The first line with the name wins, so callers put the preferred header's lines in front.
    // Only the first '=' splits a line; later ones stay in the value.
    if (eq != std::string::npos && EqualsIgnoreCase(std::string_view(line).substr(0, eq), name)) {
      return line.substr(eq + 1);
    }
  }
  return "";
}

}  // namespace

bool IsXisfFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, 8> head{};
  // A file shorter than eight bytes fails the read and so is not XISF.
  return in && in.read(head.data(), head.size()) && std::string_view(head.data(), 8) == "XISF0100";
}

const std::vector<std::string>& CameraRawExtensions() {
  static const std::vector<std::string> kExtensions = {
      ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf", ".sr2", ".dng", ".orf", ".rw2",
      ".raf", ".pef", ".srw", ".rwl", ".3fr", ".erf", ".kdc", ".mos", ".mrw", ".x3f", ".iiq"};
  return kExtensions;
}

bool IsCameraRawFile(const std::string& file) {
  const std::string ext = LowerExtension(file);
  for (const std::string& e : CameraRawExtensions()) {
    if (ext == e) return true;
  }
  return false;
}

bool IsFitsFile(const std::string& file) {
  const std::string ext = LowerExtension(file);
  return ext == ".fit" || ext == ".fits" || ext == ".fts";
}

bool LoadRawImage(const std::string& file, TOrvoRawImage& image, std::string& error) {
  // Taken out before the reset on the next line, which would otherwise drop the buffer the raster
  // reader can reuse.
  TDoubleImage memory = std::move(image.R);
  image = TOrvoRawImage();
  error.clear();
  try {
    std::error_code ec;
    // With the error code, a failed query returns false instead of throwing, so it is also
    // reported as not found.
    if (!std::filesystem::exists(file, ec)) {
      error = "File not found: " + file;
      return false;
    }
    // A FIFO, a device or a folder is refused before any reader opens it and waits or reads
    // without end.
    error = InputFileProblem(file);
    if (!error.empty()) return false;
    bool ok = false;
    // Only the raster reader reuses the memory; the others should not hold it meanwhile.
    const bool raster = !IsXisfFile(file) && !IsCameraRawFile(file) && !IsFitsFile(file);
    if (!raster) memory = TDoubleImage();
    if (IsXisfFile(file)) {
      ok = LoadXisfImage(file, image, error);
    } else if (IsCameraRawFile(file)) {
      ok = LoadCameraRawImage(file, image, error);
    } else if (IsFitsFile(file)) {
      ok = LoadFitsImage(file, image, error);
    } else {
      ok = LoadRasterImage(file, image, error, std::move(memory));
    }
    // A reader may fail after filling some planes; the reset keeps a partial image from the
    // caller.
    if (!ok) image = TOrvoRawImage();
    return ok;
  } catch (const std::exception& e) {
    image = TOrvoRawImage();
    error = std::filesystem::path(file).filename().string() + ": " + e.what();
  } catch (...) {
    image = TOrvoRawImage();
    error = std::filesystem::path(file).filename().string() + ": unknown error";
  }
  return false;
}

TGreySamples ReadGreySamples(const std::string& file) {
  TGreySamples samples;
  std::string error;
  // Only a file that the raster reader would take: checked, a .png by name and not XISF.
  if (LowerExtension(file) == ".png" && InputFileProblem(file).empty() && !IsXisfFile(file)) {
    // The message and the result are dropped: the caller sees a failure as empty samples.
    ReadGreyPngSamples(file, samples, error);
  }
  return samples;
}

namespace {

// The cards of the header that starts at `start`, up to END; false when the file ends first.
bool ReadKeywordLines(std::ifstream& in, uint64_t start, std::vector<std::string>& lines) {
  // A stream whose fail bit is set ignores seekg, so the flags are cleared first.
  in.clear();
  in.seekg(static_cast<std::streamoff>(start));
  std::array<char, 2880> block;
  // Headers come in blocks of 36 cards of 80 characters. A cut-off last block fails the read, and
  // none of its cards are taken.
  while (in.read(block.data(), block.size())) {
    for (int card = 0; card < 36; ++card) {
      const std::string_view text(block.data() + card * 80, 80);
      const std::string_view name = TrimBlanks(text.substr(0, 8));
      if (name == "END") return true;
      // Cards without "= " after the eight-character name, such as COMMENT and HISTORY, carry no
      // value.
      if (name.empty() || text.substr(8, 2) != "= ") continue;
      std::string_view value = TrimBlanks(text.substr(10));
      std::string parsed;
      if (!value.empty() && value.front() == '\'') {
        bool closed = false;
        // A quoted value is parsed first because a slash inside the quotes belongs to the text and
        // starts no comment.
        parsed = FitsQuotedString(value, closed);
      } else {
        // For "30.0 / seconds" the slash is at index 5, which leaves "30.0 " and, after the trim
        // below, "30.0". Without a slash, find gives npos and the whole text is kept.
        parsed = std::string(value.substr(0, value.find('/')));
      }
      lines.push_back(std::string(name) + "=" + std::string(TrimBlanks(parsed)));
    }
  }
  return false;
}

}  // namespace

bool ReadFitsHeaderKeywords(const std::string& file, std::vector<std::string>& lines) {
  lines.clear();
  TFitsImageHdu hdu;
  try {
    hdu = FindFitsImageHdu(file);
  } catch (const std::exception&) {
    // The primary header's keywords are still worth reading.
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  // Index 0 is the primary header, which the last line reads anyway. On failure the lines gathered
  // so far stay in the list, and ImageExposureTime still searches them.
  if (hdu.Index > 0 && !ReadKeywordLines(in, hdu.HeaderStart, lines)) return false;
  return ReadKeywordLines(in, 0, lines);
}

double ImageExposureTime(const std::string& file) {
  if (!InputFileProblem(file).empty()) return 0;
  std::vector<std::string> lines;
  if (IsXisfFile(file)) {
    TXisfImage info;
    std::string error;
    try {
      if (ReadXisfInfo(file, info, error)) lines = XisfHeaderKeywords(info);
    } catch (const std::exception&) {
      // A damaged header has no exposure time.
    }
  } else if (IsCameraRawFile(file)) {
    const double seconds = CameraRawExposureTime(file);
    return std::isnan(seconds) ? 0 : seconds;
  } else if (IsFitsFile(file)) {
    ReadFitsHeaderKeywords(file, lines);
  }
  double seconds = ParseNumberOr(KeywordValue(lines, "EXPTIME"), 0);
  // Written as a negation so that NaN, like zero or a negative time, moves on to EXPOSURE.
  if (!(seconds > 0)) seconds = ParseNumberOr(KeywordValue(lines, "EXPOSURE"), 0);
  return seconds;
}

}  // namespace orvo

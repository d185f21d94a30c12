/*
 * Turns a decoded XISF image into the general raw image, and its header into a list of FITS-style
 * keyword lines. Loading moves the planes out of the decoded image, while the keyword list works
 * from header fields alone.
 */
#include "imageio/xisf_image.h"

#include <filesystem>

#include "common/text.h"
#include "imageio/mosaic_image.h"

namespace orvo {

namespace {

// With with_value set, a line such as "BAYERPAT=" does not count as a match.
bool HasKeyword(const TStringArray& lines, std::string_view name, bool with_value) {
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (EqualsIgnoreCase(std::string_view(line).substr(0, eq), name) &&
        (!with_value || (eq != std::string::npos && eq + 1 < line.size()))) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool LoadXisfImage(const std::string& file, TOrvoRawImage& image, std::string& error) {
  image = TOrvoRawImage();
  TXisfImage xisf;
  if (!ReadXisfImage(file, xisf, error)) {
    // Named like the FITS reader's messages, so that a list of failures says which file.
    error = std::filesystem::path(file).filename().string() + ": " + error;
    return false;
  }
  image.MaxValue = xisf.MaxValue;
  // Images with one or two channels use the first plane only; beyond three channels the rest are
  // dropped.
  if (xisf.Planes.size() < 3) {
    SetMosaicPlanes(std::move(xisf.Planes[0]), xisf.CfaPattern, image);
  } else {
    image.R = std::move(xisf.Planes[0]);
    image.G = std::move(xisf.Planes[1]);
    image.B = std::move(xisf.Planes[2]);
    image.IsColour = true;
  }
  image.Info = "XISF " + std::to_string(xisf.Width) + " x " + std::to_string(xisf.Height) + ", " +
               std::to_string(xisf.Channels) + " channel(s)";
  if (!xisf.Compression.empty()) {
    // Keeps the codec: "zlib+sh:1000:2" adds "zlib+sh".
    image.Info += ", " + xisf.Compression.substr(0, xisf.Compression.find(':'));
  }
  if (!xisf.CfaPattern.empty()) image.Info += ", CFA " + xisf.CfaPattern;
  if (image.R.width() < 16 || image.R.height() < 16) {
    image = TOrvoRawImage();
    error = "The image is too small.";
    return false;
  }
  return true;
}

TStringArray XisfHeaderKeywords(const TXisfImage& info) {
  // The real geometry goes in first, so a differing NAXIS1 from the file is dropped below. The
  // first line of a name wins.
  TStringArray lines = {"NAXIS1=" + std::to_string(info.Width),
                        "NAXIS2=" + std::to_string(info.Height)};
  if (info.Channels > 1) lines.push_back("NAXIS3=" + std::to_string(info.Channels));
  for (const std::string& keyword : info.Keywords) {
    const std::string name = keyword.substr(0, keyword.find('='));
    if (!HasKeyword(lines, name, false)) lines.push_back(keyword);
  }
  if (!info.CfaPattern.empty() && !HasKeyword(lines, "BAYERPAT", true)) {
    lines.push_back("BAYERPAT=" + info.CfaPattern);
  }
  return lines;
}

}  // namespace orvo

/*
 * Turns the image of a FITS file into planes of doubles, either a single plane or an R, G, B
 * triple. Both read paths follow the same order: LocateFitsImage leaves the stream at the chosen
 * header, a header parser moves it to the first data byte, size and scaling are checked, and only
 * then are planes allocated and filled in chunks of rows. From there the stream is read strictly
 * forward, so the order of the plane reads decides which samples land where. Failures are thrown
 * as std::runtime_error; the caller's objects receive the results as the last step, though the
 * colour reader empties its image first.
 */
#include "imageio/fits.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "common/numbers.h"
#include "imageio/debayer.h"
#include "imageio/fits_header.h"
#include "imageio/image_limits.h"

namespace orvo {

namespace {

// 256 MiB. A chunk holds at least one row, so this limit also bounds the read buffer in ReadRows.
constexpr uint64_t kMaxRowBytes = 268435456;
constexpr uint64_t kChunkBytes = 1048576;

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// How the stored samples become physical values.
struct TSampleFormat {
  int32_t bitpix = 0;
  // physical = stored * scale + zero; the defaults leave a sample unchanged.
  double scale = 1;
  double zero = 0;
  bool has_blank = false;
  // Compared with the stored integer, and only when has_blank is set.
  int64_t blank = 0;
};

TSampleFormat SampleFormatOf(const TFitsHeader& header) {
  // BLANK marks undefined integer samples only; floating data use NaN.
  return {header.Bitpix, header.BScale, header.BZero, header.HasBlank && header.Bitpix > 0,
          header.Blank};
}

// The sign of BITPIX only tells floating samples from integers, so 32 and -32 both give 4 bytes.
uint64_t BytesPerSample(int32_t bitpix) {
  return static_cast<uint64_t>(bitpix < 0 ? -bitpix : bitpix) / 8;
}

// The product cannot wrap: samples is a 32-bit axis length, times 3 at most, and a sample has at
// most 8 bytes, which stays below 2^36.
uint64_t CheckedRowBytes(int32_t bitpix, uint64_t samples) {
  const uint64_t bytes = BytesPerSample(bitpix) * samples;
  if (bytes > kMaxRowBytes) Fail("The FITS image row is too long for this application.");
  return bytes;
}

// FITS stores the most significant byte first. The bytes are gathered in an unsigned integer of
// the same width, so the result does not depend on the host's byte order: for int16_t the bytes FF
// FE give 0xFFFE, which is -2.
template <typename Raw>
Raw LoadBigEndian(const uint8_t* p) {
  using Bits = std::conditional_t<
      sizeof(Raw) == 1, uint8_t,
      std::conditional_t<sizeof(Raw) == 2, uint16_t,
                         std::conditional_t<sizeof(Raw) == 4, uint32_t, uint64_t>>>;
  Bits bits = 0;
  for (size_t i = 0; i < sizeof(Raw); ++i) bits = static_cast<Bits>((bits << 8) | p[i]);
  return std::bit_cast<Raw>(bits);
}

std::string ScalingText(double scale, double zero) {
  return "The FITS scaling (BSCALE = " + FormatGeneral(scale, 10) +
         ", BZERO = " + FormatGeneral(zero, 10) + ") makes pixel values infinite.";
}

// Refuses a BSCALE and BZERO that turn stored integers into infinite values: scaling is linear,
// so the two extremes of the stored range bound every pixel.
void CheckScaling(const TFitsHeader& header) {
  double low = 0, high = 0;
  switch (header.Bitpix) {
    case 8:
      high = 255;
      break;
    case 16:
      low = -32768, high = 32767;
      break;
    case 32:
      low = -2147483648.0, high = 2147483647.0;
      break;
    default:
      return;  // floating samples are checked as they are converted
  }
  // With BITPIX = 8 and BSCALE = 1e308 the low end gives 0, but 255 * 1e308 overflows to infinity,
  // so the file is refused.
  if (!std::isfinite(low * header.BScale + header.BZero) ||
      !std::isfinite(high * header.BScale + header.BZero)) {
    Fail(ScalingText(header.BScale, header.BZero));
  }
}

// ImageSizeProblem answers with the message to throw, and an empty one means the size is accepted.
// The readers call this before they build an image, so a refused size never reaches an allocation.
void CheckPlaneSize(int64_t width, int64_t height) {
  const std::string problem = ImageSizeProblem(width, height);
  if (!problem.empty()) Fail(problem);
}

// The loop is chosen once per row, not per sample. With BZERO = 32768, the usual way to store
// unsigned 16-bit data, a stored -32768 becomes 0 and 32767 becomes 65535.
template <typename Raw>
void ConvertRowAs(const uint8_t* src, size_t count, const TSampleFormat& format, double* dst) {
  const double scale = format.scale;
  const double zero = format.zero;
  if (format.has_blank) {
    // A blank sample is the stored value BLANK, so it is recognised before scaling.
    for (size_t i = 0; i < count; ++i) {
      const Raw raw = LoadBigEndian<Raw>(src + i * sizeof(Raw));
      // A blank pixel becomes 0 without scaling: with BLANK = -1 and BZERO = 100 it gives 0, not
      // 99. Comparing as int64_t means that a BLANK outside the range of Raw matches nothing.
      // SampleFormatOf clears has_blank for floating data, so a NaN never reaches this cast.
      dst[i] = static_cast<int64_t>(raw) == format.blank ? 0 : raw * scale + zero;
    }
  } else if (scale == 1 && zero == 0) {
    // The stored value exactly (a float -0 stays -0).
    for (size_t i = 0; i < count; ++i) dst[i] = LoadBigEndian<Raw>(src + i * sizeof(Raw));
  } else {
    for (size_t i = 0; i < count; ++i)
      dst[i] = LoadBigEndian<Raw>(src + i * sizeof(Raw)) * scale + zero;
  }
  if constexpr (std::is_floating_point_v<Raw>) {
    // Integer samples were bounded before reading (CheckScaling); a float may be anything.
    if (scale != 1 || zero != 0) {
      for (size_t i = 0; i < count; ++i) {
        // A stored NaN or infinity passes through; only a finite sample that the scaling pushed
        // out of range is refused. The sample is decoded again because dst already holds the
        // scaled value.
        if (!std::isfinite(dst[i]) && std::isfinite(LoadBigEndian<Raw>(src + i * sizeof(Raw)))) {
          Fail(ScalingText(format.scale, format.zero));
        }
      }
    }
  }
}

// 8-bit samples are unsigned, while 16-bit and 32-bit ones are signed.
void ConvertRow(const uint8_t* src, size_t count, const TSampleFormat& format, double* dst) {
  switch (format.bitpix) {
    case 8:
      ConvertRowAs<uint8_t>(src, count, format, dst);
      break;
    case 16:
      ConvertRowAs<int16_t>(src, count, format, dst);
      break;
    case 32:
      ConvertRowAs<int32_t>(src, count, format, dst);
      break;
    case -32:
      ConvertRowAs<float>(src, count, format, dst);
      break;
    case -64:
      ConvertRowAs<double>(src, count, format, dst);
      break;
    // Both header parsers refuse other BITPIX values. A new integer size would need a case here
    // and one in CheckScaling, which lets unknown sizes pass.
    default:
      Fail("Unsupported FITS BITPIX.");
  }
}

// Reads `rows` rows of `samples` samples each, in chunks of at most 1 MiB (at least one row)
// through one reusable buffer; `sink(row, bytes)` converts each row.
template <typename Sink>
void ReadRows(TFitsStream& in, std::vector<uint8_t>& buffer, int32_t bitpix, uint64_t samples,
              int rows, Sink&& sink) {
  const uint64_t row_bytes = CheckedRowBytes(bitpix, samples);
  // A row of 6000 16-bit samples takes 12000 bytes, so a chunk holds 1048576 / 12000 = 87 rows; a
  // row longer than a chunk gives 0, which is raised to 1. The division needs row_bytes above 0,
  // which holds because both readers refuse axes shorter than 1.
  const int rows_per_chunk = static_cast<int>(std::min<uint64_t>(
      std::max<uint64_t>(1, kChunkBytes / row_bytes), static_cast<uint64_t>(rows)));
  buffer.resize(static_cast<size_t>(rows_per_chunk) * row_bytes);
  for (int first = 0; first < rows; first += rows_per_chunk) {
    // The last chunk may be shorter: 100 rows at 87 per chunk are read as 87 and 13.
    const int count = std::min(rows_per_chunk, rows - first);
    if (!in.Read(buffer.data(), static_cast<uint64_t>(count) * row_bytes)) {
      Fail("Unexpected end of FITS data.");
    }
    // The pointer handed to sink is valid only during the call, as the next chunk overwrites the
    // buffer.
    for (int i = 0; i < count; ++i) sink(first + i, buffer.data() + i * row_bytes);
  }
}

// Takes the size from plane, which must be allocated already, and leaves the stream just behind
// the samples read, so repeated calls read consecutive FITS planes.
void ReadPlane(TFitsStream& in, std::vector<uint8_t>& buffer, const TSampleFormat& format,
               TDoubleImage& plane) {
  const uint64_t width = static_cast<uint64_t>(plane.width());
  ReadRows(in, buffer, format.bitpix, width, plane.height(), [&](int row, const uint8_t* bytes) {
    ConvertRow(bytes, width, format, plane.row(row));
  });
}

// Swaps rows in place from the outside in; of 5 rows, 0 and 4 then 1 and 3 change places and row 2
// stays.
void FlipRows(TDoubleImage& plane) {
  for (int top = 0, bottom = plane.height() - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(plane.row(top), plane.row(top) + plane.width(), plane.row(bottom));
  }
}

// Called before the planes are allocated, so a short file that announces a huge image fails early.
void CheckDataLeft(const TFitsStream& in, int32_t bitpix, uint64_t samples) {
  if (in.Remaining() < BytesPerSample(bitpix) * samples) Fail("Unexpected end of FITS data.");
}

// The layout a colour read uses: the requested one, or the automatic choice.
int32_t ResolveLayout(int32_t requested, const TFitsHeader& header, const TFitsColorInfo& info) {
  // An explicit request is not checked here; the switch in ReadFitsRGBEx tests whether it suits
  // the axes.
  if (requested != kFitsLayoutAuto) return requested;
  // A cube with one or two planes is read as mono. Interleaved data are never detected: a 3 x 640
  // x 480 cube counts as planar unless the caller asks otherwise.
  if (header.Naxis != 2) return info.Naxis3 < 3 ? kFitsLayoutMono : kFitsLayoutPlanar;
  return info.BayerPattern.empty() ? kFitsLayoutMono : kFitsLayoutBayer;
}

}  // namespace

TFitsImageHdu FindFitsImageHdu(const std::string& file) {
  TFitsStream in(file);
  return LocateFitsImage(in);
}

bool ReadFitsImage(const std::string& file, TDoubleImage& plane, TFitsHeader& header) {
  TFitsStream in(file);
  const TFitsImageHdu hdu = LocateFitsImage(in);
  TFitsHeader h;
  int32_t missing_axis = 0;
  if (!ReadLenientFitsHeader(in, h, missing_axis)) {
    Fail("The file does not contain a supported FITS header or image data.");
  }
  // The parser resets h, so these two can be set only after it has run.
  h.Hdu = hdu.Index;
  h.ExtName = hdu.ExtName;
  if (h.Naxis < 2) Fail("The FITS file does not contain a 2D image (NAXIS < 2).");
  // Without every axis the data's layout is unknown; reading the first two as an image would
  // show garbage as if it were one.
  if (h.Naxis > 999) {
    Fail("The FITS header has NAXIS = " + std::to_string(h.Naxis) +
         ", more than the 999 axes FITS allows.");
  }
  // With NAXIS = 3 or more, the further axes must be present, but only the first plane is read.
  if (missing_axis > 0) {
    Fail("The FITS header has NAXIS = " + std::to_string(h.Naxis) + " but no valid NAXIS" +
         std::to_string(missing_axis) + ".");
  }
  CheckPlaneSize(h.Naxis1, h.Naxis2);
  CheckScaling(h);
  const uint64_t pixels = static_cast<uint64_t>(h.Naxis1) * static_cast<uint64_t>(h.Naxis2);
  CheckDataLeft(in, h.Bitpix, pixels);
  // Called for its check alone. ReadRows repeats it, but by then the image would have been
  // allocated.
  CheckedRowBytes(h.Bitpix, static_cast<uint64_t>(h.Naxis1));

  TDoubleImage result(h.Naxis1, h.Naxis2);
  std::vector<uint8_t> buffer;
  ReadPlane(in, buffer, SampleFormatOf(h), result);
  if (h.RowOrder == "BOTTOM-UP") FlipRows(result);
  plane = std::move(result);
  header = std::move(h);
  return true;
}

bool ReadFitsRGB(const std::string& file, TFitsRGBImage& image, TFitsHeader& header,
                 TFitsColorInfo& info) {
  return ReadFitsRGBEx(file, image, header, info, TFitsColorOptions());
}

bool ReadFitsRGBEx(const std::string& file, TFitsRGBImage& image, TFitsHeader& header,
                   TFitsColorInfo& info, const TFitsColorOptions& options) {
  // A failed read therefore leaves an empty image, while header and info keep their earlier
  // content.
  image = TFitsRGBImage();
  TFitsStream in(file);
  const TFitsImageHdu hdu = LocateFitsImage(in);
  TFitsHeader h;
  TFitsColorInfo ci;
  ReadStrictFitsHeader(in, h, ci);
  h.Hdu = hdu.Index;
  h.ExtName = hdu.ExtName;

  // info reports the layout as requested, so an automatic choice still reads kFitsLayoutAuto
  // there.
  ci.Layout = options.Layout;
  // This must precede ResolveLayout: a pattern given by the caller is enough to make the automatic
  // choice Bayer for a file with two axes.
  if (!options.BayerPattern.empty()) ci.BayerPattern = FitsTrimUpper(options.BayerPattern);
  // Only the low bit counts, as the pattern repeats every two pixels: an offset of 3 in the file
  // acts as 1, and together with an option of 1 it gives 0.
  ci.XBayerOffset = (ci.XBayerOffset ^ options.XBayerOffset) & 1;
  ci.YBayerOffset = (ci.YBayerOffset ^ options.YBayerOffset) & 1;
  const int32_t layout = ResolveLayout(ci.Layout, h, ci);

  // The strict parser fills the axes in ci alone. From here on h holds the picture's width and
  // height, which for interleaved data are NAXIS2 and NAXIS3.
  h.Naxis1 = ci.Naxis1;
  h.Naxis2 = ci.Naxis2;
  uint64_t planes = 1;
  switch (layout) {
    case kFitsLayoutMono:
      break;
    case kFitsLayoutPlanar:
      if (h.Naxis != 3 || ci.Naxis3 < 3) Fail("Planar RGB requires NAXIS3 >= 3.");
      planes = 3;
      break;
    case kFitsLayoutInterleaved:
      if (h.Naxis != 3 || ci.Naxis1 != 3) Fail("Interleaved RGB requires NAXIS1=3.");
      h.Naxis1 = ci.Naxis2;
      h.Naxis2 = ci.Naxis3;
      planes = 3;
      break;
    case kFitsLayoutBayer:
      if (h.Naxis != 2 && ci.Naxis3 != 1) Fail("Bayer requires a single image plane.");
      if (!IsValidBayerPattern(ci.BayerPattern)) Fail("Missing or unsupported Bayer pattern.");
      if (h.Naxis1 < 2 || h.Naxis2 < 2) Fail("Bayer image must be at least 2x2 pixels.");
      break;
    default:
      Fail("Invalid FITS color layout.");
  }

  CheckPlaneSize(h.Naxis1, h.Naxis2);
  CheckScaling(h);
  const uint64_t pixels = static_cast<uint64_t>(h.Naxis1) * static_cast<uint64_t>(h.Naxis2);
  // For interleaved data, planes stands for the three samples of a pixel, so the product holds
  // there too. A mono read of a cube needs only its first plane to be present.
  CheckDataLeft(in, h.Bitpix, planes * pixels);
  const uint64_t samples_per_row =
      static_cast<uint64_t>(h.Naxis1) * (layout == kFitsLayoutInterleaved ? 3 : 1);
  CheckedRowBytes(h.Bitpix, samples_per_row);

  const TSampleFormat format = SampleFormatOf(h);
  std::vector<uint8_t> buffer;
  TFitsRGBImage rgb;
  if (layout == kFitsLayoutBayer) {
    TDoubleImage mosaic(h.Naxis1, h.Naxis2);
    ReadPlane(in, buffer, format, mosaic);
    if (!Demosaic(mosaic, ci.BayerPattern, ci.XBayerOffset, ci.YBayerOffset, odmBilinear, rgb.R,
                  rgb.G, rgb.B)) {
      Fail("Bayer image is too small.");
    }
  } else {
    rgb.R = TDoubleImage(h.Naxis1, h.Naxis2);
    if (layout == kFitsLayoutInterleaved) {
      rgb.G = TDoubleImage(h.Naxis1, h.Naxis2);
      rgb.B = TDoubleImage(h.Naxis1, h.Naxis2);
      std::vector<double> samples(samples_per_row);
      ReadRows(in, buffer, h.Bitpix, samples_per_row, h.Naxis2, [&](int row, const uint8_t* bytes) {
        ConvertRow(bytes, samples_per_row, format, samples.data());
        double* r = rgb.R.row(row);
        double* g = rgb.G.row(row);
        double* b = rgb.B.row(row);
        for (int x = 0; x < h.Naxis1; ++x) {
          // Pixel x = 2 comes from samples 6, 7 and 8 of the row.
          r[x] = samples[3 * x];
          g[x] = samples[3 * x + 1];
          b[x] = samples[3 * x + 2];
        }
      });
    } else {
      ReadPlane(in, buffer, format, rgb.R);
      if (layout == kFitsLayoutPlanar) {
        rgb.G = TDoubleImage(h.Naxis1, h.Naxis2);
        rgb.B = TDoubleImage(h.Naxis1, h.Naxis2);
        ReadPlane(in, buffer, format, rgb.G);
        ReadPlane(in, buffer, format, rgb.B);
      } else {
        rgb.G = rgb.R;
        rgb.B = rgb.R;
      }
    }
  }
  // After demosaicing, so that the Bayer phase refers to the rows as stored.
  if (ci.RowOrder == "BOTTOM-UP") {
    FlipRows(rgb.R);
    FlipRows(rgb.G);
    FlipRows(rgb.B);
  }
  image = std::move(rgb);
  header = std::move(h);
  info = std::move(ci);
  return true;
}

std::string FitsInfoText(const TFitsHeader& header) {
  std::string text = "FITS: " + std::to_string(header.Naxis1) + " x " +
                     std::to_string(header.Naxis2) + " px, BITPIX=" + std::to_string(header.Bitpix);
  if (!header.ObjectName.empty()) text += ", OBJECT=" + header.ObjectName;
  if (!header.Filter.empty()) text += ", FILTER=" + header.Filter;
  if (!header.DateObs.empty()) text += ", DATE-OBS=" + header.DateObs;
  if (header.RowOrder == "BOTTOM-UP") {
    text += ", ROWORDER=BOTTOM-UP (rows flipped)";
  } else if (!header.RowOrder.empty()) {
    text += ", ROWORDER=" + header.RowOrder;
  }
  if (header.Hdu > 0) {
    text += ", extension " + std::to_string(header.Hdu);
    if (!header.ExtName.empty()) text += " (" + header.ExtName + ")";
  }
  return text;
}

}  // namespace orvo

/*
 * Reads the first image of an XISF file into planes of doubles, from a file or from memory.
 * Control runs through ordered steps joined by ||: the header length is checked, the XML parsed,
 * the geometry and format taken from the Image element, and then the pixels fetched, decompressed
 * and converted. Each step relies on what the one before it has checked or filled in. The two
 * pixel readers share these steps and differ in the fetch callback, which either views the
 * caller's bytes or reads from the open stream. The info reader stops before the pixels.
 */
#include "imageio/xisf.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <pugixml.hpp>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "common/numbers.h"
#include "common/text.h"
#include "imageio/image_limits.h"
#include "imageio/lz4_block.h"

namespace orvo {

namespace {

// Bounds width x height x channels. At 8 bytes a sample the largest accepted image needs
// 4000000000 bytes, so the size sums in ReadXisfPixels stay far below the 64-bit limit.
constexpr int64_t kMaxSamples = 500000000;
// The largest value of a signed 32-bit integer; an output within it also fits the 32-bit counter
// through which zlib is told the buffer size.
constexpr int64_t kMaxUncompressed = 2147483647;
// No valid stream expands further than this per compressed byte: an LZ4 length byte adds at
// most 255 output bytes, a deflate code pair of two bits at most 258 bytes.
constexpr int64_t kLz4MaxRatio = 255;
constexpr int64_t kZlibMaxRatio = 1032;

// The position in this table is the value of TXisfImage::SampleFormat, and kSampleSizes is indexed
// by the same number, so both tables and the switches over the format must change together.
constexpr std::string_view kSampleFormatNames[] = {"UInt8", "UInt16", "UInt32", "Float32",
                                                   "Float64"};
constexpr int kSampleSizes[] = {1, 2, 4, 4, 8};

// Returns at least one part, since empty text gives one empty part; callers therefore use element
// 0 without a check. Empty parts are kept: "a::b" gives "a", "" and "b". The parts are views into
// the caller's text, which must outlive them.
std::vector<std::string_view> Split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// The whole trimmed text must be one number: "12x", an empty text and a value beyond 64 bits all
// give def. Callers pass -1 as def where a negative value is refused anyway, so one test covers
// both cases.
int64_t ParseInt64Or(std::string_view text, int64_t def) {
  text = TrimControls(text);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return (ec == std::errc() && end == text.data() + text.size() && !text.empty()) ? value : def;
}

// A decimal number with "." as the only separator; def when it is not one or not finite.
double ParseDecimalOr(std::string_view text, double def) {
  text = TrimControls(text);
  // std::from_chars does not accept a leading plus sign, so it is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return def;
  // std::from_chars also accepts "inf" and "nan", which must not become a full-scale value.
  return std::isfinite(value) ? value : def;
}

// pugixml gives an empty string for a missing attribute, so callers cannot tell a missing one from
// an empty one here; BlockAttribute tests for presence itself where that matters.
std::string Attribute(const pugi::xml_node& node, const char* name) {
  return std::string(TrimControls(node.attribute(name).value()));
}

// The text directly inside an element (its character data, not that of its children).
std::string TextContent(const pugi::xml_node& node) {
  // Comments or child elements can break the character data into several nodes, so the pieces are
  // joined in document order.
  std::string text;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters that are not hex digits are skipped, so line breaks may fall even between the two
// digits of a byte. For "4 f0" the 4 waits in `high`, the f completes 4 * 16 + 15 = 79, and the
// last digit, left without a partner, adds nothing.
std::vector<uint8_t> DecodeHex(std::string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  int high = -1;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64; padding may be left out. Throws on any other character or a bad length.
std::vector<uint8_t> DecodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') clean += c;
  }
  size_t length = clean.size();
  size_t padding = 0;
  // Takes off at most two padding characters; a third one stays in the text and fails later as a
  // bad character or a bad length.
  while (length > 0 && clean[length - 1] == '=' && padding < 2) {
    --length;
    ++padding;
  }
  // A single left-over digit carries 6 bits, too few for a byte, so a remainder of 1 is impossible
  // in valid data. When padding is present it has to complete the last group of four.
  if (length % 4 == 1 || (padding > 0 && (length + padding) % 4 != 0)) {
    throw std::runtime_error("invalid Base64 data (bad length)");
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(length / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < length; ++i) {
    const int digit = Base64Digit(clean[i]);
    if (digit < 0) throw std::runtime_error("invalid Base64 data (bad character)");
    // Four digits of 6 bits gather into 24 bits, which are then written as three bytes, the
    // highest first.
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    if (++count == 4) {
      bytes.push_back(static_cast<uint8_t>(bits >> 16));
      bytes.push_back(static_cast<uint8_t>(bits >> 8));
      bytes.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two left-over digits hold 12 bits, of which the upper 8 are data; three hold 18 bits, of which
  // the upper 16 are. For "TQ==" the digits 19 and 16 give 19 * 64 + 16 = 1232, and 1232 >> 4 is
  // 77, the letter M.
  if (count == 2) {
    bytes.push_back(static_cast<uint8_t>(bits >> 4));
  } else if (count == 3) {
    bytes.push_back(static_cast<uint8_t>(bits >> 10));
    bytes.push_back(static_cast<uint8_t>(bits >> 2));
  }
  return bytes;
}

// Any encoding other than "hex", a missing one included, is taken as Base64, so unsuitable text
// throws from DecodeBase64.
std::vector<uint8_t> DecodeText(std::string_view text, std::string_view encoding) {
  if (EqualsIgnoreCase(TrimControls(encoding), "hex")) return DecodeHex(text);
  return DecodeBase64(text);
}

// Checks the signature and the header length against the file size; `bytes` holds at least
// the first 16 bytes of the file when it has them.
bool HeaderLength(std::span<const uint8_t> bytes, uint64_t file_size, uint32_t& length,
                  std::string& error) {
  // The size is tested first because memcmp would otherwise read past a shorter buffer.
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "XISF0100", 8) != 0) {
    error = "not an XISF 1.0 file";
    return false;
  }
  if (bytes.size() < 16) {
    error = "damaged XISF header";
    return false;
  }
  // The length is stored with its lowest byte first; putting it together by shifts gives the same
  // value on any host.
  length = static_cast<uint32_t>(bytes[8]) | static_cast<uint32_t>(bytes[9]) << 8 |
           static_cast<uint32_t>(bytes[10]) << 16 | static_cast<uint32_t>(bytes[11]) << 24;
  // Both callers pass a file size that covers the 16 bytes tested above, so the subtraction does
  // not wrap. Comparing this way round also avoids adding 16 to a length near the 32-bit limit.
  if (length == 0 || length > file_size - 16) {
    error = "damaged XISF header";
    return false;
  }
  return true;
}

// Parses the XML header (bytes 16 .. 16 + length) and finds the first Image element.
bool ReadXisfHeader(std::span<const uint8_t> bytes, uint32_t length, pugi::xml_document& doc,
                    pugi::xml_node& image_node, std::string& error) {
  // The caller must have checked that 16 + length bytes are present. Malformed XML throws, whereas
  // a well-formed header without an image returns false.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(bytes.data() + 16, length, pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    throw std::runtime_error(std::string("XML error in the XISF header: ") + parsed.description() +
                             " at offset " + std::to_string(parsed.offset));
  }
  // Only direct children of the root element are looked at, and the first match wins.
  for (const pugi::xml_node& child : doc.document_element().children()) {
    if (child.type() == pugi::node_element && EqualsIgnoreCase(child.name(), "Image")) {
      // The node is a handle into `doc`, so the document has to stay alive as long as the node is
      // used; the callers declare both side by side.
      image_node = child;
      return true;
    }
  }
  error = "the XISF file has no image";
  return false;
}

std::string FormatTooLarge(int width, int height, int channels) {
  return "image too large (" + std::to_string(width) + " x " + std::to_string(height) + " x " +
         std::to_string(channels) + ")";
}

// An attribute of the image's data block. XISF puts the block attributes of an embedded block
// (compression, subblocks) on its <Data> element; older writers put them on <Image>.
std::string BlockAttribute(const pugi::xml_node& image, const char* name) {
  const std::string location = Attribute(image, "location");
  if (AsciiLower(TrimControls(Split(location, ':')[0])) == "embedded") {
    const pugi::xml_node data = image.child("Data");
    // Presence decides here, not content: an attribute that <Data> carries with an empty value
    // still overrides the one on <Image>.
    if (data && data.attribute(name)) return Attribute(data, name);
  }
  return Attribute(image, name);
}

// Everything of the image element except its pixels.
bool ParseImageElement(const pugi::xml_node& node, TXisfImage& image, std::string& error) {
  const std::string geometry = Attribute(node, "geometry");
  // Exactly three parts are accepted, width, height and channels, as in "640:480:3". The parts
  // view `geometry`, which is why that string is kept in a local.
  const std::vector<std::string_view> dims = Split(geometry, ':');
  if (dims.size() <= 2) {
    error = "image geometry \"" + geometry + "\" not supported (2D images only)";
    return false;
  }
  if (dims.size() >= 4) {
    error = "images with more than 2 dimensions are not supported";
    return false;
  }
  // A part that is not a number becomes 0 and is then refused together with zero and negative
  // sizes.
  image.Width = ParseIntOr(dims[0], 0);
  image.Height = ParseIntOr(dims[1], 0);
  image.Channels = ParseIntOr(dims[2], 0);
  if (image.Width < 1 || image.Height < 1 || image.Channels < 1) {
    error = "bad image geometry";
    return false;
  }
  error = ImageSizeProblem(image.Width, image.Height);
  if (!error.empty()) return false;
  // Width x height fits in 64 bits; the channels multiply in only once that is known to be small.
  const int64_t pixels = static_cast<int64_t>(image.Width) * image.Height;
  // The || keeps the product in range: it is formed only when pixels is at most 500000000, and
  // with a 32-bit channel count that stays near 1.07e18, well within int64_t.
  if (pixels > kMaxSamples || pixels * image.Channels > kMaxSamples) {
    error = FormatTooLarge(image.Width, image.Height, image.Channels);
    return false;
  }

  const std::string format = Attribute(node, "sampleFormat");
  // -1 marks "no match yet". On failure the field goes back to 0, so that it remains a valid index
  // into the format tables.
  image.SampleFormat = -1;
  for (int i = 0; i < 5; ++i) {
    if (EqualsIgnoreCase(format, kSampleFormatNames[i])) image.SampleFormat = i;
  }
  if (image.SampleFormat < 0) {
    image.SampleFormat = 0;
    error = "unsupported sample format \"" + format + "\"";
    return false;
  }

  image.ColorSpace = Attribute(node, "colorSpace");
  if (image.ColorSpace.empty()) image.ColorSpace = "Gray";
  image.Compression = BlockAttribute(node, "compression");
  switch (image.SampleFormat) {
    case 0:
      image.MaxValue = 255;
      break;
    case 1:
      image.MaxValue = 65535;
      break;
    case 2:
      image.MaxValue = 4294967295.0;
      break;
    default: {
      // Float samples have no natural full scale, so the upper bound is used: "0:1" gives 1. A
      // missing, malformed or negative bound gives 0, which stands for unknown.
      const std::string attribute = Attribute(node, "bounds");
      const std::vector<std::string_view> bounds = Split(attribute, ':');
      image.MaxValue = bounds.size() == 2 ? std::max(0.0, ParseDecimalOr(bounds[1], 0)) : 0;
    }
  }

  for (const pugi::xml_node& child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) == "FITSKeyword") {
      std::string value = Attribute(child, "value");
      // A quoted FITS string loses its outer quotes, and each doubled quote inside becomes one:
      // 'it''s' turns into it's. The size test keeps a lone quote from making size() - 2 wrap
      // around.
      if (value.size() > 1 && value.front() == '\'') {
        const std::string inner = value.substr(1, value.size() - 2);
        value.clear();
        for (size_t i = 0; i < inner.size(); ++i) {
          value += inner[i];
          if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
        }
        // The quotes shielded any padding inside them from the trim in Attribute, so the value is
        // trimmed again.
        value = std::string(TrimControls(value));
      }
      image.Keywords.push_back(AsciiUpper(Attribute(child, "name")) + "=" + value);
    } else if (std::string_view(child.name()) == "ColorFilterArray") {
      image.CfaPattern = AsciiUpper(Attribute(child, "pattern"));
    }
  }
  // The ColorFilterArray element takes precedence; the BAYERPAT keyword is consulted when that
  // gave no pattern. The first BAYERPAT line decides, even when its value is empty.
  if (image.CfaPattern.empty()) {
    for (const std::string& line : image.Keywords) {
      const size_t eq = line.find('=');
      if (EqualsIgnoreCase(std::string_view(line).substr(0, eq), "BAYERPAT")) {
        if (eq != std::string::npos) image.CfaPattern = AsciiUpper(line.substr(eq + 1));
        break;
      }
    }
  }
  return true;
}

// Gives `size` bytes of the file from `position` (checked to lie inside it) as `block`, using
// `storage` when they have to be read.
using TAttachmentFetch =
    std::function<bool(uint64_t position, uint64_t size, std::vector<uint8_t>& storage,
                       std::span<const uint8_t>& block)>;

// The bytes of the image's data block; decoded text goes into `storage`. Of an attached block
// at most `max_attached` bytes are fetched: the pixels never need more.
bool ReadXisfDataBlock(const pugi::xml_node& node, uint64_t file_size,
                       const TAttachmentFetch& fetch, uint64_t max_attached,
                       std::vector<uint8_t>& storage, std::span<const uint8_t>& block,
                       std::string& error) {
  const std::string location = Attribute(node, "location");
  const std::vector<std::string_view> parts = Split(location, ':');
  // The first part always exists, and the further parts are counted before use. The block kinds
  // need different numbers of them: attachment:position:size, inline:encoding, or embedded alone.
  const std::string kind = AsciiLower(TrimControls(parts[0]));
  if (kind == "attachment" && parts.size() >= 3) {
    const int64_t position = ParseInt64Or(parts[1], -1);
    const int64_t size = ParseInt64Or(parts[2], -1);
    const auto end = static_cast<int64_t>(file_size);
    // Testing the position first and comparing the size with end - position avoids the sum
    // position + size, which could overflow for large values from the file.
    if (position < 0 || size < 0 || position > end || size > end - position) {
      error = "data block outside the file";
      return false;
    }
    // Cutting the request to max_attached means an oversized block costs no extra memory. Whether
    // enough bytes arrived is left to ReadXisfPixels or the decompressor.
    if (!fetch(static_cast<uint64_t>(position), std::min(static_cast<uint64_t>(size), max_attached),
               storage, block)) {
      error = "data block outside the file";
      return false;
    }
    return true;
  }
  if (kind == "inline" && parts.size() >= 2) {
    storage = DecodeText(TextContent(node), parts[1]);
    // The block is a view of `storage`, so the caller must neither change nor free `storage` while
    // it uses the block.
    block = storage;
    return true;
  }
  if (kind == "embedded") {
    const pugi::xml_node data = node.child("Data");
    if (!data) {
      error = "embedded data without <Data>";
      return false;
    }
    storage = DecodeText(TextContent(data), data.attribute("encoding").value());
    block = storage;
    return true;
  }
  error = "unsupported data location \"" + location + "\"";
  return false;
}

// Succeeds only when the stream ends and has filled `out` exactly; shorter, longer and truncated
// streams all fail.
bool Inflate(std::span<const uint8_t> in, std::span<uint8_t> out) {
  // zlib counts the available input in a uInt, so a larger input would be cut by the cast below.
  if (in.size() > std::numeric_limits<uInt>::max()) return false;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  // A zero-length output still needs a valid pointer for zlib to report a full buffer.
  Bytef spare = 0;
  stream.next_out = out.empty() ? &spare : out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // With Z_FINISH the whole stream has to be expanded in this one call, since all the input and
  // all the output space are supplied at once.
  const int result = inflate(&stream, Z_FINISH);
  const bool ok = result == Z_STREAM_END && stream.total_out == out.size();
  inflateEnd(&stream);
  return ok;
}

// Output byte k * s + i = input byte i * n + k; the last length mod s bytes stay in place.
std::vector<uint8_t> Unshuffle(const std::vector<uint8_t>& in, size_t item_size) {
  // Shuffled data holds the first bytes of all items, then all second bytes, and so on. With item
  // size 2, seven bytes a b c d e f t give n = 3 and come out as a d b e c f t, where t is the
  // tail.
  const size_t n = in.size() / item_size;
  // Data shorter than one item has nothing to reorder; a very large item size from the file ends
  // here too.
  if (n == 0) return in;
  std::vector<uint8_t> out(in.size());
  for (size_t i = 0; i < item_size; ++i) {
    const uint8_t* from = in.data() + i * n;
    for (size_t k = 0; k < n; ++k) out[k * item_size + i] = from[k];
  }
  const size_t tail = n * item_size;
  std::memcpy(out.data() + tail, in.data() + tail, in.size() - tail);
  return out;
}

// T is the sample type in the file. `data` must hold width x height x channels samples and
// image.Planes must already have its final size, as nothing is checked here. The data need not be
// aligned for T, because it is read byte by byte.
template <typename T>
void ConvertPlanes(const uint8_t* data, bool planar, bool big_endian, TXisfImage& image) {
  const size_t width = static_cast<size_t>(image.Width);
  const size_t height = static_cast<size_t>(image.Height);
  const size_t channels = static_cast<size_t>(image.Channels);
  const size_t pixel_step = planar ? 1 : channels;
  for (size_t c = 0; c < channels; ++c) {
    TDoubleImage& plane = image.Planes[c];
    for (size_t y = 0; y < height; ++y) {
      // Index of the row's first sample. For a 4 x 3 image with 3 channels, channel 1 and row 2
      // start at 8 + 12 = 20 when planar, and at 8 * 3 + 1 = 25 when the channels are interleaved.
      const size_t first = planar ? (width * y) + c * width * height : (width * y) * channels + c;
      const uint8_t* p = data + first * sizeof(T);
      double* row = plane.row(static_cast<int>(y));
      for (size_t x = 0; x < width; ++x, p += pixel_step * sizeof(T)) {
        using U = std::conditional_t<
            sizeof(T) == 1, uint8_t,
            std::conditional_t<sizeof(T) == 2, uint16_t,
                               std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
        // Collected in an unsigned integer as wide as T, because std::bit_cast needs equal sizes;
        // for float and double this keeps the exact bit pattern.
        U bits = 0;
        for (size_t b = 0; b < sizeof(T); ++b) {
          // For a 16-bit sample, byte 0 is shifted by 8 in big-endian data and by 0 in
          // little-endian data, whatever the order of the host.
          const size_t shift = 8 * (big_endian ? sizeof(T) - 1 - b : b);
          bits = static_cast<U>(bits | static_cast<U>(static_cast<U>(p[b]) << shift));
        }
        row[x] = static_cast<double>(std::bit_cast<T>(bits));
      }
    }
  }
}

// The uncompressed size a compression attribute claims, -1 when it names none.
int64_t ClaimedUncompressedSize(const std::string& compression) {
  // "lz4+sh:1000:2" gives 1000. An unreadable size gives -1 too, and the caller leaves that case
  // to XisfDecompress, which reports it.
  const std::vector<std::string_view> parts = Split(TrimControls(compression), ':');
  return parts.size() >= 2 ? ParseInt64Or(parts[1], -1) : -1;
}

// No stream of the three codecs grows by more than this over its uncompressed size (LZ4 by
// 1/255 and 16 bytes, deflate by 5 bytes per stored block of 16 KiB).
uint64_t MaxCompressedSize(uint64_t uncompressed) {
  return uncompressed + uncompressed / 8 + 65536;
}

// The pixels of the parsed image element `node`: its data block fetched, decompressed and
// converted into `image.Planes`. The uncompressed size the file claims is checked against
// what the image needs before anything is allocated for it.
bool ReadXisfPixels(const pugi::xml_node& node, uint64_t file_size, const TAttachmentFetch& fetch,
                    TXisfImage& image, std::string& error) {
  // Relies on ParseImageElement having succeeded: the format is then a valid index and the sample
  // count is bounded.
  const uint64_t sample_size = static_cast<uint64_t>(kSampleSizes[image.SampleFormat]);
  const uint64_t required = static_cast<uint64_t>(image.Channels) *
                            static_cast<uint64_t>(image.Width) *
                            static_cast<uint64_t>(image.Height) * sample_size;
  // Without compression the block is the pixels themselves, so nothing beyond `required` is worth
  // fetching.
  uint64_t max_attached = required;
  if (!image.Compression.empty()) {
    const int64_t claimed = ClaimedUncompressedSize(image.Compression);
    // A block that unpacks to less than the image needs can be refused before anything is read. A
    // claim of -1 passes, so that XisfDecompress can give the more precise message.
    if (claimed >= 0 && static_cast<uint64_t>(claimed) < required) {
      error = "XISF data block too short";
      return false;
    }
    const uint64_t most = static_cast<uint64_t>(kMaxImagePlanePixels) *
                          static_cast<uint64_t>(image.Channels) * sample_size;
    // Sizes beyond what any block may hold are the decompressor's to refuse.
    if (claimed > 0 && claimed <= kMaxUncompressed && static_cast<uint64_t>(claimed) > most) {
      error = "Image too large: its data claim " + std::to_string(claimed) +
              " bytes uncompressed, at most " + std::to_string(kMaxImagePlanePixels) +
              " pixels per plane.";
      return false;
    }
    // An unreadable claim counts as 0 and leaves an allowance of 65536 bytes, as the decompressor
    // will refuse the attribute whatever the data hold.
    max_attached = MaxCompressedSize(claimed > 0 ? static_cast<uint64_t>(claimed) : 0);
  }

  std::vector<uint8_t> storage;
  std::span<const uint8_t> block;
  std::vector<uint8_t> decoded;
  if (!ReadXisfDataBlock(node, file_size, fetch, max_attached, storage, block, error)) {
    return false;
  }
  if (!image.Compression.empty()) {
    if (!XisfDecompress(block, image.Compression, BlockAttribute(node, "subblocks"), decoded,
                        error)) {
      return false;
    }
    // Swapping with an empty vector gives the memory back, which clear() would not do. `block` may
    // still point into the old storage at this moment, so it has to be redirected before its next
    // use.
    std::vector<uint8_t>().swap(storage);  // the compressed bytes are no longer needed
    block = decoded;
  }

  // Planar is the default: only "Normal" selects interleaved channels. Likewise, a missing
  // byteOrder means little-endian.
  const bool planar = !EqualsIgnoreCase(Attribute(node, "pixelStorage"), "Normal");
  const bool big_endian = EqualsIgnoreCase(Attribute(node, "byteOrder"), "big");
  // The last check before ConvertPlanes, which reads exactly `required` bytes without testing. It
  // catches attached, inline and embedded blocks that are too short; extra bytes are ignored.
  if (block.size() < required) {
    error = "XISF data block too short";
    return false;
  }
  // Each plane built in place: assign() would fill every plane by copying a zeroed prototype.
  image.Planes.resize(static_cast<size_t>(image.Channels));
  for (TDoubleImage& plane : image.Planes) plane = TDoubleImage(image.Width, image.Height);
  switch (image.SampleFormat) {
    case 0:
      ConvertPlanes<uint8_t>(block.data(), planar, big_endian, image);
      break;
    case 1:
      ConvertPlanes<uint16_t>(block.data(), planar, big_endian, image);
      break;
    case 2:
      ConvertPlanes<uint32_t>(block.data(), planar, big_endian, image);
      break;
    case 3:
      ConvertPlanes<float>(block.data(), planar, big_endian, image);
      break;
    // ParseImageElement lets through only the formats 0 to 4, so this case is Float64.
    default:
      ConvertPlanes<double>(block.data(), planar, big_endian, image);
      break;
  }
  return true;
}

// Reads the signature and the XML header of an open file into `bytes` (16 + length bytes).
bool ReadHeaderBytes(std::ifstream& in, uint64_t& file_size, std::vector<uint8_t>& bytes,
                     uint32_t& length, std::string& error) {
  in.seekg(0, std::ios::end);
  // A file that could not be opened ends up with -1 here and is reported below.
  const std::streamoff end = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  file_size = end > 0 ? static_cast<uint64_t>(end) : 0;
  bytes.assign(16, 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), 16);
  // A short file keeps just the bytes it really has, so HeaderLength can tell a foreign file from
  // a truncated one: 5 bytes are "not an XISF 1.0 file", while 10 bytes with the right signature
  // are a damaged header.
  bytes.resize(in ? 16 : static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  // For a negative end HeaderLength is not called and sets no message, so the general one is
  // filled in. This relies on the callers having cleared `error` beforehand.
  if (end < 0 || !HeaderLength(bytes, file_size, length, error)) {
    if (error.empty()) error = "not an XISF 1.0 file";
    return false;
  }
  // The length was checked against the file size, so this read is bounded by the file.
  bytes.resize(16 + static_cast<size_t>(length));
  // The resize kept the first 16 bytes, so the XML goes behind them and ReadXisfHeader finds it at
  // the same offset as in a file held in memory.
  if (!in.read(reinterpret_cast<char*>(bytes.data()) + 16, length)) {
    error = "damaged XISF header";
    return false;
  }
  return true;
}

}  // namespace

// Splits the attribute into codec, size and item size, expands the subblocks one after another
// into `data`, and undoes the byte shuffle at the end.
bool XisfDecompress(std::span<const uint8_t> raw, const std::string& compression,
                    const std::string& subblocks, std::vector<uint8_t>& data, std::string& error) {
  data.clear();
  if (TrimControls(compression).empty()) {
    data.assign(raw.begin(), raw.end());
    return true;
  }
  const std::vector<std::string_view> parts = Split(TrimControls(compression), ':');
  if (parts.size() == 1) {
    error = "bad compression \"" + compression + "\"";
    return false;
  }
  std::string codec = AsciiLower(TrimControls(parts[0]));
  // The suffix marks shuffled bytes and is removed so that the codec name can be compared:
  // "zlib+sh" becomes "zlib".
  const bool shuffled = codec.size() >= 3 && codec.ends_with("+sh");
  if (shuffled) codec.resize(codec.size() - 3);
  const int64_t total = ParseInt64Or(parts[1], -1);
  const int64_t item_size = parts.size() >= 3 ? ParseInt64Or(parts[2], 1) : 1;
  if (total < 0 || total > kMaxUncompressed) {
    error = "bad compression size";
    return false;
  }
  const bool zlib = codec == "zlib";
  if (!zlib && codec != "lz4" && codec != "lz4hc") {
    error = "unsupported XISF compression \"" + codec + "\" (zlib, lz4 and lz4hc are read)";
    return false;
  }

  // Without a subblocks attribute the whole block is treated as one entry, so a single loop serves
  // both cases: 500 bytes that unpack to 2000 give "500,2000".
  const std::string blocks = TrimControls(subblocks).empty()
                                 ? std::to_string(raw.size()) + "," + std::to_string(total)
                                 : std::string(TrimControls(subblocks));
  const auto raw_size = static_cast<int64_t>(raw.size());
  int64_t in_pos = 0;
  int64_t out_pos = 0;
  for (std::string_view entry : Split(blocks, ':')) {
    const std::vector<std::string_view> sizes = Split(entry, ',');
    if (sizes.size() != 2) {
      error = "bad subblocks";
      return false;
    }
    const int64_t packed = ParseInt64Or(sizes[0], -1);
    const int64_t unpacked = ParseInt64Or(sizes[1], -1);
    // Each entry must fit into what is left of the input and of the declared total. This keeps
    // in_pos <= raw_size and out_pos <= total, so the subtractions do not go negative.
    if (packed < 0 || unpacked < 0 || packed > raw_size - in_pos || unpacked > total - out_pos) {
      error = "bad subblock sizes";
      return false;
    }
    const char* damaged = zlib ? "zlib data damaged" : "LZ4 data damaged";
    // Refuse what no valid stream could expand to before allocating for it.
    if (unpacked > packed * (zlib ? kZlibMaxRatio : kLz4MaxRatio)) {
      error = damaged;
      return false;
    }
    // Growing may move the buffer, so the output span is taken afresh after each resize; what
    // earlier subblocks wrote is preserved.
    data.resize(static_cast<size_t>(out_pos + unpacked));
    const std::span<const uint8_t> in =
        raw.subspan(static_cast<size_t>(in_pos), static_cast<size_t>(packed));
    const std::span<uint8_t> out(data.data() + out_pos, static_cast<size_t>(unpacked));
    if (!(zlib ? Inflate(in, out) : Lz4DecodeBlock(in, out))) {
      data.clear();
      error = damaged;
      return false;
    }
    in_pos += packed;
    out_pos += unpacked;
  }
  // The loop rules out too much output, but the entries may add up to less than the declared
  // total.
  if (out_pos != total) {
    data.clear();
    error = "decompressed size differs";
    return false;
  }
  // The shuffle spans the complete data and not the single subblocks, so it can be undone only
  // once all of them are in place.
  if (shuffled && item_size > 1 && !data.empty()) {
    data = Unshuffle(data, static_cast<size_t>(item_size));
  }
  return true;
}

bool ReadXisfImageFromBytes(std::span<const uint8_t> bytes, TXisfImage& image, std::string& error) {
  image = TXisfImage();
  error.clear();
  uint32_t length = 0;
  pugi::xml_document doc;
  pugi::xml_node node;
  // Hands out a view without copying. ReadXisfDataBlock has already checked the range against
  // bytes.size(), as subspan itself does not check it.
  const TAttachmentFetch fetch = [bytes](uint64_t position, uint64_t size, std::vector<uint8_t>&,
                                         std::span<const uint8_t>& block) {
    block = bytes.subspan(static_cast<size_t>(position), static_cast<size_t>(size));
    return true;
  };
  // The order is essential: each call uses the length, node or image fields set by the one before,
  // and || stops at the first failure.
  if (!HeaderLength(bytes, bytes.size(), length, error) ||
      !ReadXisfHeader(bytes, length, doc, node, error) || !ParseImageElement(node, image, error) ||
      !ReadXisfPixels(node, bytes.size(), fetch, image, error)) {
    image = TXisfImage();
    return false;
  }
  return true;
}

bool ReadXisfImage(const std::string& file, TXisfImage& image, std::string& error) {
  image = TXisfImage();
  error.clear();
  // Only the header and the image's own data block are read, never the whole file: a sparse
  // or padded file costs no more than the image it holds.
  std::ifstream in(file, std::ios::binary);
  uint64_t file_size = 0;
  std::vector<uint8_t> header;
  uint32_t length = 0;
  pugi::xml_document doc;
  pugi::xml_node node;
  const TAttachmentFetch fetch = [&in](uint64_t position, uint64_t size,
                                       std::vector<uint8_t>& storage,
                                       std::span<const uint8_t>& block) {
    storage.resize(static_cast<size_t>(size));
    // Clears any leftover end-of-file or failure state, which would make the seek or the read
    // fail.
    in.clear();
    in.seekg(static_cast<std::streamoff>(position));
    if (!in.read(reinterpret_cast<char*>(storage.data()), static_cast<std::streamsize>(size))) {
      return false;
    }
    // `storage` belongs to ReadXisfPixels and outlives this call, so the view stays valid after
    // the lambda returns.
    block = storage;
    return true;
  };
  if (!ReadHeaderBytes(in, file_size, header, length, error) ||
      !ReadXisfHeader(header, length, doc, node, error) || !ParseImageElement(node, image, error) ||
      !ReadXisfPixels(node, file_size, fetch, image, error)) {
    image = TXisfImage();
    return false;
  }
  return true;
}

// Goes no further than the header, so success says nothing about the data block: its location,
// size and compression are not checked here.
bool ReadXisfInfo(const std::string& file, TXisfImage& image, std::string& error) {
  image = TXisfImage();
  error.clear();
  std::ifstream in(file, std::ios::binary);
  uint64_t file_size = 0;
  std::vector<uint8_t> bytes;
  uint32_t length = 0;
  // No reset is needed on this path, since `image` is still in its default state; it is below,
  // where ParseImageElement may have filled some fields.
  if (!ReadHeaderBytes(in, file_size, bytes, length, error)) return false;
  pugi::xml_document doc;
  pugi::xml_node node;
  if (!ReadXisfHeader(bytes, length, doc, node, error) || !ParseImageElement(node, image, error)) {
    image = TXisfImage();
    return false;
  }
  return true;
}

}  // namespace orvo

/*
 * Reads FITS headers card by card and finds the HDU that holds the image. LocateFitsImage walks
 * from header to header, using the sizes ReadHduLayout computes, and leaves the stream at the
 * start of the chosen header; ReadLenientFitsHeader or ReadStrictFitsHeader must be called from
 * that point and moves the stream on to the data. The lenient parser passes over values it cannot
 * parse and reports through its result and missing_axis, while the strict one throws. They share
 * TFitsStream, whose position and file size are checked before bytes are read or skipped.
 */
#include "imageio/fits_header.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace orvo {

namespace {

// Headers and data are padded to a multiple of this, so an HDU starts on such a boundary. One
// block holds 36 cards.
constexpr uint64_t kBlockSize = 2880;
constexpr size_t kCardSize = 80;
constexpr int32_t kMaxAxes = 999;  // the FITS standard's limit
constexpr const char* kNotPrimary = "Only an uncompressed primary FITS image is supported.";

// 64-bit integers are absent here although ReadHduLayout can size them, so an IMAGE extension with
// BITPIX = 64 is located and then refused by the parsers.
bool IsSupportedBitpix(int32_t bitpix) {
  return bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == -32 || bitpix == -64;
}

// The whole text must be one integer: empty text, a value too large for Int, or leftovers as in
// "16.0" give nullopt.
template <typename Int>
std::optional<Int> ParseInteger(std::string_view text) {
  text = TrimControls(text);
  // std::from_chars takes no leading plus, so it is dropped. "+-5" keeps its plus and therefore
  // fails instead of being read as -5.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Fortran "D" exponents are accepted; "." is the only decimal separator.
std::optional<double> ParseNumber(std::string_view text) {
  // Upper-casing first lets one replacement cover both cases: "1.5d3" becomes "1.5E3", which is
  // 1500.
  std::string upper = FitsTrimUpper(text);
  for (char& c : upper) {
    if (c == 'D') c = 'E';
  }
  std::string_view s = upper;
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // std::from_chars also reads INF and NAN, so the finite test is what keeps them out of BSCALE,
  // BZERO and the other numbers.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// text must start with the opening quote, which is skipped unseen. A doubled quote stands for one,
// so 'it''s' gives it's. Whatever follows the closing quote, such as a comment, is ignored;
// without a closing quote the rest of the text is returned and closed stays false.
std::string FitsQuotedString(std::string_view text, bool& closed) {
  std::string value;
  closed = false;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '\'') {
      value += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\'') {
      value += '\'';
      // Steps over the second quote of the pair, which would otherwise be taken for the closing
      // one.
      ++i;
    } else {
      closed = true;
      break;
    }
  }
  return value;
}

namespace {

std::string CardKeyword(std::string_view card) {
  return std::string(TrimControls(card.substr(0, 8)));
}

// The value indicator is an equals sign in the ninth column. The tenth is not checked, and the
// callers take the value from index 10 on. Cards without the sign, such as END, have an empty
// value.
bool HasValue(std::string_view card) { return card.size() > 9 && card[8] == '='; }

// Value of a card for the lenient header: a quoted string keeps its inner and trailing spaces.
std::string LenientValue(std::string_view card) {
  if (!HasValue(card)) return "";
  const std::string_view text = TrimControls(card.substr(10));
  if (text.size() > 1 && text.front() == '\'') {
    bool closed = false;
    // closed is not looked at: an unterminated string counts with everything up to the end of the
    // card.
    return FitsQuotedString(text, closed);
  }
  // The comment starts at the first slash. Without one, find returns npos and substr keeps the
  // whole text.
  return std::string(TrimControls(text.substr(0, text.find('/'))));
}

// Value of a card for the strict header: a quoted string must be closed and loses its trailing
// spaces.
std::string StrictValue(std::string_view card) {
  if (!HasValue(card)) return "";
  const std::string_view text = TrimControls(card.substr(10));
  if (!text.empty() && text.front() == '\'') {
    bool closed = false;
    const std::string value = FitsQuotedString(text, closed);
    // The strict parser calls this on each card before it looks at what the keyword means, so an
    // open string refuses the file even under a keyword it does not use.
    if (!closed) throw std::runtime_error("Unterminated FITS string.");
    return std::string(TrimControlsRight(value));
  }
  return std::string(TrimControls(text.substr(0, text.find('/'))));
}

// Keywords that both headers read the same way. True when the keyword was one of them.
bool ApplyCommonKeyword(const std::string& keyword, const std::string& value, TFitsHeader& header) {
  if (keyword == "OBJECT") {
    header.ObjectName = value;
  } else if (keyword == "DATE-OBS") {
    header.DateObs = value;
  } else if (keyword == "FILTER") {
    header.Filter = value;
  } else if (keyword == "BLANK") {
    const std::optional<int64_t> blank = ParseInteger<int64_t>(value);
    // An unreadable BLANK switches blank handling off; the 0 stored below is then not compared
    // with any pixel.
    header.HasBlank = blank.has_value();
    header.Blank = blank.value_or(0);
  } else if (keyword == "EXPTIME" || keyword == "EXPOSURE") {
    // EXPTIME wins over EXPOSURE whatever their order; a zero EXPTIME counts as missing.
    const std::optional<double> seconds = ParseNumber(value);
    // EXPOSURE = 30 followed by EXPTIME = 60 gives 60. In the other order, EXPOSURE finds 60
    // already set and is ignored.
    if (seconds && *seconds > 0 && (keyword == "EXPTIME" || !(header.ExpTime > 0))) {
      header.ExpTime = *seconds;
    }
  } else {
    return false;
  }
  return true;
}

// Skips to the next block boundary after END.
uint64_t PaddingAfter(uint64_t position) {
  // After 40 cards the position is 3200, which is 320 into its block, so 2560 bytes remain up to
  // 5760. The outer remainder turns a full 2880 into 0 when the position is already on a boundary.
  return (kBlockSize - position % kBlockSize) % kBlockSize;
}

}  // namespace

std::string FitsTrimUpper(std::string_view text) { return AsciiUpper(TrimControls(text)); }

TFitsStream::TFitsStream(const std::string& file) : in_(file, std::ios::binary) {
  if (!in_) throw std::runtime_error("Cannot open the FITS file.");
  in_.seekg(0, std::ios::end);
  const std::streamoff end = in_.tellg();
  in_.seekg(0, std::ios::beg);
  // tellg returns -1 on failure, which has to be caught before the cast would make it a huge size.
  if (end < 0 || !in_) throw std::runtime_error("Cannot open the FITS file.");
  size_ = static_cast<uint64_t>(end);
}

// A request past the end returns false without moving the stream. After a failed read, position_
// advances by the bytes actually delivered, so it still matches the file.
bool TFitsStream::Read(void* data, uint64_t count) {
  if (count > Remaining()) return false;
  in_.read(static_cast<char*>(data), static_cast<std::streamsize>(count));
  const uint64_t got = static_cast<uint64_t>(in_.gcount());
  position_ += got;
  return got == count;
}

// Comparing with Remaining before adding keeps position_ + count from overflowing.
bool TFitsStream::Skip(uint64_t count) {
  if (count > Remaining()) return false;
  return SeekTo(position_ + count);
}

// A position equal to the size is accepted: it is the end of the file, where a skip of 0 bytes
// still succeeds.
bool TFitsStream::SeekTo(uint64_t position) {
  if (position > size_) return false;
  // seekg has no effect on a stream whose fail bit is set, so the state is cleared first.
  in_.clear();
  position_ = position;
  in_.seekg(static_cast<std::streamoff>(position_), std::ios::beg);
  return static_cast<bool>(in_);
}

namespace {

// What the search for the image HDU needs to know of one header.
struct THduLayout {
  bool Ended = false;        // END was found before the end of the file
  std::string FirstKeyword;  // SIMPLE for a primary header, XTENSION for an extension
  std::string FirstValue;    // its value, trimmed and upper-cased
  std::string ExtName;
  bool TileCompressed = false;  // ZIMAGE = T: an image stored as a compressed binary table
  bool SizeValid = true;        // the data size below could be computed
  int32_t Naxis = -1;
  std::vector<int64_t> Axes;  // NAXIS1 .. NAXISn, 0 where a card is missing
  // Absolute file position; DataBytes does not include the padding behind the data. Both stay 0
  // when END was not found.
  uint64_t DataStart = 0;
  uint64_t DataBytes = 0;
};

// Reads the header at the stream's position and leaves the stream at the start of its data.
THduLayout ReadHduLayout(TFitsStream& in) {
  THduLayout layout;
  int32_t bitpix = 0;
  int64_t pcount = 0;
  // The values that apply when the cards are absent, as in a plain image: the data size is then
  // just the product of the axes times the sample size.
  int64_t gcount = 1;
  // Collected first and placed after END, because NAXIS, which sets how many count, may come later
  // than the NAXISn cards.
  std::vector<std::pair<int32_t, int64_t>> axis_cards;
  char buffer[kCardSize];
  for (bool first = true;; first = false) {
    if (!in.Read(buffer, kCardSize)) return layout;
    const std::string_view card(buffer, kCardSize);
    const std::string keyword = CardKeyword(card);
    const std::string value = LenientValue(card);
    if (first) {
      layout.FirstKeyword = keyword;
      layout.FirstValue = FitsTrimUpper(value);
    }
    if (keyword == "END") break;
    if (keyword == "BITPIX") {
      // The fallback is a value that the check after the loop refuses, and so are the -1 values
      // below: an unreadable size card makes the size invalid instead of leaving a default in
      // force.
      bitpix = ParseInteger<int32_t>(value).value_or(0);
    } else if (keyword == "NAXIS") {
      layout.Naxis = ParseInteger<int32_t>(value).value_or(-1);
    } else if (keyword.size() > 5 && keyword.starts_with("NAXIS")) {
      const std::optional<int32_t> n = ParseInteger<int32_t>(std::string_view(keyword).substr(5));
      if (n && *n >= 1 && *n <= kMaxAxes) {
        axis_cards.push_back({*n, ParseInteger<int64_t>(value).value_or(-1)});
      }
    } else if (keyword == "PCOUNT") {
      pcount = ParseInteger<int64_t>(value).value_or(-1);
    } else if (keyword == "GCOUNT") {
      gcount = ParseInteger<int64_t>(value).value_or(-1);
    } else if (keyword == "EXTNAME") {
      layout.ExtName = std::string(TrimControls(value));
    } else if (keyword == "ZIMAGE") {
      layout.TileCompressed = FitsTrimUpper(value) == "T";
    }
  }
  layout.Ended = true;
  // A file may end inside the padding. Going to its end keeps DataStart within the file, which
  // LocateFitsImage relies on when it subtracts DataStart from the size.
  if (!in.Skip(PaddingAfter(in.Position()))) in.Skip(in.Remaining());
  layout.DataStart = in.Position();

  const uint64_t sample = static_cast<uint64_t>(bitpix < 0 ? -bitpix : bitpix) / 8;
  const bool known_bitpix =
      bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == 64 || bitpix == -32 || bitpix == -64;
  if (!known_bitpix || layout.Naxis < 0 || layout.Naxis > kMaxAxes || pcount < 0 || gcount < 0) {
    layout.SizeValid = false;
    return layout;
  }
  layout.Axes.assign(static_cast<size_t>(layout.Naxis), 0);
  for (const auto& [n, length] : axis_cards) {
    // Cards beyond NAXIS are dropped, and of repeated cards the last one counts.
    if (n <= layout.Naxis) layout.Axes[static_cast<size_t>(n - 1)] = length;
  }
  // Without this return the empty product below would be 1 and announce one sample of data.
  if (layout.Naxis == 0) return layout;  // no data at all
  // Sizes beyond 2^62 bytes cannot be in any file; such a header announces nonsense.
  constexpr uint64_t kLimit = uint64_t{1} << 62;
  uint64_t elements = 1;
  for (const int64_t length : layout.Axes) {
    if (length < 0) {
      layout.SizeValid = false;
      return layout;
    }
    // Dividing the limit keeps the test itself from overflowing. A zero length passes and makes
    // the product 0.
    if (length != 0 && elements > kLimit / static_cast<uint64_t>(length)) {
      layout.SizeValid = false;
      return layout;
    }
    elements *= static_cast<uint64_t>(length);
  }
  // A table of 10 rows of 24 bytes with PCOUNT = 100 has 240 + 100 = 340 bytes per group. The sum
  // fits in 64 bits, since elements is at most 2^62 and pcount is below 2^63.
  const uint64_t per_group = elements + static_cast<uint64_t>(pcount);
  // sample is not 0 here, because known_bitpix has been tested above.
  if (per_group > kLimit / sample ||
      (gcount > 0 && per_group * sample > kLimit / static_cast<uint64_t>(gcount))) {
    layout.SizeValid = false;
    return layout;
  }
  layout.DataBytes = sample * per_group * static_cast<uint64_t>(gcount);
  return layout;
}

// Call this only when SizeValid is true: an invalid header can leave Axes empty, and all_of
// accepts an empty list. A missing NAXISn card counts as length 0 and so rules the HDU out.
bool HoldsImage(const THduLayout& layout) {
  if (layout.Naxis != 2 && layout.Naxis != 3) return false;
  return std::all_of(layout.Axes.begin(), layout.Axes.end(), [](int64_t n) { return n > 0; });
}

[[noreturn]] void FailExtension(int index, const std::string& what) {
  throw std::runtime_error("FITS extension " + std::to_string(index) + " " + what);
}

}  // namespace

TFitsImageHdu LocateFitsImage(TFitsStream& in) {
  TFitsImageHdu primary;
  in.SeekTo(0);
  const THduLayout head = ReadHduLayout(in);
  // Anything but a complete primary header without an image is read as a primary image, so
  // that the readers' own checks give their usual messages.
  const bool primary_without_image = head.Ended && head.FirstKeyword == "SIMPLE" &&
                                     head.FirstValue == "T" && head.Naxis >= 0 && head.Naxis < 2 &&
                                     head.SizeValid;
  // A primary header of one block with NAXIS = 0 gives 2880 here, the place of the first
  // extension.
  uint64_t next = head.DataStart + head.DataBytes;
  next += PaddingAfter(next);
  if (!primary_without_image || next >= in.Size()) {
    // ReadHduLayout has moved the stream, and the parsers expect it at the header's first card, so
    // each return of this function seeks back first.
    in.SeekTo(0);
    return primary;
  }

  bool compressed_skipped = false;
  int index = 0;
  while (next < in.Size()) {
    const uint64_t start = next;
    in.SeekTo(start);
    const THduLayout ext = ReadHduLayout(in);
    if (ext.FirstKeyword != "XTENSION") {
      // Bytes after the last HDU that do not start another one are not part of the file's data.
      if (index == 0) {
        in.SeekTo(0);
        return primary;
      }
      break;
    }
    // Counting starts at 1, as 0 stands for the primary HDU.
    ++index;
    const std::string kind = ext.FirstValue.empty() ? "?" : ext.FirstValue;
    if (!ext.Ended) FailExtension(index, "(" + kind + ") is cut off inside its header.");
    if (!ext.SizeValid) {
      FailExtension(index, "(" + kind + ") announces no valid data size in its header.");
    }
    const uint64_t present = in.Size() - ext.DataStart;
    // Only the data must be complete. Missing padding behind the last HDU merely puts next past
    // the end, which stops the loop.
    if (ext.DataBytes > present) {
      FailExtension(index, "(" + kind + ") is truncated: its header announces " +
                               std::to_string(ext.DataBytes) + " data bytes, the file holds " +
                               std::to_string(present) + ".");
    }
    if (kind == "IMAGE" && HoldsImage(ext)) {
      in.SeekTo(start);
      return {index, start, ext.ExtName};
    }
    // The image of such an HDU sits in a table, so the IMAGE test above passes over it; the flag
    // adds a hint to the final message.
    compressed_skipped = compressed_skipped || ext.TileCompressed;
    next = ext.DataStart + ext.DataBytes;
    next += PaddingAfter(next);
  }
  std::string message =
      "The FITS file holds no 2D image: its primary HDU has NAXIS = " + std::to_string(head.Naxis) +
      " and no IMAGE extension with 2 or 3 axes follows (extensions read: " +
      std::to_string(index) + ").";
  if (compressed_skipped) {
    message += " Tile-compressed images are not read; uncompress the file first (funpack).";
  }
  throw std::runtime_error(message);
}

bool ReadLenientFitsHeader(TFitsStream& in, TFitsHeader& header, int32_t& missing_axis) {
  header = TFitsHeader();
  missing_axis = 0;
  std::vector<int32_t> given_axes;  // n of every NAXISn card with a positive length
  char buffer[kCardSize];
  for (;;) {
    if (!in.Read(buffer, kCardSize)) return false;
    const std::string_view card(buffer, kCardSize);
    const std::string keyword = CardKeyword(card);
    if (keyword == "END") break;
    const std::string value = LenientValue(card);
    const auto set_int = [&](int32_t& field) {
      // A value that does not parse leaves the field as it was, with its default or the value of
      // an earlier card.
      if (const auto v = ParseInteger<int32_t>(value)) field = *v;
    };
    const auto set_number = [&](double& field) {
      if (const auto v = ParseNumber(value)) field = *v;
    };
    if (keyword == "BITPIX")
      set_int(header.Bitpix);
    else if (keyword == "NAXIS")
      set_int(header.Naxis);
    else if (keyword == "NAXIS1")
      set_int(header.Naxis1);
    else if (keyword == "NAXIS2")
      set_int(header.Naxis2);
    else if (keyword == "NAXIS3")
      set_int(header.Naxis3);
    else if (keyword == "XBINNING")
      set_int(header.XBinning);
    else if (keyword == "YBINNING")
      set_int(header.YBinning);
    else if (keyword == "BSCALE")
      set_number(header.BScale);
    else if (keyword == "BZERO")
      set_number(header.BZero);
    else if (keyword == "XPIXSZ")
      set_number(header.XPixSz);
    else if (keyword == "YPIXSZ")
      set_number(header.YPixSz);
    else if (keyword == "BAYERPAT")
      header.BayerPat = FitsTrimUpper(value);
    else if (keyword == "ROWORDER")
      header.RowOrder = FitsTrimUpper(value);
    else
      ApplyCommonKeyword(keyword, value, header);
    // Separate from the chain above, because NAXIS1 to NAXIS3 are both stored and counted as
    // given. Lengths are parsed as 64 bits here, so a long higher axis still counts as present.
    if (keyword.size() > 5 && keyword.starts_with("NAXIS")) {
      const auto n = ParseInteger<int32_t>(std::string_view(keyword).substr(5));
      const auto length = ParseInteger<int64_t>(value);
      if (n && *n >= 1 && *n <= kMaxAxes && length && *length > 0) given_axes.push_back(*n);
    }
  }
  if (header.Naxis > kMaxAxes) {
    // Such a NAXIS is not searched, so the loop below never makes more than 999 passes.
    missing_axis = kMaxAxes + 1;
  } else {
    std::sort(given_axes.begin(), given_axes.end());
    // Finds the lowest missing axis: NAXIS = 4 with cards for 1, 2 and 4 gives 3. The binary
    // search needs the sorted list; repeated entries do no harm.
    for (int32_t n = 1; n <= header.Naxis && missing_axis == 0; ++n) {
      if (!std::binary_search(given_axes.begin(), given_axes.end(), n)) missing_axis = n;
    }
  }
  // A file that ends inside the padding is caught by the data-size check that follows.
  if (!in.Skip(PaddingAfter(in.Position()))) in.Skip(in.Remaining());
  // True vouches only for width, height and BITPIX. The caller has to look at NAXIS and
  // missing_axis itself.
  return header.Naxis1 > 0 && header.Naxis2 > 0 && IsSupportedBitpix(header.Bitpix);
}

void ReadStrictFitsHeader(TFitsStream& in, TFitsHeader& header, TFitsColorInfo& info) {
  header = TFitsHeader();
  info = TFitsColorInfo();
  // The position tells which header to expect: 0 means the primary one, anything else an
  // extension. The stream must therefore stand at the first card.
  const uint64_t start = in.Position();
  const char* first_keyword = start == 0 ? "SIMPLE" : "XTENSION";
  const char* first_value = start == 0 ? "T" : "IMAGE";
  // Flags rather than values, since a field still at 0 could not tell an absent card from one that
  // says 0.
  bool has_bitpix = false, has_naxis = false, has_naxis1 = false, has_naxis2 = false;
  bool has_naxis3 = false;
  char buffer[kCardSize];
  for (;;) {
    if (!in.Read(buffer, kCardSize)) throw std::runtime_error("Unexpected end of FITS header.");
    const std::string_view card(buffer, kCardSize);
    const std::string keyword = CardKeyword(card);
    // Read has already advanced, so the first card ends one card length after start.
    const bool first_card = in.Position() == start + kCardSize;
    // Tested before StrictValue runs, so that a file that is not FITS gets this message and not
    // one about an unterminated string.
    if (first_card && keyword != first_keyword) throw std::runtime_error(kNotPrimary);
    const std::string value = StrictValue(card);
    if (first_card && value != first_value) throw std::runtime_error(kNotPrimary);
    if (keyword == "END") break;
    const auto strict_int = [&](int32_t& field, bool* present) {
      const std::optional<int32_t> v = ParseInteger<int32_t>(value);
      if (!v) throw std::runtime_error("Invalid FITS integer: " + keyword);
      field = *v;
      if (present) *present = true;
    };
    const auto strict_number = [&](double& field) {
      const std::optional<double> v = ParseNumber(value);
      if (!v) throw std::runtime_error("Invalid FITS number: " + keyword);
      field = *v;
    };
    if (keyword == "BITPIX")
      strict_int(header.Bitpix, &has_bitpix);
    else if (keyword == "NAXIS")
      strict_int(header.Naxis, &has_naxis);
    else if (keyword == "NAXIS1")
      strict_int(info.Naxis1, &has_naxis1);
    else if (keyword == "NAXIS2")
      strict_int(info.Naxis2, &has_naxis2);
    else if (keyword == "NAXIS3")
      strict_int(info.Naxis3, &has_naxis3);
    else if (keyword == "XBAYROFF")
      strict_int(info.XBayerOffset, nullptr);
    else if (keyword == "YBAYROFF")
      strict_int(info.YBayerOffset, nullptr);
    else if (keyword == "BSCALE")
      strict_number(header.BScale);
    else if (keyword == "BZERO")
      strict_number(header.BZero);
    else if (keyword == "BAYERPAT")
      info.BayerPattern = FitsTrimUpper(value);
    else if (keyword == "CTYPE3")
      info.CType3 = FitsTrimUpper(value);
    else if (keyword == "ROWORDER")
      info.RowOrder = FitsTrimUpper(value);
    else
      ApplyCommonKeyword(keyword, value, header);
  }
  // Copied so that FitsInfoText finds it in the header. Width and height stay in info, and
  // ReadFitsRGBEx sets them in the header once the layout is known.
  header.RowOrder = info.RowOrder;

  if (!has_bitpix || !has_naxis || !has_naxis1 || !has_naxis2) {
    throw std::runtime_error("Missing mandatory FITS image keywords.");
  }
  if (header.Naxis != 2 && header.Naxis != 3) {
    throw std::runtime_error("Color API supports only NAXIS=2 or NAXIS=3.");
  }
  // NAXIS3 is required only with three axes; with two, a NAXIS3 card must still parse, but its
  // value is not judged.
  if (header.Naxis == 3 && (!has_naxis3 || info.Naxis3 < 1)) {
    throw std::runtime_error("Invalid NAXIS3.");
  }
  if (info.Naxis1 < 1 || info.Naxis2 < 1) throw std::runtime_error("Invalid FITS dimensions.");
  if (!IsSupportedBitpix(header.Bitpix)) throw std::runtime_error("Unsupported FITS BITPIX.");

  // Here a file that ends inside the padding is refused at once, while the lenient parser moves to
  // the end and leaves it to the data-size check.
  if (!in.Skip(PaddingAfter(in.Position()))) {
    throw std::runtime_error("Truncated FITS header padding.");
  }
}

}  // namespace orvo

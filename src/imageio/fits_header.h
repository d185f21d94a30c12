#pragma once

// Header parsing shared by the FITS readers (fits.cpp); not an interface of its own.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "imageio/fits.h"

namespace orvo {

// A read-only file with its size and the current position, for checks against the bytes left.
class TFitsStream {
 public:
  explicit TFitsStream(const std::string& file);  // throws when the file cannot be opened

  // Reads exactly `count` bytes; false on a short read.
  bool Read(void* data, uint64_t count);
  // Moves forward by `count` bytes; false when that passes the end of the file.
  bool Skip(uint64_t count);
  // Moves to an absolute position inside the file; false past its end.
  bool SeekTo(uint64_t position);
  uint64_t Position() const { return position_; }
  uint64_t Remaining() const { return size_ > position_ ? size_ - position_ : 0; }
  uint64_t Size() const { return size_; }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

// A FITS string value: `text` starts at the opening quote; the result runs to the next single
// quote, a doubled quote standing for one. `closed` tells whether that closing quote was found.
std::string FitsQuotedString(std::string_view text, bool& closed);

// The text without surrounding blanks and control characters, upper-cased.
std::string FitsTrimUpper(std::string_view text);

// The HDU whose image the readers take: the primary HDU when it has two or more axes, else the
// first IMAGE extension with two or three axes, the other extensions skipped by the data size
// their headers announce. The primary HDU is also the answer whenever no extension follows it, so
// that such files keep the primary readers' messages. Throws std::runtime_error naming the
// extension when one is cut short or announces an impossible size, and when no HDU holds an
// image. Leaves the stream at the start of that HDU's header.
TFitsImageHdu LocateFitsImage(TFitsStream& in);

// Lenient header: unknown or unparsable values are ignored. Leaves the stream at the start of
// the data. False when END is missing or the image geometry or BITPIX is unusable.
// `missing_axis` is the first n <= NAXIS whose NAXISn is not given as a positive integer (the
// data size of such a header is unknown), 0 when every axis is there.
bool ReadLenientFitsHeader(TFitsStream& in, TFitsHeader& header, int32_t& missing_axis);

// Strict header of the colour reader: throws std::runtime_error with the reader's message for
// any malformed or missing mandatory value. The first card must be SIMPLE = T for the header at
// the file's start and XTENSION = 'IMAGE' for an extension. Leaves the stream at the start of
// the data.
void ReadStrictFitsHeader(TFitsStream& in, TFitsHeader& header, TFitsColorInfo& info);

}  // namespace orvo

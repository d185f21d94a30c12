#pragma once

#include <string>
#include <string_view>

namespace orvo {

// The ASCII form of a UTF-8 text for the PDF's standard fonts, which cover printable ASCII only.
// Works on UTF-16 code units: printable ASCII stays, tabs become four blanks, the accented
// letters, Greek letters, dashes, quotes and symbols of the protocol get ASCII stand-ins
// ("Delta", "+/-", "u", " deg", ...), and every other unit becomes "?" (so a character outside
// the 16-bit range, such as an emoji, gives "??"; malformed UTF-8 gives "?" as well).
std::string PdfSafeText(std::string_view text);

}  // namespace orvo

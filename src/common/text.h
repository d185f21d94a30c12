#pragma once

// Small byte-wise text helpers. They know ASCII only: every byte of a multi-byte UTF-8 character
// lies above 127 and is neither trimmed nor changed in case.

#include <string>
#include <string_view>

namespace orvo {

// Without the bytes 0 to 32 (the control characters and the space) at either end: the padding
// that values in files, headers and XML attributes may carry. DEL (127) stays.
std::string_view TrimControls(std::string_view text);
// The same at the end only.
std::string_view TrimControlsRight(std::string_view text);

// Without spaces, tabs, CRs and LFs at either end.
std::string_view TrimWhitespace(std::string_view text);

// Without spaces at either end: FITS pads its keywords and values with spaces only, so a tab
// stays part of the text.
std::string_view TrimBlanks(std::string_view text);

// Without spaces and tabs at either end and without CRs at the end: the blanks around an INI
// line, section name or key; a line of a file with CR CR LF line ends keeps a CR at its end.
std::string_view TrimIniBlanks(std::string_view text);

// The text on one line: every line break (CR LF, or a lone CR or LF) becomes " | ".
std::string OneLine(std::string_view text);

// ASCII case-insensitive comparison, as used for section and key names and file extensions.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

}  // namespace orvo

#pragma once

// The text protocol laid out for a fixed-pitch view or page: its tab-separated tables aligned
// into columns and its long lines wrapped. Lengths are counted in characters (UTF-8 code
// points), so a micro sign takes one column like any letter.

#include <string_view>

#include "common/image_types.h"

namespace orvo {

// The lines of a text: CR LF, LF or CR end a line, and a final line end adds no empty line.
TStringArray SplitTextLines(std::string_view text);

// Lines without a tab stay as they are. Every run of consecutive lines with tabs is a table of
// its own: the cells are trimmed, every cell but a line's last is padded with blanks to its
// column's widest cell plus 2, and the line loses its trailing blanks.
TStringArray AlignTabbedText(const TStringArray& lines);

// Every line without its trailing blanks and cut into pieces of at most `width` characters
// (at least 1): a piece ends before the last blank between half the width and one past it, or
// hard at the width when there is none there. The continued rest loses its leading blanks and
// is indented by the line's own leading blanks + 4, at most width / 3.
TStringArray WrapLines(const TStringArray& lines, int width);

}  // namespace orvo

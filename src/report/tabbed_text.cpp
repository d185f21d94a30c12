#include "report/tabbed_text.h"

#include <algorithm>
#include <string>

#include "common/text.h"

namespace orvo {

namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A stray continuation byte of malformed UTF-8 joins the character before it.
size_t CharCount(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); }));
}

// The byte offset of every character of `text`, and text.size() after the last one.
std::vector<size_t> CharStarts(std::string_view text) {
  std::vector<size_t> starts;
  starts.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 0 || !IsContinuationByte(text[i])) starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

bool HasTab(const std::string& line) { return line.find('\t') != std::string::npos; }

std::vector<std::string_view> TrimmedCells(std::string_view line) {
  std::vector<std::string_view> cells;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    cells.push_back(TrimControls(line.substr(start, tab - start)));
    if (tab == std::string_view::npos) return cells;
    start = tab + 1;
  }
}

void AppendTable(TStringArray::const_iterator first, TStringArray::const_iterator last,
                 TStringArray& out) {
  std::vector<std::vector<std::string_view>> rows;
  std::vector<size_t> widths;
  for (auto line = first; line != last; ++line) {
    rows.push_back(TrimmedCells(*line));
    const std::vector<std::string_view>& cells = rows.back();
    if (widths.size() < cells.size()) widths.resize(cells.size(), 0);
    for (size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], CharCount(cells[c]));
  }
  for (const std::vector<std::string_view>& cells : rows) {
    std::string line;
    for (size_t c = 0; c + 1 < cells.size(); ++c) {
      line += cells[c];
      line.append(widths[c] + 2 - CharCount(cells[c]), ' ');
    }
    line += cells.back();
    out.emplace_back(TrimControlsRight(line));
  }
}

size_t LeadingBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? text.size() : first;
}

// Cuts one line; the pieces after the first carry `indent` blanks before the rest of the line,
// which is walked by character index so that a long line costs one pass.
void AppendWrapped(std::string_view line, size_t width, TStringArray& out) {
  line = TrimControlsRight(line);
  const std::vector<size_t> starts = CharStarts(line);
  const size_t count = starts.size() - 1;
  const size_t indent = std::min(LeadingBlanks(line) + 4, width / 3);
  size_t pos = 0;     // the first character of the rest
  size_t prefix = 0;  // blanks before it: none on the first piece
  while (prefix + count - pos > width) {
    // The blank is looked for from width / 2 on, which lies past the indent of width / 3.
    size_t cut = pos + width - prefix;
    for (size_t i = width; i >= width / 2; --i) {
      const size_t at = pos + i - prefix;
      if (line[starts[at]] == ' ') {
        cut = at;
        break;
      }
      if (i == 0) break;
    }
    std::string piece(prefix, ' ');
    piece += line.substr(starts[pos], starts[cut] - starts[pos]);
    out.emplace_back(TrimControlsRight(piece));
    pos = cut;
    while (pos < count && IsBlankOrControl(line[starts[pos]])) ++pos;
    prefix = indent;
  }
  std::string piece(prefix, ' ');
  piece += line.substr(starts[pos]);
  out.push_back(std::move(piece));
}

}  // namespace

TStringArray SplitTextLines(std::string_view text) {
  TStringArray lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return lines;
}

TStringArray AlignTabbedText(const TStringArray& lines) {
  TStringArray out;
  out.reserve(lines.size());
  for (auto line = lines.begin(); line != lines.end();) {
    if (!HasTab(*line)) {
      out.push_back(*line++);
      continue;
    }
    const auto table_end = std::find_if_not(line, lines.end(), HasTab);
    AppendTable(line, table_end, out);
    line = table_end;
  }
  return out;
}

TStringArray WrapLines(const TStringArray& lines, int width) {
  const size_t d = static_cast<size_t>(std::max(1, width));
  TStringArray out;
  out.reserve(lines.size());
  for (const std::string& line : lines) AppendWrapped(line, d, out);
  return out;
}

}  // namespace orvo

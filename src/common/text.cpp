/*
 * Trims, joins and compares text byte by byte. The trimming functions pair one of the small
 * predicates with two shared loops and return views into the caller's text, so the text must
 * outlive the result. The functions that change bytes build a new string instead.
 */
#include "common/text.h"

#include <algorithm>

namespace orvo {

namespace {

// Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
// character without the cast.
bool IsControlOrSpace(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' '; }
bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
bool IsSpaceTabOrCr(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Testing for empty first lets text made up entirely of dropped bytes end as an empty view.
template <typename Drop>
std::string_view TrimLeftIf(std::string_view text, Drop drop) {
  while (!text.empty() && drop(text.front())) text.remove_prefix(1);
  return text;
}

template <typename Drop>
std::string_view TrimRightIf(std::string_view text, Drop drop) {
  while (!text.empty() && drop(text.back())) text.remove_suffix(1);
  return text;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

std::string_view TrimControls(std::string_view text) {
  return TrimLeftIf(TrimRightIf(text, IsControlOrSpace), IsControlOrSpace);
}

std::string_view TrimControlsRight(std::string_view text) {
  return TrimRightIf(text, IsControlOrSpace);
}

std::string_view TrimWhitespace(std::string_view text) {
  return TrimLeftIf(TrimRightIf(text, IsWhitespace), IsWhitespace);
}

std::string_view TrimBlanks(std::string_view text) {
  return TrimLeftIf(TrimRightIf(text, IsBlank), IsBlank);
}

std::string_view TrimIniBlanks(std::string_view text) {
  // The two ends use different tests, so a CR at the start stays.
  return TrimLeftIf(TrimRightIf(text, IsSpaceTabOrCr), IsSpaceOrTab);
}

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      out += text[i];
      continue;
    }
    // Steps over the LF of a CR LF pair, so "a\r\nb" gives "a | b" with one separator rather than
    // two.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    out += " | ";
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many bytes from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

std::string AsciiLower(std::string_view text) {
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), LowerAscii);
  return s;
}

std::string AsciiUpper(std::string_view text) {
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), UpperAscii);
  return s;
}

}  // namespace orvo

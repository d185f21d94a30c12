/*
 * Converts between numbers and text independently of the locale, and adds a median and a rounding
 * helper. Parsing accepts a value only when the whole text is consumed, otherwise the caller's
 * default comes back. Formatting goes through ToChars, and the sign of a result that rounded to
 * zero is removed afterwards, as it shows only in the finished text.
 */
#include "common/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/text.h"

namespace orvo {

namespace {

std::string ToChars(double value, std::chars_format format, int precision) {
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  return std::string(buffer, result.ptr);
}

// A rounded result such as "-0.00" carries no sign worth showing.
void DropNegativeZero(std::string& text) {
  // "-0.00" loses its sign, while "-0.01" keeps it because of the digit 1.
  if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) {
    text.erase(0, 1);
  }
}

}  // namespace

// Works on its own copy because nth_element reorders it. The values must hold no NaN, which breaks
// the ordering that call needs.
double Median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  const double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  // Everything before mid is now no larger than upper, so the largest of it is the other middle
  // value: {4, 1, 3, 2} gives 2 and 3, hence 2.5.
  const double lower = *std::max_element(values.begin(), values.begin() + mid);
  return (lower + upper) / 2;
}

double ParseNumberOr(std::string_view text, double def) {
  std::string s(TrimControls(text));
  // "1,5" reads as 1.5, but "1,234.5" becomes "1.234.5", is not consumed to its end and gives def.
  std::replace(s.begin(), s.end(), ',', '.');
  if (s.empty()) return def;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // from_chars takes no leading plus, so it is skipped here; "+-5" is refused, as it would
  // otherwise read as -5.
  if (*first == '+') {
    ++first;
    if (first != last && *first == '-') return def;
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // from_chars also accepts "inf" and "nan", hence the test for a finite value.
  if (ec != std::errc() || ptr != last || !std::isfinite(value)) return def;
  return value;
}

int ParseIntOr(std::string_view text, int def) {
  text = TrimControls(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text left over, as in "12.0", or a value outside int gives def.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return def;
  return value;
}

std::string FormatFixed(double value, int decimals) {
  std::string text = ToChars(value, std::chars_format::fixed, std::max(decimals, 0));
  DropNegativeZero(text);
  return text;
}

std::string FormatOrDash(double value, int decimals) {
  return std::isnan(value) ? "-" : FormatFixed(value, decimals);
}

std::string FormatGeneral(double value, int digits) {
  if (!std::isfinite(value)) return "";
  if (value == 0) return "0";
  digits = std::clamp(digits, 1, 17);
  // The exponent after rounding to `digits` digits decides the notation.
  const std::string sci = ToChars(value, std::chars_format::scientific, digits - 1);
  const size_t e_pos = sci.find('e');
  // With 2 digits, 99.9 rounds to 1.0e+02, so the exponent is 2 and the result "1E2".
  const int exponent = std::atoi(sci.c_str() + e_pos + 1);
  auto trim_zeros = [](std::string s) {
    // Without a decimal point the zeros are significant: "100" must not become "1".
    if (s.find('.') != std::string::npos) {
      s.erase(s.find_last_not_of('0') + 1);
      if (s.back() == '.') s.pop_back();
    }
    return s;
  };
  if (exponent < -5 || exponent >= digits) {
    return trim_zeros(sci.substr(0, e_pos)) + "E" + std::to_string(exponent);
  }
  // The exponent is between -5 and digits - 1 here, so the number of decimals is never negative:
  // 0.00012345 at 3 digits has exponent -4, takes 6 decimals and gives "0.000123".
  std::string text = trim_zeros(ToChars(value, std::chars_format::fixed, digits - 1 - exponent));
  DropNegativeZero(text);
  return text;
}

// nearbyint follows the current rounding mode; under the default one 2.5 gives 2 and 3.5 gives 4.
double RoundHalfEven(double value) { return std::nearbyint(value); }

}  // namespace orvo

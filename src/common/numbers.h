#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// NaN for an empty list; the middle element, or the mean of the two middle ones.
double Median(std::vector<double> values);

// Reads a number written with "." or "," as the decimal separator, whatever the locale.
// Returns def for empty or malformed text and for NaN or infinite numbers.
double ParseNumberOr(std::string_view text, double def);

// Reads a decimal integer (optional sign, blanks around it); def when it is not one.
int ParseIntOr(std::string_view text, int def);

// Fixed-point text with exactly `decimals` decimals and "." as the separator.
std::string FormatFixed(double value, int decimals);

// "-" for NaN, else FormatFixed.
std::string FormatOrDash(double value, int decimals);

// General format with at most `digits` significant digits: fixed notation without trailing
// zeros ("150", "5.2", "-1"), scientific ("1.5E-6", "1E20") when the exponent is below -5 or
// not below `digits`; empty for NaN and infinite values.
std::string FormatGeneral(double value, int digits);

// Round half to even.
double RoundHalfEven(double value);

}  // namespace orvo

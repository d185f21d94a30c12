/*
 * Pins down the number helpers: median, parsing with a fallback, formatting and rounding. The
 * parsers return the caller's fallback unless the whole text, blanks around it aside, is one
 * number in range. The formatters round to the asked digits, and NaN becomes a dash or an empty
 * text, depending on the function.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(NumbersTest, MedianOfOddEvenAndEmptyLists) {
  EXPECT_DOUBLE_EQ(Median({5, 1, 3}), 3);
  EXPECT_DOUBLE_EQ(Median({4, 1, 3, 2}), 2.5);
  EXPECT_DOUBLE_EQ(Median({7}), 7);
  EXPECT_TRUE(std::isnan(Median({})));
}

TEST(NumbersTest, ParseNumberOrTable) {
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"150", 150}, {" 5,2 ", 5.2}, {"\t632.8\r\n", 632.8},
      {"-1", -1},   {"+2.5", 2.5},  {"1e3", 1000},
      {".5", 0.5},  {"", -7},       {"   ", -7},
      {"abc", -7},  {"1.2.3", -7},  {"12px", -7},
      {"nan", -7},  {"inf", -7},    {"1e999", -7},
      {"+-3", -7},  {"1 2", -7},
  };
  // No valid row yields -7, so a refused text cannot pass for a parsed one. A decimal comma is
  // accepted, and 1e999 falls back because it overflows a double.
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ParseNumberOr(c.text, -7), c.expected) << "'" << c.text << "'";
  }
}

TEST(NumbersTest, ParseIntOr) {
  EXPECT_EQ(ParseIntOr(" 1234 ", 0), 1234);
  EXPECT_EQ(ParseIntOr("-5", 0), -5);
  EXPECT_EQ(ParseIntOr("12a", 9), 9);
  EXPECT_EQ(ParseIntOr("1.5", 9), 9);
  EXPECT_EQ(ParseIntOr("99999999999", 9), 9);
  EXPECT_EQ(ParseIntOr("", 9), 9);
}

TEST(NumbersTest, FormatFixedAndDash) {
  EXPECT_EQ(FormatFixed(5, 1), "5.0");
  EXPECT_EQ(FormatFixed(2.675, 2), "2.67");  // the double below 2.675
  EXPECT_EQ(FormatFixed(1234567.891, 3), "1234567.891");
  // The value rounds to zero, and its minus sign must go too.
  EXPECT_EQ(FormatFixed(-0.0001, 2), "0.00");
  EXPECT_EQ(FormatFixed(-1.5, 0), "-2");
  EXPECT_EQ(FormatFixed(0.125, 2), "0.12");  // exactly representable: half to even
  EXPECT_EQ(FormatOrDash(kNaN, 3), "-");
  EXPECT_EQ(FormatOrDash(1.23456, 3), "1.235");
}

// The digits are significant ones, not decimals: 123456789012 needs 12, so at 10 it becomes
// 1.23456789E11 with the trailing zero dropped. 9999999999.6 rounds up to an eleventh digit and so
// turns into 1E10.
TEST(NumbersTest, FormatGeneralTable) {
  struct Case {
    double value;
    int digits;
    const char* expected;
  } cases[] = {
      {150, 10, "150"},
      {5.2, 10, "5.2"},
      {632.8, 12, "632.8"},
      {-1, 12, "-1"},
      {0, 10, "0"},
      {0.1 + 0.2, 10, "0.3"},
      {0.1 + 0.2, 17, "0.30000000000000004"},
      {1.0 / 3, 10, "0.3333333333"},
      {123456789012.0, 10, "1.23456789E11"},
      {1.5e-6, 10, "1.5E-6"},
      {0.00012, 10, "0.00012"},
      {9999999999.6, 10, "1E10"},
      {kNaN, 10, ""},
      {kInf, 10, ""},
      {-kInf, 12, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatGeneral(c.value, c.digits), c.expected) << c.value;
  }
}

// Ties go to the even neighbour, so 1.5 and 2.5 both give 2; 2.6 is no tie and rounds to the
// nearest.
TEST(NumbersTest, RoundHalfEven) {
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(-2.5), -2);
  EXPECT_EQ(RoundHalfEven(2.6), 3);
}

}  // namespace
}  // namespace orvo

/*
 * Compares report text layout with exact expected lines: splitting text at line ends, padding
 * tab-separated cells into columns, and folding long lines to a width. Most results are spelled
 * out in full, so a single blank more or less fails. The tests share only the two-byte micro sign,
 * which tells counting characters from counting bytes.
 */
#include "report/tabbed_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace orvo {
namespace {

using ::testing::ElementsAre;

const std::string kMicro = "\xC2\xB5";  // the micro sign, two bytes in UTF-8

TEST(SplitTextLines, TakesEveryLineEndAndNoEmptyLineAfterTheLast) {
  EXPECT_THAT(SplitTextLines("a\r\nb\nc\rd\r\n"), ElementsAre("a", "b", "c", "d"));
  // An empty line in the middle must survive, since AlignTabbedText ends a table at one.
  EXPECT_THAT(SplitTextLines("a\r\n\r\n\tb"), ElementsAre("a", "", "\tb"));
  EXPECT_TRUE(SplitTextLines("").empty());
}

TEST(AlignTabbedText, EveryTableGetsItsOwnColumnWidths) {
  const TStringArray lines = {
      "Title line",
      "#\tfile\tRMS [nm]",
      "1\t  long_name.fits \t12.5",
      "",  // ends the first table
      "n\tm\tterm",
      "10\t-2\tsecondary astigmatism",
      "closing line  ",
  };
  // Cells are trimmed before they are measured: long_name.fits counts 14, so its column takes 14 +
  // 2 = 16 places. Lines without a tab keep their trailing blanks.
  EXPECT_THAT(AlignTabbedText(lines),
              ElementsAre("Title line", "#  file            RMS [nm]", "1  long_name.fits  12.5",
                          "", "n   m   term", "10  -2  secondary astigmatism", "closing line  "));
}

TEST(AlignTabbedText, CountsCharactersNotBytesAndDropsTrailingBlanks) {
  // The cell with the micro sign has 6 characters in 7 bytes, so "5 mm" gets 2 blanks of padding
  // and 2 of gap; counting bytes would add one more.
  EXPECT_THAT(AlignTabbedText({"pitch\t150 " + kMicro + "m\tok", "focal\t5 mm\tok", "x\t\t"}),
              ElementsAre("pitch  150 " + kMicro + "m  ok", "focal  5 mm    ok", "x"));
  EXPECT_THAT(AlignTabbedText({"\tlast cell  "}), ElementsAre("  last cell"));
}

TEST(WrapLines, BreaksAtTheLastBlankInTheSecondHalf) {
  // 40 columns: the blank after "fourth" is the last one within the first 41 characters.
  const std::string line = "first second third fourth fifth-and-a-long-word rest";
  // That blank is at index 25, past half of 40, and the next is at 47. The break drops the blank.
  EXPECT_THAT(WrapLines({line}, 40),
              ElementsAre("first second third fourth", "    fifth-and-a-long-word rest"));
  EXPECT_THAT(WrapLines({"short   ", ""}, 40), ElementsAre("short", ""));
}

TEST(WrapLines, CutsALineWithoutBlanksHardAtTheWidth) {
  const std::string line(100, 'x');
  EXPECT_THAT(WrapLines({line}, 40),
              ElementsAre(std::string(40, 'x'), "    " + std::string(36, 'x'),
                          "    " + std::string(24, 'x')));
  // A blank before half the width does not count.
  EXPECT_THAT(WrapLines({"ab " + std::string(50, 'y')}, 40),
              ElementsAre("ab " + std::string(37, 'y'), "    " + std::string(13, 'y')));
}

TEST(WrapLines, IndentsTheRestByTheLinesOwnIndentPlusFourAtMostAThird) {
  const std::string body(60, 'z');
  EXPECT_THAT(WrapLines({"  " + body}, 40),
              ElementsAre("  " + body.substr(0, 38), "      " + body.substr(38)));
  // 12 + 4 = 16 exceeds a third of 40, so the indent stops at 13. The first piece takes 40 - 12 =
  // 28 letters and leaves 22 of the 50.
  EXPECT_THAT(WrapLines({std::string(12, ' ') + body.substr(10)}, 40),
              ElementsAre(std::string(12, ' ') + body.substr(0, 28),
                          std::string(13, ' ') + body.substr(0, 22)));
}

TEST(WrapLines, CountsCharactersAndStaysWholeOnMultiByteLetters) {
  std::string line;
  for (int i = 0; i < 45; ++i) line += kMicro;
  const TStringArray wrapped = WrapLines({line}, 40);
  ASSERT_EQ(wrapped.size(), 2u);
  EXPECT_EQ(wrapped[0].size(), 80u);  // 40 micro signs
  EXPECT_EQ(wrapped[1], "    " + line.substr(0, 10));
}

TEST(WrapLines, EndsOnLongLinesAndTinyWidths) {
  const TStringArray long_line = WrapLines({std::string(100000, 'q')}, 40);
  // 40, then 36 a piece: 1 + ceil(99960 / 36).
  EXPECT_EQ(long_line.size(), 1u + 2777u);
  // Widths below 1 act as 1. Breaks may swallow blanks, so only the letters are compared, which
  // shows that none is lost or doubled.
  for (int width : {-5, 0, 1, 2, 3}) {
    const TStringArray pieces = WrapLines({"  a b  cd efg h"}, width);
    ASSERT_FALSE(pieces.empty()) << width;
    std::string letters;
    for (const std::string& piece : pieces) {
      EXPECT_LE(piece.size(), static_cast<size_t>(std::max(1, width))) << width << ": " << piece;
      for (char c : piece) {
        if (c != ' ') letters += c;
      }
    }
    EXPECT_EQ(letters, "abcdefgh") << width;
  }
}

}  // namespace
}  // namespace orvo

#include "report/protocol_pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "report/pdf_safe_text.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// UTF-8 of one code point, written out here so the test does not lean on the decoder it tests.
std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(PdfSafeText, ReplacesEveryCharacterOfTheTable) {
  struct Case {
    char32_t code;
    const char* ascii;
  };
  const Case cases[] = {
      {9, "    "},
      {176, " deg"},
      {177, "+/-"},
      {178, "^2"},
      {179, "^3"},
      {181, "u"},
      {956, "u"},
      {215, "x"},
      {223, "ss"},
      {193, "A"},
      {196, "A"},
      {225, "a"},
      {228, "a"},
      {201, "E"},
      {282, "E"},
      {233, "e"},
      {283, "e"},
      {205, "I"},
      {237, "i"},
      {211, "O"},
      {214, "O"},
      {243, "o"},
      {246, "o"},
      {218, "U"},
      {220, "U"},
      {366, "U"},
      {250, "u"},
      {252, "u"},
      {367, "u"},
      {221, "Y"},
      {253, "y"},
      {268, "C"},
      {269, "c"},
      {270, "D"},
      {271, "d"},
      {327, "N"},
      {328, "n"},
      {344, "R"},
      {345, "r"},
      {352, "S"},
      {353, "s"},
      {356, "T"},
      {357, "t"},
      {381, "Z"},
      {382, "z"},
      {916, "Delta"},
      {948, "delta"},
      {955, "lambda"},
      {960, "pi"},
      {963, "sigma"},
      {966, "phi"},
      {8211, "-"},
      {8212, "-"},
      {8722, "-"},
      {8216, "'"},
      {8217, "'"},
      {8220, "\""},
      {8221, "\""},
      {8230, "..."},
      {8776, "~"},
      {8804, "<="},
      {8805, ">="},
      // Characters next to listed ones, and controls, are not in the table.
      {0, "?"},
      {10, "?"},
      {13, "?"},
      {31, "?"},
      {127, "?"},
      {160, "?"},
      {180, "?"},
      {197, "?"},
      {216, "?"},
      {241, "?"},
      {8364, "?"},
      {0xFFFD, "?"},
      {0x1F600, "??"},
  };
  for (const Case& c : cases) {
    std::string in = "<" + Utf8(c.code) + ">";
    EXPECT_EQ(PdfSafeText(in), std::string("<") + c.ascii + ">") << "U+" << std::hex << +c.code;
  }
}

TEST(PdfSafeText, KeepsPrintableAsciiAndCopesWithBadInput) {
  std::string ascii;
  for (char c = 32; c < 127; ++c) ascii += c;
  EXPECT_EQ(PdfSafeText(ascii), ascii);

  EXPECT_EQ(
      PdfSafeText(Utf8(916) + "Z = " + Utf8(955) + "/4 " + Utf8(177) + " 0.5 " + Utf8(181) + "m"),
      "DeltaZ = lambda/4 +/- 0.5 um");
  // A lone continuation byte and a cut-off sequence are not characters.
  EXPECT_EQ(PdfSafeText("a\x80"
                        "b\xE2\x88"),
            "a?b??");

  const std::string long_line(100000, 'x');
  EXPECT_EQ(PdfSafeText(long_line), long_line);
  std::string greek;
  for (int i = 0; i < 50000; ++i) greek += Utf8(955);
  const std::string lambdas = PdfSafeText(greek);
  ASSERT_EQ(lambdas.size(), 300000u);
  EXPECT_EQ(lambdas.substr(299994), "lambda");
}

// Runs a command line and returns what it printed; fails the test on a non-zero exit.
std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command << ":\n" << out;
  return out;
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The text of one page (or of all pages with page 0), laid out as printed.
std::string PdfText(const fs::path& pdf, int page = 0) {
  std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  return RunTool("pdftotext -layout" + range + " " + Quoted(pdf) + " -");
}

std::vector<std::string> NonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \f") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// The page laid out on the 4.8 pt grid of Courier 8 pt, which keeps every blank between the
// columns (-layout joins cells two blanks apart), without the margin common to all lines.
std::vector<std::string> CourierPitchLines(const fs::path& pdf) {
  std::vector<std::string> lines =
      NonEmptyLines(RunTool("pdftotext -fixed 4.8 -f 1 -l 1 " + Quoted(pdf) + " -"));
  size_t margin = std::string::npos;
  for (const std::string& line : lines) margin = std::min(margin, line.find_first_not_of(' '));
  for (std::string& line : lines) line.erase(0, margin);
  return lines;
}

int PageCount(const fs::path& pdf) {
  std::smatch m;
  const std::string info = RunTool("pdfinfo " + Quoted(pdf));
  return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

constexpr double kPtPerMm = 72 / 25.4;

// Words as pdftotext -bbox gives them: the word and the top-left corner of its box [pt].
struct WordBox {
  std::string word;
  double x, y;
};

double ParseDouble(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::vector<WordBox> WordBoxes(const fs::path& pdf, int page = 1) {
  const std::string html = RunTool("pdftotext -bbox -f " + std::to_string(page) + " -l " +
                                   std::to_string(page) + " " + Quoted(pdf) + " -");
  const std::regex word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>");
  const std::pair<std::string, std::string> entities[] = {
      {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  std::vector<WordBox> boxes;
  for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it) {
    std::string text = (*it)[3];
    for (const auto& [entity, c] : entities) {
      for (size_t at; (at = text.find(entity)) != std::string::npos;)
        text.replace(at, entity.size(), c);
    }
    boxes.push_back({text, ParseDouble((*it)[1]), ParseDouble((*it)[2])});
  }
  return boxes;
}

// The Courier 8 pt text of a page between the title and the footer, rebuilt from the word
// boxes: every character is 4.8 pt wide, so a word's left edge from the 15 mm margin gives its
// column, blanks included. Each line comes with its number of 3.55 mm steps below the first.
std::vector<std::pair<int, std::string>> CourierLines(const std::vector<WordBox>& words) {
  std::vector<std::pair<int, std::string>> lines;
  double first_y = -1;
  for (const WordBox& w : words) {
    if (w.y < 27 * kPtPerMm || w.y > 278 * kPtPerMm) continue;
    if (first_y < 0) first_y = w.y;
    const int row = static_cast<int>(std::lround((w.y - first_y) / (3.55 * kPtPerMm)));
    if (lines.empty() || lines.back().first != row) lines.emplace_back(row, "");
    std::string& text = lines.back().second;
    const auto column = static_cast<size_t>(std::lround((w.x - 15 * kPtPerMm) / 4.8));
    if (text.size() < column) text.resize(column, ' ');
    text += w.word;
  }
  return lines;
}

class ProtocolPdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("pdftotext -v >/dev/null 2>&1"), 0)
        << "poppler-utils are missing: run scripts/deps.sh";
    dir_ = testing::FreshTestFolder("orvo_pdf_");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Picture(const std::string& name, int width, int height, QColor colour = Qt::red) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    const fs::path file = dir_ / name;
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
    return file;
  }

  fs::path Write(const TStringArray& lines, const std::vector<fs::path>& pictures = {},
                 const std::string& title = "OrvoWave protocol") {
    const fs::path pdf = dir_ / "protocol.pdf";
    const TPdfWriteResult written = WriteProtocolPdf(pdf, title, lines, pictures);
    EXPECT_TRUE(written.Ok) << written.Error;
    return pdf;
  }

  fs::path dir_;
};

TEST_F(ProtocolPdfTest, HoldsTitleLinesAndFooterInAsciiForm) {
  const TStringArray lines = {
      "OrvoWave 1.2.3 - Shack-Hartmann protocol",
      "Wavefront PV 123.4 nm, RMS 21.7 nm " + Utf8(177) + " 0.8 nm",
      "Pitch 150 " + Utf8(181) + "m, " + Utf8(955) + " = 632.8 nm, 20" + Utf8(176) + "C",
      "",
      "\tZ(4,0)  spherical   -0.0312 '`\" ~ ^ \\ {}",
      "trailing blanks and a CR   \r",
  };
  const fs::path pdf = Write(lines, {}, "Pr" + Utf8(252) + "fung " + Utf8(8211) + " " + Utf8(916));
  EXPECT_THAT(
      CourierLines(WordBoxes(pdf)),
      ElementsAre(Pair(0, lines[0]), Pair(1, "Wavefront PV 123.4 nm, RMS 21.7 nm +/- 0.8 nm"),
                  Pair(2, "Pitch 150 um, lambda = 632.8 nm, 20 degC"),
                  Pair(4, "  Z(4,0)  spherical   -0.0312 '`\" ~ ^ \\ {}"),
                  Pair(5, "trailing blanks and a CR")));
  const std::vector<std::string> printed = NonEmptyLines(PdfText(pdf));
  ASSERT_EQ(printed.size(), 7u) << PdfText(pdf);
  EXPECT_EQ(printed[0], "Prufung - Delta");
  // The footer: title, page number and the date and time of writing.
  const std::time_t now = std::time(nullptr);
  char year[8];
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  EXPECT_TRUE(
      std::regex_match(printed[6], std::regex("Prufung - Delta\\s+-\\s+page 1\\s+-\\s+" +
                                              std::string(year) + "-\\d\\d-\\d\\d \\d\\d:\\d\\d")))
      << printed[6];
}

TEST_F(ProtocolPdfTest, LinesUpTheColumnsOfEveryTable) {
  // The stand-ins for the Greek letters and the micro sign are longer or shorter than the
  // letters, so the columns are measured after them; a line without tabs ends a table.
  const TStringArray lines = {
      "n\tm\tterm\tcoef [nm]\tnote",
      "2\t0\tdefocus\t-123.4\t" + Utf8(916) + " focus",
      "11\t-1\t" + Utf8(955) + "/4 coma\t5.0\t",
      "Images:",
      "#\tfile\tpitch [" + Utf8(181) + "m]",
      "1\tm1_0001.fits\t150",
  };
  const std::vector<std::string> printed = CourierPitchLines(Write(lines));
  ASSERT_EQ(printed.size(), 8u);
  EXPECT_THAT(
      std::vector<std::string>(printed.begin() + 1, printed.end() - 1),
      ElementsAre("n   m   term           coef [nm]  note",
                  "2   0   defocus        -123.4     Delta focus", "11  -1  lambda/4 coma  5.0",
                  "Images:", "#  file          pitch [um]", "1  m1_0001.fits  150"));
}

TEST_F(ProtocolPdfTest, InfoShowsA4TitleAndProducer) {
  const fs::path pdf = Write({"one line"}, {}, "OrvoWave protocol " + Utf8(8212) + " M1");
  const std::string info = RunTool("pdfinfo " + Quoted(pdf));
  EXPECT_THAT(info, HasSubstr("Title:           OrvoWave protocol - M1\n"));
  EXPECT_THAT(info, HasSubstr("Producer:        OrvoDesk\n"));
  EXPECT_THAT(info, HasSubstr("Page size:       595.276 x 841.89 pts (A4)"));
  EXPECT_TRUE(std::regex_search(info, std::regex("CreationDate:\\s+\\S+")));
}

TEST_F(ProtocolPdfTest, FillsSeventyLinesOnTheFirstPageAndSeventyFourOnTheOthers) {
  TStringArray lines;
  for (int i = 1; i <= 300; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "line %03d", i);
    lines.push_back(text);
  }
  const fs::path pdf = Write(lines);
  // 70 lines below the title of page 1, then 74 a page: 70 + 3 x 74 = 292, 8 on page 5.
  ASSERT_EQ(PageCount(pdf), 5);
  const int first[] = {1, 71, 145, 219, 293};
  const int last[] = {70, 144, 218, 292, 300};
  for (int page = 1; page <= 5; ++page) {
    std::vector<std::string> printed = NonEmptyLines(PdfText(pdf, page));
    ASSERT_FALSE(printed.empty());
    EXPECT_THAT(printed.back(), HasSubstr("page " + std::to_string(page)));
    printed.pop_back();
    if (page == 1) printed.erase(printed.begin());  // the title
    const int count = last[page - 1] - first[page - 1] + 1;
    ASSERT_EQ(static_cast<int>(printed.size()), count) << "page " << page;
    EXPECT_EQ(printed.front(), lines[first[page - 1] - 1]) << "page " << page;
    EXPECT_EQ(printed.back(), lines[last[page - 1] - 1]) << "page " << page;
  }
}

TEST_F(ProtocolPdfTest, CutsLongLinesAt106CharactersAndDropsTrailingBlanks) {
  std::string long_line;
  for (int i = 0; i < 250; ++i) long_line += static_cast<char>('A' + i % 26);
  const std::string full_line(106, 'q');
  const fs::path pdf = Write({long_line, full_line + "    ", "next"}, {}, "T");
  EXPECT_THAT(
      CourierLines(WordBoxes(pdf)),
      ElementsAre(Pair(0, long_line.substr(0, 106)), Pair(1, "  " + long_line.substr(106, 104)),
                  Pair(2, "  " + long_line.substr(210)), Pair(3, full_line), Pair(4, "next")));
  const std::vector<WordBox> words = WordBoxes(pdf);
  ASSERT_GE(words.size(), 2u);
  EXPECT_NEAR(words[1].x, 15 * kPtPerMm, 0.05);  // the margin

  // 100000 characters: 106 + 961 pieces of 104 (the last one shorter), 70 on the first page and
  // 74 on each of the 13 further ones.
  EXPECT_EQ(PageCount(Write({std::string(100000, 'x')})), 14);
}

// The extent of the red pixels of a page rendered at 10 pixels a millimetre, in millimetres:
// left, top, right, bottom.
std::array<double, 4> RedExtentMm(const QImage& rendered) {
  const QImage page = rendered.convertToFormat(QImage::Format_RGB32);
  int left = page.width(), top = page.height(), right = -1, bottom = -1;
  for (int y = 0; y < page.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(page.constScanLine(y));
    for (int x = 0; x < page.width(); ++x) {
      if (qRed(row[x]) > 200 && qGreen(row[x]) < 60 && qBlue(row[x]) < 60) {
        left = std::min(left, x), right = std::max(right, x + 1);
        top = std::min(top, y), bottom = std::max(bottom, y + 1);
      }
    }
  }
  return {left / 10.0, top / 10.0, right / 10.0, bottom / 10.0};
}

// The smallest channel value in a band of a page rendered at 10 pixels a millimetre.
int DarkestIn(const QImage& rendered, int top_mm, int bottom_mm) {
  const QImage band = rendered.copy(0, top_mm * 10, rendered.width(), (bottom_mm - top_mm) * 10)
                          .convertToFormat(QImage::Format_RGB32);
  int darkest = 255;
  for (int y = 0; y < band.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(band.constScanLine(y));
    for (int x = 0; x < band.width(); ++x) {
      darkest = std::min({darkest, qRed(row[x]), qGreen(row[x]), qBlue(row[x])});
    }
  }
  return darkest;
}

QImage RenderPage(const fs::path& pdf, int page, const fs::path& png_base) {
  RunTool("pdftoppm -r 254 -png -singlefile -f " + std::to_string(page) + " -l " +
          std::to_string(page) + " " + Quoted(pdf) + " " + Quoted(png_base));
  return QImage(QString::fromStdString(png_base.string() + ".png"));
}

TEST_F(ProtocolPdfTest, PlacesTwoPicturesAPageCentredBelowTheirCaptions) {
  // A wide picture fills the 180 mm text width; a square one is limited to 119.5 mm high; the
  // third goes to the upper half of a new page.
  const std::vector<fs::path> pictures = {Picture("p_WIDE.png", 400, 100),
                                          Picture("p_SQUARE.png", 300, 300),
                                          Picture("p_TALL.png", 100, 200)};
  const fs::path pdf = Write({"text"}, pictures);
  ASSERT_EQ(PageCount(pdf), 3);

  const QImage page2 = RenderPage(pdf, 2, dir_ / "page2");
  ASSERT_EQ(page2.width(), 2100);
  ASSERT_NEAR(page2.height(), 2970, 1);
  const QImage top_half = page2.copy(0, 0, 2100, 1400);
  const QImage bottom_half = page2.copy(0, 1400, 2100, 1570);
  const std::array<double, 4> wide = RedExtentMm(top_half);
  std::array<double, 4> square = RedExtentMm(bottom_half);
  square[1] += 140, square[3] += 140;
  // Wide: 180 x 45 mm from (15, 19 + 3). Square: 119.5 mm from (15 + 30.25, 148.5 + 3).
  const double tolerance = 0.25;
  EXPECT_NEAR(wide[0], 15, tolerance);
  EXPECT_NEAR(wide[1], 22, tolerance);
  EXPECT_NEAR(wide[2], 195, tolerance);
  EXPECT_NEAR(wide[3], 67, tolerance);
  EXPECT_NEAR(square[0], 45.25, tolerance);
  EXPECT_NEAR(square[1], 151.5, tolerance);
  EXPECT_NEAR(square[2], 164.75, tolerance);
  EXPECT_NEAR(square[3], 271, tolerance);
  // Black captions, a grey (96, 96, 96) footer at 289 mm, nothing below it.
  EXPECT_EQ(DarkestIn(page2, 15, 20), 0);
  EXPECT_NEAR(DarkestIn(page2, 286, 290), 96, 3);
  EXPECT_EQ(DarkestIn(page2, 290, 297), 255);
  const std::array<double, 4> tall = RedExtentMm(RenderPage(pdf, 3, dir_ / "page3"));
  EXPECT_NEAR(tall[0], 105 - 119.5 / 4, tolerance);
  EXPECT_NEAR(tall[1], 22, tolerance);
  EXPECT_NEAR(tall[3] - tall[1], 119.5, tolerance);

  // Captions are the names after the last "_", at the margin, one slot (129.5 mm) apart.
  const std::vector<WordBox> page2_words = WordBoxes(pdf, 2);
  const std::vector<WordBox> page3_words = WordBoxes(pdf, 3);
  ASSERT_GE(page2_words.size(), 2u);
  ASSERT_GE(page3_words.size(), 1u);
  EXPECT_EQ(page2_words[0].word, "WIDE");
  EXPECT_EQ(page2_words[1].word, "SQUARE");
  EXPECT_EQ(page3_words[0].word, "TALL");
  EXPECT_NEAR(page2_words[0].x, 15 * kPtPerMm, 0.05);
  EXPECT_NEAR(page2_words[1].x, 15 * kPtPerMm, 0.05);
  EXPECT_NEAR(page2_words[1].y - page2_words[0].y, 129.5 * kPtPerMm, 0.01);
  EXPECT_NEAR(page3_words[0].y, page2_words[0].y, 0.01);
}

std::string PngBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A PNG file whose header claims another size, with the header's checksum made to match, so
// only the size gives it away.
std::string PngClaiming(uint32_t width, uint32_t height, std::string png) {
  const auto put = [&png](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(16, width);  // the IHDR data follow the 8-byte signature, the length and the type
  put(20, height);
  uint32_t crc = 0xFFFFFFFFu;  // over the chunk type and its 13 data bytes
  for (size_t i = 12; i < 12 + 4 + 13; ++i) {
    crc ^= static_cast<unsigned char>(png[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put(29, ~crc);
  return png;
}

TEST_F(ProtocolPdfTest, SkipsMissingUndecodableAndTinyPictures) {
  const fs::path not_png = dir_ / "p_BROKEN.png";
  std::ofstream(not_png) << "this is not a picture";
  const fs::path truncated = dir_ / "p_CUT.png";
  const std::string whole = PngBytes(Picture("whole.png", 50, 50));
  std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() / 2);
  const fs::path huge = dir_ / "p_HUGE.png";  // would need 14 GB
  std::ofstream(huge, std::ios::binary) << PngClaiming(60000, 60000, whole);
  const std::vector<fs::path> pictures = {Picture("p_A.png", 60, 40),
                                          not_png,
                                          truncated,
                                          huge,
                                          dir_ / "p_MISSING.png",
                                          Picture("p_LINE.png", 1, 50),
                                          dir_,
                                          Picture("p_B.png", 60, 40),
                                          Picture("p_C.png", 60, 40)};
  const fs::path pdf = Write({"text"}, pictures);
  // Three pictures that can be shown: two picture pages.
  ASSERT_EQ(PageCount(pdf), 3);
  const std::vector<std::string> page2 = NonEmptyLines(PdfText(pdf, 2));
  ASSERT_EQ(page2.size(), 3u);
  EXPECT_EQ(page2[0], "A");
  EXPECT_EQ(page2[1], "B");
  EXPECT_EQ(NonEmptyLines(PdfText(pdf, 3))[0], "C");
}

// The images in the PDF, as poppler decodes them, hold the pixels of the picture files: a plain
// RGB PNG taken over with its own stream, and a picture with an alpha channel decoded and laid
// over white.
TEST_F(ProtocolPdfTest, PicturesKeepTheirPixels) {
  QImage rgb(173, 61, QImage::Format_RGB888);
  std::mt19937 random(3);
  for (int y = 0; y < rgb.height(); ++y) {
    for (int x = 0; x < rgb.width(); ++x) {
      rgb.setPixel(x, y, x < 90 ? qRgb(x, 4 * y, 200 - x) : static_cast<QRgb>(random()));
    }
  }
  QImage argb(40, 30, QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) argb.setPixel(x, y, qRgba(200, 6 * x, 8 * y, 6 * x + y));
  }
  const fs::path rgb_file = dir_ / "p_A.png";
  const fs::path argb_file = dir_ / "p_B.png";
  ASSERT_TRUE(rgb.save(QString::fromStdString(rgb_file.string()), "PNG"));
  ASSERT_TRUE(argb.save(QString::fromStdString(argb_file.string()), "PNG"));
  const fs::path pdf = Write({"text"}, {rgb_file, argb_file});

  RunTool("pdfimages -png " + Quoted(pdf) + " " + Quoted(dir_ / "img"));
  const QImage shown_rgb(QString::fromStdString((dir_ / "img-000.png").string()));
  const QImage shown_argb(QString::fromStdString((dir_ / "img-001.png").string()));
  ASSERT_EQ(shown_rgb.size(), rgb.size());
  ASSERT_EQ(shown_argb.size(), argb.size());
  EXPECT_EQ(shown_rgb.convertToFormat(QImage::Format_RGB888), rgb);
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb p = argb.pixel(x, y);
      const int a = qAlpha(p);
      const auto over_white = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
      ASSERT_EQ(shown_argb.pixel(x, y) & 0xFFFFFF,
                qRgb(over_white(qRed(p)), over_white(qGreen(p)), over_white(qBlue(p))) & 0xFFFFFF)
          << x << ", " << y;
    }
  }
}

TEST_F(ProtocolPdfTest, ListsThisSavesPicturesInNameOrderIgnoringCase) {
  const auto now = fs::file_time_type::clock::now();
  for (const char* name : {"protocol_ZERNIKE.png", "protocol_psf.png", "protocol_MAP.png",
                           "protocol_SPOTS.PNG", "protocol_mtf.png", "protocol_PROFILE.png"}) {
    Picture(name, 40, 30);
  }
  fs::last_write_time(dir_ / "protocol_PROFILE.png", now - std::chrono::milliseconds(1500));
  Picture("protocol_STABILITY.png", 40, 30);  // left over from an earlier save
  fs::last_write_time(dir_ / "protocol_STABILITY.png", now - std::chrono::seconds(10));
  fs::create_directories(dir_ / "protocol_FOLDER.png");
  Picture("protocol.png", 40, 30);
  Picture("protocolX_MAP.png", 40, 30);
  Picture("other_MAP.png", 40, 30);
  std::ofstream(dir_ / "protocol_MAP.txt") << "x";

  const fs::path text = dir_ / "protocol.txt";
  std::vector<std::string> names;
  for (const fs::path& p : ListProtocolPictures(text, now)) {
    EXPECT_EQ(p.parent_path(), dir_);
    names.push_back(p.filename().string());
  }
  EXPECT_THAT(names, ElementsAre("protocol_MAP.png", "protocol_mtf.png", "protocol_PROFILE.png",
                                 "protocol_psf.png", "protocol_SPOTS.PNG", "protocol_ZERNIKE.png"));
  EXPECT_EQ(ListProtocolPictures(text, std::nullopt).size(), 7u);
  EXPECT_TRUE(ListProtocolPictures(dir_ / "missing" / "protocol.txt", now).empty());

  // In the PDF: 71 text lines fill page 1 and start page 2, yet the pictures start on page 3.
  const fs::path pdf = Write(TStringArray(71, "line"), ListProtocolPictures(text, now));
  ASSERT_EQ(PageCount(pdf), 5);
  const auto captions = [&](int page) {
    std::vector<std::string> lines = NonEmptyLines(PdfText(pdf, page));
    lines.pop_back();  // the footer
    return lines;
  };
  EXPECT_THAT(captions(2), ElementsAre("line"));
  EXPECT_THAT(captions(3), ElementsAre("MAP", "mtf"));
  EXPECT_THAT(captions(4), ElementsAre("PROFILE", "psf"));
  EXPECT_THAT(captions(5), ElementsAre("SPOTS", "ZERNIKE"));
}

// Writes a small protocol the way the main window's routine does: CR LF text and two pictures.
void SaveSmallProtocol(const fs::path& text_file) {
  std::ofstream out(text_file, std::ios::binary);
  if (!out) throw std::runtime_error("Cannot create " + text_file.string());
  out << "\xEF\xBB\xBFOrvoWave protocol\r\n\r\nRMS 12.3 nm " << Utf8(177) << " 0.4\r\nlast\r\n";
  const std::string base = (text_file.parent_path() / text_file.stem()).string();
  for (const char* name : {"_PSF.png", "_MAP.png"}) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::blue);
    if (!image.save(QString::fromStdString(base + name), "PNG")) {
      throw std::runtime_error("Cannot write " + base + name);
    }
  }
}

TEST_F(ProtocolPdfTest, SaveWritesTextPicturesAndPdf) {
  Picture("m1_OLD.png", 40, 30);
  fs::last_write_time(dir_ / "m1_OLD.png",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));

  const TProtocolSaveResult saved =
      SaveProtocolPdf(dir_ / "m1.pdf", "OrvoWave protocol", SaveSmallProtocol);
  ASSERT_TRUE(saved.Ok) << saved.Error;
  EXPECT_EQ(saved.Message, (dir_ / "m1.txt").string() + " + m1.pdf (+ pictures)");
  EXPECT_TRUE(saved.Error.empty());
  const fs::path pdf = dir_ / "m1.pdf";
  ASSERT_EQ(PageCount(pdf), 2);
  EXPECT_THAT(NonEmptyLines(PdfText(pdf, 1)),
              ElementsAre("OrvoWave protocol", "OrvoWave protocol", "RMS 12.3 nm +/- 0.4", "last",
                          ::testing::StartsWith("OrvoWave protocol")));
  const std::vector<std::string> page2 = NonEmptyLines(PdfText(pdf, 2));
  EXPECT_THAT(std::vector<std::string>(page2.begin(), page2.end() - 1), ElementsAre("MAP", "PSF"));
}

TEST_F(ProtocolPdfTest, FailuresComeBackAsErrorText) {
  // A regular file where the folder should be: no folder can be made there, not even by root.
  const fs::path blocker = dir_ / "blocker";
  std::ofstream(blocker) << "x";

  const TPdfWriteResult direct = WriteProtocolPdf(blocker / "sub" / "p.pdf", "t", {"a"}, {});
  EXPECT_FALSE(direct.Ok);
  EXPECT_THAT(direct.Error, HasSubstr((blocker / "sub").string()));

  const TProtocolSaveResult unwritable =
      SaveProtocolPdf(blocker / "p.txt", "OrvoWave protocol", SaveSmallProtocol);
  EXPECT_FALSE(unwritable.Ok);
  EXPECT_EQ(unwritable.Error, "Cannot create " + (blocker / "p.txt").string());
  EXPECT_TRUE(unwritable.Message.empty());

  // A routine that writes nothing: the text cannot be read back.
  const TProtocolSaveResult nothing = SaveProtocolPdf(dir_ / "q.txt", "t", [](const fs::path&) {});
  EXPECT_FALSE(nothing.Ok);
  EXPECT_THAT(nothing.Error, HasSubstr((dir_ / "q.txt").string()));
  EXPECT_FALSE(fs::exists(dir_ / "q.pdf"));

  const TProtocolSaveResult thrown =
      SaveProtocolPdf(dir_ / "r.txt", "t", [](const fs::path&) { throw 42; });
  EXPECT_FALSE(thrown.Ok);
  EXPECT_FALSE(thrown.Error.empty());
}

TEST_F(ProtocolPdfTest, FailedWriteKeepsTheOlderPdf) {
  const fs::path pdf = Write({"first version"});
  const std::string before = PdfText(pdf);
  // The temporary file beside the PDF cannot be made when a folder holds its name.
  fs::create_directories(pdf.string() + ".tmp");
  const TPdfWriteResult second = WriteProtocolPdf(pdf, "t", {"second version"}, {});
  EXPECT_FALSE(second.Ok);
  EXPECT_THAT(second.Error, HasSubstr(pdf.string() + ".tmp"));
  EXPECT_EQ(PdfText(pdf), before);
}

}  // namespace
}  // namespace orvo

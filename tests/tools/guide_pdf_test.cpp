// orvowave-guide-pdf run as the build runs it, its PDF read back with poppler's tools.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// ExitCode keeps -1 when the shell could not be started or did not exit normally, so a comparison
// with 0, 1 or 2 then fails.
struct TRun {
  int ExitCode = -1;
  std::string Output;  // standard output and error together
};

// Runs the command through the shell, which is why callers quote their paths. The redirection is
// added at the end and so applies to the last command of a line that holds several.
TRun RunCommand(const std::string& command) {
  TRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  size_t n;
  // Reading goes on until the writing side is closed, before pclose: a command with more output
  // than the pipe holds would otherwise block or be cut off.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    run.Output.append(buffer.data(), n);
  }
  const int status = ::pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Single quotes keep spaces and characters special to the shell literal. A path must not hold a
// single quote itself, as that would end the quoting.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Leaves the exit code to the caller, since some tests want the tool to fail; Poppler() below, by
// contrast, expects 0.
TRun Tool(const fs::path& input, const fs::path& output) {
  return RunCommand(std::string(ORVO_GUIDE_PDF_EXECUTABLE) + " " + Quoted(input) + " " +
                    Quoted(output));
}

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failure the
// caller goes on with whatever was printed.
std::string Poppler(const std::string& command) {
  const TRun run = RunCommand(command);
  EXPECT_EQ(run.ExitCode, 0) << command << ":\n" << run.Output;
  return run.Output;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// One flat colour is enough, as the tests check size, resolution and coding but no pixels. The
// ASSERT leaves just this helper, but a fatal failure during SetUp still makes gtest skip the test
// body.
void WritePicture(const fs::path& file, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
}

struct TPlacedPicture {
  int Width;           // pixels
  std::string Coding;  // "image" for lossless, "jpeg", ...
  int Ppi;             // horizontal resolution on the page
};

// Splits the table printed by pdfimages at white space, so columns are found by their index and
// not by their position in the line.
std::vector<TPlacedPicture> PlacedPictures(const fs::path& pdf) {
  std::vector<TPlacedPicture> pictures;
  std::istringstream lines(Poppler("pdfimages -list " + Quoted(pdf)));
  std::string line;
  std::getline(lines, line);  // column names
  std::getline(lines, line);  // rule
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    // Column 2 is the type, 3 the width, 8 the coding and 12 the horizontal ppi. Other types, such
    // as the "smask" rows of transparency masks, are left out, so a picture with a mask still
    // counts once.
    if (f.size() >= 14 && f[2] == "image") {
      pictures.push_back({std::stoi(f[3]), f[8], std::stoi(f[12])});
    }
  }
  return pictures;
}

class GuidePdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("pdftotext -v >/dev/null 2>&1"), 0)
        << "poppler-utils are missing: run scripts/deps.sh";
    // The folder name ends in the test's name, and what an earlier run left under it is deleted
    // first.
    dir_ = testing::FreshTestFolder("orvo_guide_pdf_");
    // The Markdown lies in a folder of its own, so its images must be found relative to it
    // and not to the folder the tool runs in.
    fs::create_directories(dir_ / "docs" / "images");
    // The sizes lead to three different scalings. At 96 dpi the wide picture would be 529 mm
    // across and exceed the text width; the small one is 79 x 40 mm and fits as it is; the tall
    // one, 106 mm wide, fits across but would be 423 mm high.
    WritePicture(dir_ / "docs" / "images" / "wide.png", 2000, 1000);
    WritePicture(dir_ / "docs" / "images" / "small.png", 300, 150);
    WritePicture(dir_ / "docs" / "images" / "tall.png", 400, 1600);
  }
  // Runs after failures too, so what the expectations print is all that remains of a failed run.
  void TearDown() override { fs::remove_all(dir_); }

  // Each call writes the same guide.md, so a second guide in one test replaces the first. It must
  // lie in docs for links such as images/wide.png to resolve.
  fs::path Guide(const std::string& markdown) {
    const fs::path file = dir_ / "docs" / "guide.md";
    WriteFile(file, markdown);
    return file;
  }

  // Everything a guide holds, and enough text for several pages.
  static std::string FullGuide() {
    std::string text =
        "# Bench Guide\n\nThe first paragraph.\n\n"
        "| Field | Default |\n|---|---|\n| PitchUm | 150 |\n| PixelUm | 5 |\n\n"
        "```\norvowave --job=SET.shset --out=FOLDER --batch\n```\n\n"
        "![wide](images/wide.png)\n\n![small](images/small.png)\n\n![tall](images/tall.png)\n\n## "
        "Long chapter\n\n";
    // The blank line after each sentence makes it a paragraph of its own; Markdown would otherwise
    // join them. The last one is number 119, which the rendering test looks for.
    for (int i = 0; i < 120; ++i) {
      text += "Paragraph " + std::to_string(i) + " of the long chapter, with some words.\n\n";
    }
    return text;
  }

  fs::path dir_;
};

TEST_F(GuidePdfTest, RendersTheGuideOnNumberedA4Pages) {
  const fs::path pdf = dir_ / "out" / "guide.pdf";
  fs::create_directories(pdf.parent_path());
  // A successful run has to replace an existing output. If this text stayed, pdfinfo would fail on
  // it.
  WriteFile(pdf, "an older guide");
  const TRun run = Tool(Guide(FullGuide()), pdf);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;

  const std::string info = Poppler("pdfinfo " + Quoted(pdf));
  std::smatch m;
  // Fatal, because without a match m[1] is empty and std::stoi would throw. The match points into
  // `info`, which therefore has to stay alive while m is read.
  ASSERT_TRUE(std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")));
  const int pages = std::stoi(m[1]);
  EXPECT_GE(pages, 3);
  // A4 in points of 1/72 inch: 210 mm / 25.4 * 72 = 595 and 297 mm / 25.4 * 72 = 842.
  EXPECT_NE(info.find("595 x 842 pts (A4)"), std::string::npos) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Title:\\s+Bench Guide")));

  // Every page carries its own number and the page count in its footer, in page order.
  for (int page = 1; page <= pages; ++page) {
    const std::string text = Poppler("pdftotext -layout -f " + std::to_string(page) + " -l " +
                                     std::to_string(page) + " " + Quoted(pdf) + " -");
    const std::string footer = "Page " + std::to_string(page) + " of " + std::to_string(pages);
    EXPECT_NE(text.find(footer), std::string::npos) << "page " << page << ":\n" << text;
  }
  const std::string first = Poppler("pdftotext -layout -f 1 -l 1 " + Quoted(pdf) + " -");
  EXPECT_TRUE(std::regex_search(first, std::regex("Bench Guide")));
  // The gap between name and value depends on how -layout spaces the table's columns, hence \s+
  // and not a fixed number of spaces.
  EXPECT_TRUE(std::regex_search(first, std::regex("PitchUm\\s+150")));
  EXPECT_NE(first.find("orvowave --job=SET.shset --out=FOLDER --batch"), std::string::npos);
  const std::string all = Poppler("pdftotext " + Quoted(pdf) + " -");
  // The guide's last paragraph must be there, which shows that the text was not cut off at a page
  // break or at the end.
  EXPECT_NE(all.find("Paragraph 119 of the long chapter"), std::string::npos);

  const std::string fonts = Poppler("pdffonts " + Quoted(pdf));
  EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("Mono"), std::string::npos) << "no fixed-pitch font:\n" << fonts;

  // The wide picture fills the 168 mm of text width (2000 px / 6.61 in = 302 ppi); the
  // small one keeps its size at 96 dpi; the tall one is half the 253 mm of a page's text
  // high (1600 px / 4.98 in = 321 ppi). All keep every pixel: screenshots hold text.
  const std::vector<TPlacedPicture> pictures = PlacedPictures(pdf);
  // Fatal, since the lines below index three pictures. They are listed in the guide's order: wide,
  // small, tall.
  ASSERT_EQ(pictures.size(), 3u) << Poppler("pdfimages -list " + Quoted(pdf));
  EXPECT_EQ(pictures[0].Width, 2000);
  EXPECT_NEAR(pictures[0].Ppi, 2000 / (168 / 25.4), 3);
  EXPECT_EQ(pictures[1].Width, 300);
  EXPECT_NEAR(pictures[1].Ppi, 96, 2);
  EXPECT_EQ(pictures[2].Width, 400);
  EXPECT_NEAR(pictures[2].Ppi, 1600 / (253 / 2 / 25.4), 3);
  for (const TPlacedPicture& picture : pictures) EXPECT_EQ(picture.Coding, "image");
  EXPECT_EQ(fs::directory_iterator(pdf.parent_path())->path(), pdf) << "a temporary file is left";
}

// Sections of growing length with tables put headings at every height of the page, some at
// its foot, where a heading must move to the next page with its text and nothing may get lost.
TEST_F(GuidePdfTest, HeadingsStayWithTheirTextAndNoneIsLost) {
  std::string text = "# Sections\n\n";
  const int sections = 40;
  for (int i = 1; i <= sections; ++i) {
    text += "### Section " + std::to_string(i) + "\n\nText of section " + std::to_string(i) + ".";
    // The product is taken first: section 7 gets 63 extra words and section 8 gets 72 % 70 = 2. As
    // 9 and 70 share no factor, the 40 sections have 40 different lengths.
    for (int word = 0; word < 9 * i % 70; ++word) text += " words";
    text += "\n\n| Message | Meaning |\n|---|---|\n| row " + std::to_string(i) + " | cell |\n\n";
  }
  const fs::path pdf = dir_ / "sections.pdf";
  const TRun run = Tool(Guide(text), pdf);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;

  const std::string all = Poppler("pdftotext " + Quoted(pdf) + " -");
  for (int i = 1; i <= sections; ++i) {
    // The line break after the number keeps "Section 1" from being found in "Section 10"; the full
    // stop and the line break below do the same. The capital S keeps the body's "Text of section"
    // from standing in for a lost heading.
    EXPECT_NE(all.find("Section " + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_NE(all.find("Text of section " + std::to_string(i) + "."), std::string::npos) << i;
    EXPECT_NE(all.find("row " + std::to_string(i) + "\n"), std::string::npos) << i;
  }
  // The last line of a page's text above its footer is never a heading.
  std::istringstream pages(Poppler("pdftotext -layout " + Quoted(pdf) + " -"));
  // The latest line that is neither blank nor a footer. On reaching a footer it is the last line
  // of that page's text.
  std::string last;
  for (std::string line; std::getline(pages, line);) {
    // Both parts are needed to know a footer, because the body text also contains " of ".
    if (line.find("Page ") != std::string::npos && line.find(" of ") != std::string::npos) {
      EXPECT_EQ(last.find("Section "), std::string::npos) << "heading at the foot: " << last;
    } else if (line.find_first_not_of(" \f") != std::string::npos) {
      last = line;
    }
  }
}

// Each failing run must exit with 1, name its cause after the program's name, and leave the older
// output as it was with no other file beside it.
TEST_F(GuidePdfTest, FailuresNameTheirCauseAndKeepTheOldOutput) {
  const fs::path pdf = dir_ / "out" / "guide.pdf";
  fs::create_directories(pdf.parent_path());
  const fs::path good = Guide(FullGuide());
  const fs::path no_image = dir_ / "docs" / "no_image.md";
  WriteFile(no_image, "# Guide\n\nText.\n\n![gone](images/missing.png)\n");
  const fs::path web_image = dir_ / "docs" / "web_image.md";
  WriteFile(web_image, "# Guide\n\n![far](https://example.org/picture.png)\n");

  struct TCase {
    fs::path Input;
    fs::path Output;
    std::string Message;
  };
  const TCase cases[] = {
      {dir_ / "docs" / "absent.md", pdf, "input not found: " + (dir_ / "docs/absent.md").string()},
      {no_image, pdf, "image not found: images/missing.png"},
      {web_image, pdf, "image https://example.org/picture.png is not a local file"},
      {good, dir_ / "no" / "such" / "folder" / "guide.pdf", "cannot write "},
  };
  for (const TCase& c : cases) {
    // Written anew for each case, so that a case which damaged the file does not make the next
    // ones fail on its content.
    WriteFile(pdf, "an older guide");
    const TRun run = Tool(c.Input, c.Output);
    EXPECT_EQ(run.ExitCode, 1) << c.Input;
    EXPECT_NE(run.Output.find("orvowave-guide-pdf: " + c.Message), std::string::npos) << run.Output;
    EXPECT_EQ(ReadFile(pdf), "an older guide");
    // The old guide must be the folder's one entry. The folder is not emptied between cases, so a
    // file left by one case also fails those after it.
    EXPECT_EQ(std::distance(fs::directory_iterator(pdf.parent_path()), {}), 1)
        << "a temporary file is left";
  }
  // The tool must not create the missing folders of an output path.
  EXPECT_FALSE(fs::exists(dir_ / "no"));

  // With the output argument missing the exit code is 2, which callers can tell from the 1 of a
  // failed conversion.
  const TRun usage = RunCommand(std::string(ORVO_GUIDE_PDF_EXECUTABLE) + " " + Quoted(good));
  EXPECT_EQ(usage.ExitCode, 2);
  EXPECT_NE(usage.Output.find("usage: orvowave-guide-pdf INPUT.md OUTPUT.pdf"), std::string::npos);
}

}  // namespace
}  // namespace orvo

/*
 * Checks the protocol window and the printed protocol, both fed by the same small builders of
 * pictures, text and header. The window tests construct a TProtocolForm, look its controls up by
 * object name, send mouse and key events and compare texts, colours and geometry. The print tests
 * write a PDF into a test folder and read it back with the poppler command-line tools, so they
 * judge the finished page: its words, fonts, page count and positions in millimetres. Many
 * expected strings and row numbers repeat what the builders contain, so a change there has to be
 * carried into the tests.
 */
#include "gui/protocol_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTest>
#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "gui/fit_picture.h"
#include "test_folder.h"
#include "window_test_support.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test::Find;
using ::testing::HasSubstr;

// The micro sign as UTF-8: two bytes but one character on the screen. It shows whether column
// widths are counted in characters or in bytes.
const std::string kMicro = "\xC2\xB5";

// A picture that shows where it came from: a colour, a frame and its name.
QImage Picture(const QString& name, QColor colour, int width = 320, int height = 240) {
  // The frame's pen is 3 pixels wide, so the rectangle is drawn in from the image's edge to keep
  // the whole line inside. The name's font follows the height: 240 pixels give letters of 40
  // pixels.
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  QPainter painter(&image);
  painter.setPen(QPen(Qt::black, 3));
  painter.drawRect(image.rect().adjusted(1, 1, -2, -2));
  QFont font("Arial");
  font.setPixelSize(height / 6);
  painter.setFont(font);
  painter.drawText(image.rect(), Qt::AlignCenter, name);
  return image;
}

// One picture of each kind the tests need except ppkFits, which the fit test appends itself
// because it changes the choice of printed pictures. Sizes and proportions differ on purpose of
// the layout: square, nearly square and 4:3.
TProtocolPictures ResultPictures() {
  return {
      {ppkMap, "Wavefront error", Picture("MAP", QColor(90, 160, 230), 300, 300)},
      {ppkPSF, "PSF", Picture("PSF", QColor(250, 220, 90), 200, 200)},
      {ppkMTF, "MTF", Picture("MTF", QColor(150, 220, 150), 240, 200)},
      {ppkProfile, "Cross-sections of the wavefront", Picture("PROFILE", QColor(230, 180, 230))},
      {ppkGraph2, "Zernike coefficients", Picture("ZERNIKE", QColor(240, 170, 140))},
      {ppkImage, "Spot image with the displacement vectors", Picture("SPOTS", Qt::lightGray)},
  };
}

std::string ProtocolText(int extra_lines = 0) {
  std::string text =
      "OrvoWave 2.1 - Shack-Hartmann protocol\r\n"
      "Wavefront PV 123.4 nm, RMS 21.7 nm\r\n"
      "\r\n"
      "#\tfile\tspots\tRMS [nm]\r\n"
      "1\tm1_0001.fits\t812\t21.9\r\n"
      "2\tm1_0002.fits\t809\t21.5\r\n"
      "\r\n"
      "n\tm\tterm\tcoef [nm]\r\n"
      "2\t0\tdefocus\t-12.3\r\n"
      "4\t0\tspherical " +
      kMicro + "\t5.6\r\n";
  for (int i = 1; i <= extra_lines; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

// The info text has to contain "Version 2.1", since the print test expects 2.1 in the footer. An
// empty warning stands for no warning, and the CRLF in the results is there to see how the window
// and the page each treat a line break.
TProtocolHeader Header(const std::string& warning = "Reliability LIMITED: few lenslets") {
  TProtocolHeader header;
  header.InfoText = "Version 2.1; M1; D 200.0 mm, mirror at the centre of curvature";
  header.WarningText = warning;
  header.ResultsText = "PV 123.4 nm  RMS 21.7 nm\r\nStrehl 0.82";
  header.ResultsColor = QColor(200, 240, 200);
  return header;
}

class ProtocolFormTest : public ::testing::Test {
 protected:
  // The form has no parent, so the returned pointer alone owns it; widgets found in it are valid
  // only while that pointer lives. Leaving out the save handler gives a form whose save button is
  // disabled.
  std::unique_ptr<TProtocolForm> Form(const TProtocolPictures& pictures,
                                      const std::function<void()>& save = nullptr,
                                      const TProtocolHeader& header = Header()) {
    return std::make_unique<TProtocolForm>(nullptr, ProtocolText(), header, pictures, save);
  }
  // Turns the index from 0 into the object name from 1: index 0 is "ImageThumb1". findChild gives
  // null for a name that does not exist, which is how a thirteenth thumbnail is ruled out.
  static TFitPicture* Thumb(QWidget* form, int i) {
    return form->findChild<TFitPicture*>(QString("ImageThumb%1").arg(i + 1));
  }
};

TEST_F(ProtocolFormTest, KeepsTwelvePicturesWithContentAsThumbnails) {
  TProtocolPictures pictures;
  for (int i = 0; i < 14; ++i) {
    // The second picture is empty; of the 13 others only the first 12 fit.
    const QImage image = i == 1 ? QImage() : Picture(QString::number(i), QColor(20 * i, 90, 200));
    pictures.push_back({ppkImage, "picture " + std::to_string(i), image});
  }
  const auto form = Form(pictures);
  for (int i = 0; i < 12; ++i) {
    TFitPicture* thumb = Thumb(form.get(), i);
    ASSERT_NE(thumb, nullptr) << i;
    EXPECT_FALSE(thumb->isHidden()) << i;
    // Thumbnails close up over the empty picture: thumbnail 0 shows picture 0, thumbnail 1 shows
    // picture 2, and so on to thumbnail 11 with picture 12. Picture 13 is the one left over.
    const int source = i == 0 ? 0 : i + 1;
    EXPECT_EQ(thumb->toolTip().toStdString(), "picture " + std::to_string(source));
    EXPECT_EQ(thumb->Picture(), pictures[source].Picture) << i;
    EXPECT_EQ(thumb->size(), QSize(80, 80));
    EXPECT_EQ(thumb->property("Tag").toInt(), i);
    EXPECT_EQ(thumb->cursor().shape(), Qt::PointingHandCursor);
  }
  EXPECT_EQ(Thumb(form.get(), 12), nullptr);

  // The first picture is selected; a click on a thumbnail selects its picture.
  auto* big = Find<TFitPicture>(form.get(), "ImageBig");
  auto* caption = Find<QLabel>(form.get(), "lbBig");
  auto* frame = Find<QWidget>(form.get(), "shThumbSel");
  EXPECT_EQ(big->Picture(), pictures[0].Picture);
  EXPECT_EQ(caption->text(), "picture 0");
  EXPECT_FALSE(frame->isHidden());
  // The selection frame stands 4 pixels out on each side, so it measures 88 x 88 around a
  // thumbnail of 80 x 80.
  EXPECT_EQ(frame->geometry(), Thumb(form.get(), 0)->geometry().adjusted(-4, -4, 4, 4));
  form->show();
  QTest::mouseClick(Thumb(form.get(), 7), Qt::LeftButton);
  // Thumbnail 7 stands for picture 8 because of the skipped empty one. A window that used the
  // thumbnail's number as an index into the list it was given would show picture 7 here.
  EXPECT_EQ(big->Picture(), pictures[8].Picture);
  EXPECT_EQ(caption->text(), "picture 8");
  EXPECT_EQ(frame->geometry(), Thumb(form.get(), 7)->geometry().adjusted(-4, -4, 4, 4));
  // The thumbnails of the second row lie below the first, none beyond the panel.
  EXPECT_EQ(Thumb(form.get(), 6)->y() - Thumb(form.get(), 0)->y(), 90);
  // The selection frame needs 4 pixels beyond the thumbnail, so they are added before comparing
  // with the panel's width.
  EXPECT_LE(Thumb(form.get(), 11)->geometry().right() + 4,
            Find<QWidget>(form.get(), "PanelImages")->width());

  // The index counts the kept pictures, 0 to 11, so 12 is the first one past the end. It clears
  // the picture, the caption and the frame and does not leave the former selection standing.
  form->SelectPicture(12);
  EXPECT_TRUE(big->Picture().isNull());
  EXPECT_TRUE(caption->text().isEmpty());
  EXPECT_TRUE(frame->isHidden());
}

TEST_F(ProtocolFormTest, WithoutPicturesTheBigPictureStaysEmpty) {
  // A list with an entry but no image in it has to act like an empty list: the caption "Wavefront
  // error" must not appear either.
  const auto form = Form({{ppkMap, "Wavefront error", QImage()}});
  EXPECT_TRUE(Find<TFitPicture>(form.get(), "ImageBig")->Picture().isNull());
  EXPECT_TRUE(Find<QLabel>(form.get(), "lbBig")->text().isEmpty());
  EXPECT_TRUE(Find<QWidget>(form.get(), "shThumbSel")->isHidden());
  // The twelve thumbnail widgets exist even with nothing to show and are merely hidden; the loop
  // relies on that when it uses the pointer unchecked.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(Thumb(form.get(), i)->isHidden()) << i;
}

TEST_F(ProtocolFormTest, ShowsTheHeaderAndTheAlignedTextAndCopiesTheTabbedOne) {
  const auto form = Form(ResultPictures());
  const std::string name = ApplicationName("");
  EXPECT_EQ(form->windowTitle().toStdString(), name + " protocol");
  EXPECT_EQ(Find<QLabel>(form.get(), "lbTitle")->text().toStdString(), name + " - protocol");
  EXPECT_EQ(Find<QLabel>(form.get(), "lbInfo")->text().toStdString(), Header().InfoText);
  auto* warning = Find<QLabel>(form.get(), "lbWarning");
  EXPECT_FALSE(warning->isHidden());
  EXPECT_EQ(warning->toolTip().toStdString(), Header().WarningText);
  auto* results_panel = Find<QFrame>(form.get(), "pnResults");
  EXPECT_FALSE(results_panel->isHidden());
  EXPECT_EQ(results_panel->palette().color(QPalette::Window), QColor(200, 240, 200));
  // The header text was given with CRLF; the label has to hold a plain line feed.
  EXPECT_EQ(Find<QLabel>(form.get(), "lbResults")->text(), "PV 123.4 nm  RMS 21.7 nm\nStrehl 0.82");
  EXPECT_FALSE(Find<QLabel>(form.get(), "ImageLogo")->pixmap().isNull());

  auto* memo = Find<QPlainTextEdit>(form.get(), "MemoProtocol");
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
  // QFontInfo describes the font really used, whereas the widget's font only tells what was asked
  // for. Without the expected font installed this check fails.
  EXPECT_EQ(QFontInfo(memo->font()).family(), "Liberation Mono");
  EXPECT_EQ(QFontInfo(memo->font()).pixelSize(), 16);
  const QStringList shown = memo->toPlainText().split('\n');
  // The lines below read up to index 9, so a shorter text must end the test here.
  ASSERT_GE(shown.size(), 10);
  // Columns are padded to their widest cell plus two blanks: "m1_0001.fits" has 12 characters, so
  // "spots" starts 14 after "file".
  EXPECT_EQ(shown[3], "#  file          spots  RMS [nm]");
  EXPECT_EQ(shown[4], "1  m1_0001.fits  812    21.9");
  // Widths are worked out for each table on its own. The second column is 12 wide in the table
  // above but only 1 here, so "term" follows "m" after two blanks.
  EXPECT_EQ(shown[7], "n  m  term         coef [nm]");
  // "spherical" with a blank and the micro sign makes 11 characters and 12 bytes. Two blanks after
  // it line up with the 9 blanks after "term" only if characters are counted.
  EXPECT_EQ(shown[9].toStdString(), "4  0  spherical " + kMicro + "  5.6");
  EXPECT_EQ(memo->textCursor().position(), 0);

  // Cleared first, so that text left over from elsewhere cannot pass for a copy. The button has to
  // deliver the original with its tabs and CRLF, which a spreadsheet can split into cells, and not
  // the padded text shown.
  QApplication::clipboard()->clear();
  QTest::mouseClick(Find<QPushButton>(form.get(), "btCopy"), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), ProtocolText());

  // Without a warning and results the line and the box are gone.
  TProtocolHeader plain = Header("");
  plain.ResultsText.clear();
  const auto bare = Form({}, nullptr, plain);
  EXPECT_TRUE(Find<QLabel>(bare.get(), "lbWarning")->isHidden());
  EXPECT_TRUE(Find<QFrame>(bare.get(), "pnResults")->isHidden());
}

TEST_F(ProtocolFormTest, SaveNeedsAHandlerAndEscapeCloses) {
  int saved = 0;
  const auto form = Form(ResultPictures(), [&saved] { ++saved; });
  auto* save = Find<QPushButton>(form.get(), "btSave");
  EXPECT_EQ(save->text(), "Save protocol + PNG...");
  EXPECT_TRUE(save->isEnabled());
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_EQ(saved, 1);
  // The temporary form lives to the end of the whole statement, so the button is still there when
  // isEnabled is asked.
  EXPECT_FALSE(Find<QPushButton>(Form({}).get(), "btSave")->isEnabled());

  form->show();
  // The keys below go to the text view, not to the form, since that is where the focus may be
  // while reading. The form has to act on Escape all the same.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  auto* memo = Find<QPlainTextEdit>(form.get(), "MemoProtocol");
  // Return in the text view presses no button; Shift+Escape is not Escape.
  QTest::keyClick(memo, Qt::Key_Return);
  QTest::keyClick(memo, Qt::Key_Escape, Qt::ShiftModifier);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(saved, 1);
  QTest::keyClick(memo, Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Rejected);
}

TEST_F(ProtocolFormTest, LaysOutTheWindowWithoutCutOrOverlappingControls) {
  const auto form = Form(ResultPictures(), [] {});
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_EQ(form->size(), QSize(1375, 900));
  EXPECT_EQ(form->minimumSize(), QSize(1125, 700));
  EXPECT_EQ(Find<QWidget>(form.get(), "PanelImages")->width(), 562);
  EXPECT_EQ(Find<QWidget>(form.get(), "PanelButtons")->height(), 55);
  // The results box has grown, if at all, to hold its wrapped text.
  auto* results = Find<QLabel>(form.get(), "lbResults");
  EXPECT_GE(results->height(), results->heightForWidth(results->width()));
  EXPECT_EQ(Find<QFrame>(form.get(), "pnResults")->width(), 425);
  // Two lines of results fit the box's basic height of 72 pixels. The next test uses the same 72
  // as the starting point for its growth.
  EXPECT_EQ(Find<QFrame>(form.get(), "pnResults")->height(), 72);
  for (const char* name : {"btSave", "btCopy", "btPrint", "btClose"}) {
    auto* button = Find<QPushButton>(form.get(), name);
    // A button narrower than its size hint would cut its caption.
    EXPECT_GE(button->width(), button->sizeHint().width()) << name;
  }
  const QRect memo = Find<QWidget>(form.get(), "MemoProtocol")->geometry();
  const QRect images = Find<QWidget>(form.get(), "PanelImages")->geometry();
  EXPECT_FALSE(memo.intersects(images));
  // Beside the picture panel of 562 pixels a window of 1375 leaves 813, so up to 113 pixels may go
  // to margins and gaps.
  EXPECT_GE(memo.width(), 700);
  test::SaveScreenshot(form.get(), "protocol-window");
}

TEST_F(ProtocolFormTest, TheResultsBoxGrowsToItsTextAndTheHeaderWithIt) {
  TProtocolHeader header = Header();
  header.ResultsText =
      "PV 123.4 nm  RMS 21.7 nm\r\nStrehl 0.82\r\nConic -1.02 +/- 0.03\r\nSurface RMS 10.9 nm";
  const auto form =
      std::make_unique<TProtocolForm>(nullptr, "x", header, TProtocolPictures{}, nullptr);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  auto* results = Find<QLabel>(form.get(), "lbResults");
  auto* panel = Find<QFrame>(form.get(), "pnResults");
  auto* header_panel = Find<QWidget>(form.get(), "PanelHeader");
  EXPECT_GE(results->height(), results->heightForWidth(results->width()));
  EXPECT_GT(panel->height(), 72);
  // 82 and 72 are the heights of header and box before they grow. Both must gain the same amount:
  // a box of 100 pixels needs a header of 110.
  EXPECT_EQ(header_panel->height() - 82, panel->height() - 72);
  EXPECT_LE(panel->geometry().bottom(), header_panel->height());
  // The text view has to move down with the grown header; otherwise the header would cover its
  // first lines.
  EXPECT_GE(Find<QWidget>(form.get(), "MemoProtocol")->y(), header_panel->geometry().bottom());
  test::SaveScreenshot(form.get(), "protocol-window-long-results");
}

// ---- printing -------------------------------------------------------------------------------

std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  EXPECT_EQ(::pclose(pipe), 0) << command << ":\n" << out;
  return out;
}

// Single quotes keep the shell from splitting or expanding the path, so the path itself must not
// contain one.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

int PageCount(const fs::path& pdf) {
  std::smatch m;
  // The output is kept in a variable because the match results point into it; a temporary string
  // would be gone before the number is read. Output without a page count gives -1, which equals no
  // expected count.
  const std::string info = RunTool("pdfinfo " + Quoted(pdf));
  return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

struct TWordBox {
  std::string Word;
  QRectF Mm;  // from the page's top-left corner
};

// The words of page 1 with their boxes, as pdftotext -bbox finds them.
std::vector<TWordBox> WordBoxes(const fs::path& pdf) {
  const std::string html = RunTool("pdftotext -bbox -f 1 -l 1 " + Quoted(pdf) + " -");
  // The words are taken as they stand in the HTML, so characters such as & appear in their escaped
  // form. The number pattern has no minus sign, hence a word with a negative coordinate is passed
  // over.
  const std::regex box(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">"
      "([^<]*)</word>");
  // pdftotext gives points of 1/72 inch: a width of 595 points becomes 595 * 25.4 / 72 = 209.9 mm.
  const double mm = 25.4 / 72;
  std::vector<TWordBox> words;
  for (std::sregex_iterator it(html.begin(), html.end(), box), end; it != end; ++it) {
    const std::smatch& m = *it;
    words.push_back({m[5], QRectF(QPointF(std::stod(m[1]) * mm, std::stod(m[2]) * mm),
                                  QPointF(std::stod(m[3]) * mm, std::stod(m[4]) * mm))});
  }
  return words;
}

// Takes the first box whose word matches completely. If there is none the rectangle lies at -1,
// -1, so callers can recognise a miss by its top not being above 0.
QRectF WordBoxMm(const fs::path& pdf, const std::string& word) {
  for (const TWordBox& box : WordBoxes(pdf)) {
    if (box.Word == word) return box.Mm;
  }
  return {-1, -1, 0, 0};
}

class ProtocolPrintTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test's body from running, so a missing tool gives one clear
  // message in place of many odd ones.
  void SetUp() override {
    ASSERT_EQ(std::system("pdftotext -v >/dev/null 2>&1"), 0)
        << "poppler-utils are missing: run scripts/deps.sh";
  }

  // Prints to a file with an empty printer name and expects an empty string, which means success.
  // The path is returned even after a failure. Tests that compare two documents must give
  // different names, or the second replaces the first.
  fs::path Print(const std::string& text, const TProtocolHeader& header = Header(),
                 const TProtocolPictures& pictures = ResultPictures(),
                 const std::string& name = "protocol.pdf") {
    const fs::path pdf = dir_ / name;
    EXPECT_EQ(PrintProtocolTo(nullptr, text, header, pictures, "", pdf.string()), "");
    return pdf;
  }

  testing::TestFolder dir_;
};

TEST_F(ProtocolPrintTest, PrintsHeaderPicturesTextAndFootersIntoAPdf) {
  const fs::path pdf = Print(ProtocolText());
  ASSERT_EQ(PageCount(pdf), 1);
  // The document is written under this temporary name first; after success nothing of it may
  // remain.
  EXPECT_FALSE(fs::exists(pdf.string() + ".tmp"));
  const std::string page = RunTool("pdftotext -layout " + Quoted(pdf) + " -");
  EXPECT_THAT(page, HasSubstr(ApplicationName("") + " - protocol"));
  // pdftotext -layout gives runs of blanks as one or more: the results stand on one line.
  EXPECT_TRUE(std::regex_search(page, std::regex("PV 123\\.4 nm +RMS 21\\.7 nm +Strehl 0\\.82\n")))
      << page;
  EXPECT_THAT(page, HasSubstr(Header().InfoText));
  EXPECT_THAT(page, HasSubstr(Header().WarningText));
  for (const char* caption :
       {"Wavefront", "PSF", "MTF", "Cross-sections of the wavefront", "Zernike coefficients"}) {
    EXPECT_THAT(page, HasSubstr(caption));
  }
  EXPECT_THAT(page, HasSubstr("m1_0002.fits"));
  EXPECT_THAT(page, HasSubstr("spherical " + kMicro));
  // The footer: the program with the version of the info line, the time and the page.
  EXPECT_TRUE(std::regex_search(
      page,
      std::regex(ApplicationName("") + " 2\\.1 - \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d +1 ?/ ?1\n")))
      << page;
  // "Arial" and the fixed-pitch body as fonts-liberation has them.
  const std::string fonts = RunTool("pdffonts " + Quoted(pdf));
  EXPECT_THAT(fonts, HasSubstr("LiberationMono"));
  EXPECT_THAT(fonts, HasSubstr("LiberationSans-Bold"));
  // The spot image has no place on the printed page.
  EXPECT_THAT(page, ::testing::Not(HasSubstr("Spot image")));
  // The page number ends at the frame's right edge, 12 mm from the paper's.
  double right = 0;
  // The footer is not looked for by its text; the rightmost edge of all words is taken. It has to
  // be 210 - 12 = 198 mm, which also shows that no word on the page reaches past the frame.
  for (const TWordBox& box : WordBoxes(pdf)) right = std::max(right, box.Mm.right());
  EXPECT_NEAR(right, 210 - 12, 0.3);
  // Rendered for a look.
  fs::create_directories("screenshots");
  RunTool("pdftoppm -png -r 70 -f 1 -l 1 -singlefile " + Quoted(pdf) +
          " screenshots/protocol-print-page1");
}

TEST_F(ProtocolPrintTest, PagesGrowWithTheTextAndNumberTheFooters) {
  const fs::path pdf = Print(ProtocolText(400));
  const int pages = PageCount(pdf);
  // With three pages or more, page 2 is not the last one and therefore full, which the comparison
  // with page 1 further down depends on.
  ASSERT_GE(pages, 3);
  for (int number : {1, pages}) {
    const std::string page = RunTool("pdftotext -layout -f " + std::to_string(number) + " -l " +
                                     std::to_string(number) + " " + Quoted(pdf) + " -");
    // The blank before the number makes it match as a whole: "11 / 12" must not pass for "1 / 12".
    EXPECT_TRUE(std::regex_search(
        page, std::regex(" " + std::to_string(number) + " ?/ ?" + std::to_string(pages) + "\n")))
        << page;
    EXPECT_THAT(page, HasSubstr("Version 2.1"));  // every page has its header
  }
  const std::string all = RunTool("pdftotext -layout " + Quoted(pdf) + " -");
  EXPECT_THAT(all, HasSubstr("line 1\n"));
  EXPECT_THAT(all, HasSubstr("line 400\n"));
  // Page 1 holds fewer lines than the others, below its pictures.
  const std::string second = RunTool("pdftotext -layout -f 2 -l 2 " + Quoted(pdf) + " -");
  const std::string first = RunTool("pdftotext -layout -f 1 -l 1 " + Quoted(pdf) + " -");
  const auto lines = [](const std::string& page) {
    return std::count(page.begin(), page.end(), '\n');
  };
  EXPECT_GT(lines(second), lines(first));

  // A long line is wrapped, not lost past the page's edge.
  const std::string word(300, 'w');
  const std::string wrapped =
      RunTool("pdftotext -layout " + Quoted(Print(word + "\r\n", Header(), {}, "w.pdf")) + " -");
  size_t printed = 0;
  std::istringstream lines_of(wrapped);
  // The word comes back in pieces over several lines. Only lines made of blanks and w count, so
  // that a w in the header or footer does not add to the sum, and the pieces together must give
  // the full 300.
  for (std::string line; std::getline(lines_of, line);) {
    if (line.find_first_not_of(' ') != std::string::npos &&
        line.find_first_not_of(" w") == std::string::npos) {
      printed += static_cast<size_t>(std::count(line.begin(), line.end(), 'w'));
    }
  }
  EXPECT_EQ(printed, 300u) << wrapped;
}

TEST_F(ProtocolPrintTest, AFitsPictureTakesTheLowerBlock) {
  TProtocolPictures pictures = ResultPictures();
  pictures.push_back({ppkFits, "Fit of every image", Picture("FITS", Qt::cyan, 800, 200)});
  const std::string page =
      RunTool("pdftotext -layout " + Quoted(Print("text", Header(), pictures)) + " -");
  // The list still holds the cross-sections and the Zernike picture. They are absent from the page
  // because the fit picture takes their place, not because they were never given.
  EXPECT_THAT(page, HasSubstr("Fit of every image"));
  EXPECT_THAT(page, HasSubstr("Wavefront"));
  EXPECT_THAT(page, ::testing::Not(HasSubstr("Cross-sections")));
  EXPECT_THAT(page, ::testing::Not(HasSubstr("Zernike")));
}

TEST_F(ProtocolPrintTest, TheBodyStartsThreeMillimetresHigherWithoutAWarning) {
  // "Wavefront" also begins a line of the protocol text, so the test counts on the caption's box
  // being found first; the expected 26 mm from the top confirms it.
  const QRectF with =
      WordBoxMm(Print(ProtocolText(), Header(), ResultPictures(), "a.pdf"), "Wavefront");
  const QRectF without =
      WordBoxMm(Print(ProtocolText(), Header(""), ResultPictures(), "b.pdf"), "Wavefront");
  // Without this, a word missing from both pages would give -1 twice, a difference of 0 and a
  // misleading message.
  ASSERT_GT(with.top(), 0);
  ASSERT_GT(without.top(), 0);
  EXPECT_NEAR(with.top() - without.top(), 3, 0.1);
  // The page's frame: 12 mm on the left, the picture row 10 + 11 + 5 mm from the top (its
  // caption's box starts a little lower, below the font's leading).
  EXPECT_NEAR(without.left(), 12, 0.3);
  EXPECT_NEAR(without.top(), 26, 0.8);
}

TEST_F(ProtocolPrintTest, FailuresComeBackAsText) {
  EXPECT_EQ(PrintProtocolTo(nullptr, "x", Header(), {}, "No Such Printer", ""),
            "Printer \"No Such Printer\" not found.");
  // The printer name is checked even when a file is the target, and before that file is created.
  EXPECT_EQ(
      PrintProtocolTo(nullptr, "x", Header(), {}, "No Such Printer", (dir_ / "p.pdf").string()),
      "Printer \"No Such Printer\" not found.");
  EXPECT_FALSE(fs::exists(dir_ / "p.pdf"));

  // A folder that does not exist: no file, an error, and an older file of that name whole.
  const fs::path missing = dir_ / "missing" / "p.pdf";
  EXPECT_THAT(PrintProtocolTo(nullptr, "x", Header(), {}, "", missing.string()),
              HasSubstr(missing.string()));
  const fs::path older = Print("first");
  fs::create_directories(older.string() + ".tmp");  // the temporary file cannot be made
  EXPECT_THAT(PrintProtocolTo(nullptr, "second", Header(), {}, "", older.string()),
              HasSubstr(older.string()));
  // The second print could not write its temporary file, so the finished document of the first
  // must still be readable with its old text.
  EXPECT_THAT(RunTool("pdftotext " + Quoted(older) + " -"), HasSubstr("first"));
}

TEST_F(ProtocolPrintTest, ThePrintButtonWithoutPrintersSaysSo) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer is installed";
  // With neither printer nor file named, the printing function needs an installed printer. The
  // test is skipped on machines that have one, which also keeps it from printing there.
  EXPECT_EQ(PrintProtocolTo(nullptr, "x", Header(), {}, "", ""), "No printer is installed.");
  // Has to exist before the click, since it collects the message boxes that are opened while it
  // lives.
  test::TRecordingDialogs dialogs;
  TProtocolForm form(nullptr, "x", Header(), {}, nullptr);
  QTest::mouseClick(Find<QPushButton>(&form, "btPrint"), Qt::LeftButton);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].Kind, TBoxKind::Information);
  EXPECT_EQ(dialogs.boxes[0].Title, "Print");
  EXPECT_EQ(dialogs.boxes[0].Text, "No printer is installed.");
}

}  // namespace
}  // namespace orvo

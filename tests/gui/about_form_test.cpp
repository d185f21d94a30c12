/*
 * Tests the program icon, the blending of a picture over a colour, and the About window together
 * with its modal call. The icon is drawn at seven sizes and its spots are counted by a flood fill.
 * The window tests share a fixture that fills in the maker and the texts; they show the form and
 * compare its geometry with positions designed for 96 dpi and scaled to the current screen. Two
 * helpers check that label texts fit and that controls neither overlap nor leave the form. Grabs
 * of the window go to a screenshots folder below the working directory.
 */
#include "gui/about_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <vector>

#include "gui/program_icon.h"

namespace orvo {
namespace {

const char* const kTitle = "OrvoWave";
const char* const kDescription =
    "Optical systems measured with a Shack-Hartmann sensor: reference + spot images - Zernike, "
    "wavefront, Strehl, PSF, MTF, conic.";
const char* const kCompanion = "Companion of OrvoBeta, OrvoEpsilon and OrvoDelta";

// Bright spot pixels in 4-connected groups: the spots of the icon, when each stays apart.
std::vector<QPointF> SpotCentres(const QImage& image) {
  const int w = image.width();
  const int h = image.height();
  // One flag per pixel, stored row by row, so pixel (x, y) is at y * w + x. It is shared by the
  // scan and the fills, which keeps a spot from being counted twice.
  std::vector<int> seen(static_cast<size_t>(w) * h, 0);
  // A pixel counts only when it is fully opaque and high in both red and green; blue is not looked
  // at. Two spots joined by even one such pixel merge into a single centre, and the count then
  // falls short.
  const auto bright = [&image](int x, int y) {
    const QRgb p = image.pixel(x, y);
    return qAlpha(p) == 255 && qRed(p) > 200 && qGreen(p) > 170;
  };
  std::vector<QPointF> centres;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The scan goes on past pixels of spots already filled, so each group is started once, from
      // its topmost row.
      if (seen[y * w + x] || !bright(x, y)) continue;
      std::vector<QPoint> stack = {QPoint(x, y)};
      // Pixels are marked when they are pushed, not when they are popped; otherwise a pixel with
      // two filled neighbours could enter the stack twice and weigh double in the mean.
      seen[y * w + x] = 1;
      double sx = 0, sy = 0;
      int count = 0;
      while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        sx += p.x();
        sy += p.y();
        ++count;
        for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
          const QPoint q = p + d;
          // The range test has to come before the lookups below, since a neighbour of an edge
          // pixel may lie outside both the image and the flags.
          if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h) continue;
          if (seen[q.y() * w + q.x()] || !bright(q.x(), q.y())) continue;
          seen[q.y() * w + q.x()] = 1;
          stack.push_back(q);
        }
      }
      // The count is at least 1 because the starting pixel is always popped, so the division is
      // defined.
      centres.emplace_back(sx / count, sy / count);
    }
  }
  return centres;
}

TEST(ProgramIcon, EverySizeShowsTheWholeSpotGridWithSeparateSpots) {
  // 3 × 3 lenslets at the small sizes, the 21 and 37 lenslets of a round pupil on 5 × 5 and
  // 7 × 7 above.
  const std::vector<std::pair<int, size_t>> cases = {{16, 9},  {24, 9},   {32, 21}, {48, 21},
                                                     {64, 21}, {128, 37}, {256, 37}};
  // The 5 × 5 grid without its 4 corners gives 21 spots, and the 7 × 7 grid without 3 at each
  // corner gives 49 - 12 = 37. A merged, lost or split spot changes the number.
  for (const auto& [size, spots] : cases) {
    SCOPED_TRACE(size);
    const QImage image = ProgramIconImage(size);
    ASSERT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "rounded corner";
    EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
    const std::vector<QPointF> centres = SpotCentres(image);
    EXPECT_EQ(centres.size(), spots);
    // The grid sits in the middle of the icon.
    QPointF mean;
    for (const QPointF& c : centres) mean += c / static_cast<double>(centres.size());
    // Pixel indices run from 0 to size - 1, so the middle is half of size - 1: 7.5 for the 16
    // pixel icon. One pixel of tolerance leaves room for rounding.
    EXPECT_NEAR(mean.x(), (size - 1) / 2.0, 1.0);
    EXPECT_NEAR(mean.y(), (size - 1) / 2.0, 1.0);
  }
}

TEST(ProgramIcon, HoldsEverySize) {
  const QList<QSize> sizes = ProgramIcon().availableSizes();
  for (int size : {16, 24, 32, 48, 64, 128, 256}) EXPECT_TRUE(sizes.contains(QSize(size, size)));
  // Together with the loop above, the count rules out sizes beyond the seven expected.
  EXPECT_EQ(sizes.size(), 7);
}

// Three alphas cover the two ends and a mixed case. At alpha 128 the background gives 127/255 ×
// 240 = 119.5, and the channels 200, 100 and 0 add 100.4, 50.2 and 0, which round to 220, 170 and
// 120. At alpha 0 the stored colour must not show through.
TEST(About, ComposeBlendsEachChannelAndMakesThePixelOpaque) {
  QImage icon(3, 1, QImage::Format_ARGB32);
  icon.setPixel(0, 0, qRgba(10, 20, 30, 0));
  icon.setPixel(1, 0, qRgba(200, 100, 0, 128));
  icon.setPixel(2, 0, qRgba(1, 2, 3, 255));
  const QImage out = ComposeOverColour(icon, QColor(240, 240, 240));
  EXPECT_EQ(out.pixel(0, 0), qRgb(240, 240, 240));
  // 127/255 × 240 + 128/255 × channel, rounded.
  EXPECT_EQ(out.pixel(1, 0), qRgb(220, 170, 120));
  EXPECT_EQ(out.pixel(2, 0), qRgb(1, 2, 3));
  for (int x = 0; x < 3; ++x) EXPECT_EQ(qAlpha(out.pixel(x, 0)), 255);
}

// Every label shows its whole text: no line wider than the label, no line below its bottom.
void ExpectTextsFit(const QWidget& form) {
  for (const QLabel* label : form.findChildren<QLabel*>()) {
    // isHidden() is true only for a label that was hidden itself, so the check does not depend on
    // whether the form is on the screen.
    if (label->text().isEmpty() || label->isHidden()) continue;
    SCOPED_TRACE(label->objectName().toStdString());
    const QRect room = label->contentsRect();
    const int flags = Qt::AlignCenter | (label->wordWrap() ? Qt::TextWordWrap : 0);
    // The height of 100000 is practically unlimited, so the result is the height the text needs at
    // the label's real width. Without word wrap the width is that of the longest line and may
    // exceed the room.
    const QRect need =
        label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000), flags, label->text());
    EXPECT_LE(need.width(), room.width());
    EXPECT_LE(need.height(), room.height());
  }
}

void ExpectNoOverlap(const QWidget& form) {
  // Only direct children are compared, because geometry() is relative to the parent and would not
  // be comparable across levels.
  const QList<QWidget*> all = form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (qsizetype a = 0; a < all.size(); ++a) {
    // This holds for hidden children too; they are left out only of the pairwise test below.
    EXPECT_TRUE(form.rect().contains(all[a]->geometry())) << all[a]->objectName().toStdString();
    for (qsizetype b = a + 1; b < all.size(); ++b) {
      if (all[a]->isHidden() || all[b]->isHidden()) continue;
      EXPECT_FALSE(all[a]->geometry().intersects(all[b]->geometry()))
          << all[a]->objectName().toStdString() << " / " << all[b]->objectName().toStdString();
    }
  }
}

class AboutForm : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.SetMaker("Made by the test", "https://example.org/orvowave");
    form_.SetTexts(kTitle, kDescription, kCompanion, "0.1.0");
  }

  int Scaled(int value) const {
    // Converts a design value at 96 dpi to the form's screen: at 120 dpi a width of 525 becomes
    // 656.25 and rounds to 656. The lower bound of 1 keeps a reported dpi of 0 from turning the
    // expected sizes into 0.
    return static_cast<int>(std::lround(value * std::max(1, form_.logicalDpiX()) / 96.0));
  }

  // The controls from top to bottom below the version line.
  std::vector<QWidget*> Column() const {
    // The order matters, since the long description test compares each control with the next one
    // in this list.
    return {form_.DescriptionLabel(), form_.AuthorLabel(), form_.LinkLabel(), form_.PlatformLabel(),
            form_.CloseButton()};
  }

  TOrvoAboutForm form_{nullptr};
};

TEST_F(AboutForm, Texts) {
  EXPECT_EQ(form_.windowTitle(), "About OrvoWave");
  EXPECT_EQ(form_.TitleLabel()->text(), kTitle);
  EXPECT_EQ(form_.VersionLabel()->text(), "Version 0.1.0");
  EXPECT_EQ(form_.PlatformLabel()->text().toStdString(),
            std::string(kCompanion) + "; " + PlatformText());
#ifdef __linux__
  EXPECT_EQ(PlatformText(), "Linux " + QSysInfo::currentCpuArchitecture().toStdString());
#endif
  // Empty texts have their own wording: the version line says so, and the platform line drops the
  // companion together with its "; " separator.
  form_.SetTexts(kTitle, kDescription, "", "");
  EXPECT_EQ(form_.VersionLabel()->text(), "Version not specified");
  EXPECT_EQ(form_.PlatformLabel()->text().toStdString(), PlatformText());
  EXPECT_EQ(form_.CloseButton()->text(), "Close");
  EXPECT_TRUE(form_.CloseButton()->isDefault());
}

TEST_F(AboutForm, ShortDescriptionKeepsTheDesignedPlaces) {
  form_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  EXPECT_EQ(form_.size(), QSize(Scaled(525), Scaled(352)));
  EXPECT_EQ(form_.DescriptionLabel()->geometry(),
            QRect(Scaled(25), Scaled(145), Scaled(475), Scaled(45)));
  EXPECT_EQ(form_.PlatformLabel()->geometry(), QRect(0, Scaled(255), Scaled(525), Scaled(25)));
  EXPECT_EQ(form_.CloseButton()->geometry(),
            QRect(Scaled(200), Scaled(298), Scaled(125), Scaled(38)));
  ExpectTextsFit(form_);
  ExpectNoOverlap(form_);
}

TEST_F(AboutForm, LongDescriptionPushesTheLowerControlsDown) {
  QString long_text;
  for (int k = 0; k < 12; ++k) long_text += QString(kDescription) + " ";
  form_.SetTexts(kTitle, long_text.toStdString(), kCompanion, "0.1.0");
  for (int round = 0; round < 2; ++round) {  // showing again must not grow it again
    SCOPED_TRACE(round);
    form_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
    QLabel* description = form_.DescriptionLabel();
    // The growth of the description beyond its designed 45 is the amount by which the window and
    // the lower controls must move. At 96 dpi a label 345 high gives 300, so the window is 652
    // high and the Close button is at 598.
    const int extra = description->height() - Scaled(45);
    EXPECT_GT(extra, Scaled(45));
    EXPECT_GE(description->height(), description->heightForWidth(description->width()));
    EXPECT_EQ(form_.height(), Scaled(352) + extra);
    EXPECT_EQ(form_.AuthorLabel()->y(), Scaled(200) + extra);
    EXPECT_EQ(form_.CloseButton()->y(), Scaled(298) + extra);
    const std::vector<QWidget*> column = Column();
    for (size_t k = 0; k + 1 < column.size(); ++k) {
      EXPECT_LE(column[k]->geometry().bottom(), column[k + 1]->geometry().top())
          << column[k]->objectName().toStdString();
    }
    ExpectTextsFit(form_);
    ExpectNoOverlap(form_);
    form_.hide();
  }
}

TEST(About, LargeFontAndLongCompanionTextStillFit) {
  // Large system fonts, or a module of the suite with a longer companion text, wrap the lines
  // and grow the window instead of cutting them.
  const QFont normal = QApplication::font();
  QFont large = normal;
  large.setPointSizeF(normal.pointSizeF() * 1.5);
  QApplication::setFont(large);
  {
    TOrvoAboutForm form(nullptr);
    form.SetMaker("Made by the test", "https://example.org/orvowave");
    form.SetTexts(kTitle, kDescription,
                  std::string(kCompanion) + ", and of every other module the host starts", "1.0");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The author's line is the measure: a taller platform label shows that the long companion text
    // took more than one line.
    EXPECT_GT(form.PlatformLabel()->height(), form.AuthorLabel()->height());
    ExpectTextsFit(form);
    ExpectNoOverlap(form);
    ASSERT_TRUE(QDir().mkpath("screenshots"));
    EXPECT_TRUE(form.grab().save("screenshots/about-large-font.png"));
  }
  // The font belongs to the whole application, so it is put back for the tests that follow, after
  // the form in the inner block is gone.
  QApplication::setFont(normal);
}

TEST_F(AboutForm, PictureIsTheIconOverTheBackground) {
  form_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  const QImage shown = form_.Picture()->pixmap().toImage();
  const QImage icon = ProgramIconImage(shown.width());
  // The pixmap is measured in device pixels and the label in logical ones: at a ratio of 2 a label
  // 100 wide needs a pixmap 200 wide.
  ASSERT_EQ(shown.size(), form_.Picture()->size() * form_.devicePixelRatioF());
  const QColor background = form_.palette().color(form_.backgroundRole());
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  EXPECT_EQ(shown.pixel(0, 0), background.rgb()) << "transparent corner takes the background";
  const QPoint middle(shown.width() / 2, shown.height() / 2);
  EXPECT_EQ(shown.pixel(middle), icon.pixel(middle) | 0xff000000u);
  // Images of different formats never compare equal, so the expected one is first brought to the
  // format of the shown one.
  EXPECT_EQ(shown, ComposeOverColour(icon, background).convertToFormat(shown.format()));
}

// Receives links in place of the browser. QDesktopServices calls the slot by its name, hence
// Q_OBJECT and the generated moc code included at the end.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(AboutForm, LinkOpensTheMakersPage) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  form_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  EXPECT_EQ(form_.LinkLabel()->text(), "https://example.org/orvowave");
  EXPECT_EQ(form_.LinkLabel()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(form_.LinkLabel()->font().underline());
  QTest::mouseClick(form_.LinkLabel(), Qt::LeftButton);
  // The handler refers to the local catcher, so it is taken back before that object goes.
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl("https://example.org/orvowave"));

  form_.SetMaker("Made by the test", "");
  // The form is still shown here, so a label that is not visible must have been hidden itself.
  EXPECT_FALSE(form_.LinkLabel()->isVisible());
}

TEST_F(AboutForm, Screenshot) {
  form_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  ASSERT_TRUE(QDir().mkpath("screenshots"));
  EXPECT_TRUE(form_.grab().save("screenshots/about.png"));
}

TEST(About, ShowAboutIsModalAndCloseEndsIt) {
  QString caption;
  QString version;
  // The timer is set before the call that blocks, and its callback runs inside the dialog's event
  // loop. It copies the texts while the form is up, then clicks Close, which lets ShowAbout
  // return.
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TOrvoAboutForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    caption = form->windowTitle();
    version = form->VersionLabel()->text();
    QTest::mouseClick(form->CloseButton(), Qt::LeftButton);
  });
  ShowAbout(nullptr, kTitle, kDescription, kCompanion, "");
  EXPECT_EQ(caption, "About OrvoWave");
  EXPECT_EQ(version, "Version not specified");
}

}  // namespace
}  // namespace orvo

#include "about_form_test.moc"

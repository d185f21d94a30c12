/*
 * Shows a finished text protocol in a modal dialog and prints the same content, either through a
 * print dialog or straight to a printer or PDF file. The constructor builds the header, the
 * picture column, the text view and the buttons, and then SetPictures fills the thumbnails, so the
 * widgets must exist before it runs. For printing, PrintProtocol gathers the header texts, the
 * aligned lines and pointers to the kept pictures into a TPrintout, and PrintPages lays that out
 * page by page. PrintProtocolTo uses the same form without showing it, so the printed data is read
 * from widgets that may never have been visible. Failures inside the printing code travel as
 * exceptions; PrintClick turns them into a message box and PrintProtocolTo into a returned text.
 */
#include "gui/protocol_form.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "app/settings.h"
#include "common/platform_time.h"
#include "gui/dialogs.h"
#include "gui/fit_picture.h"
#include "gui/program_icon.h"
#include "report/tabbed_text.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;

// Window sizes are in screen pixels; the printed page further down is laid out in millimetres
// instead.
constexpr int kClientWidth = 1375;
constexpr int kClientHeight = 900;
constexpr int kMinWidth = 1125;
constexpr int kMinHeight = 700;
// The 72-pixel results box plus the header row's margins of 5 above and below give 82. FitResults
// raises both heights by the same amount, which keeps this relation.
constexpr int kHeaderHeight = 82;
constexpr int kResultsWidth = 425;
constexpr int kResultsHeight = 72;
constexpr int kImagesWidth = 562;
constexpr int kButtonsHeight = 55;
constexpr int kThumbSize = 80;
// A thumbnail of 80 pixels with its selection border of 4 on each side takes 88, so neighbouring
// cells of 90 do not overlap.
constexpr int kThumbStep = 90;
constexpr int kThumbsPerRow = 6;
constexpr int kThumbLeft = 16;  // centres the two rows of six in the images panel
constexpr int kThumbTop = 6;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The fixed-pitch face that stands in for "Consolas": Liberation Mono where fonts-liberation is
// installed, else the platform's fixed font.
QFont FixedPitchFont() {
  // The family is looked up first because QFont accepts an unknown name and silently substitutes
  // another face, which need not be fixed-pitch.
  if (QFontDatabase::hasFamily("Liberation Mono")) return QFont("Liberation Mono");
  return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

// Sizes in pixels keep the window's texts in step with its pixel-sized panels, whatever the screen
// resolution.
QFont PixelFont(QFont font, int pixels, bool bold) {
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// Sizes in points are resolved against the device painted on, so the printed text has the same
// physical size at every printer resolution.
QFont ArialFont(double points, bool bold) {
  QFont font("Arial");
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

// Line breaks of the header's multi-line texts as a label shows them.
QString LabelText(const std::string& text) {
  // The pair is replaced before the single return; the other way round "\r\n" would become two
  // line breaks.
  QString label = Q(text);
  label.replace("\r\n", "\n").replace('\r', '\n');
  return label;
}

std::string ProgramName() { return ApplicationName(""); }

// "2.1" of "Version 2.1; M1, ...": the footer's version, empty without the "Version " start.
std::string FooterVersion(const std::string& info) {
  // The search may match at position 0 only, so this is a test for the prefix. In "Version 2.1;
  // M1" the semicolon is at 11 and the prefix is 8 long, which leaves 3 characters, "2.1". Without
  // a semicolon the count becomes huge and substr stops at the end of the text.
  const std::string start = "Version ";
  if (info.rfind(start, 0) != 0) return "";
  return info.substr(start.size(), info.find(';') - start.size());
}

// A picture without transparency, laid over white, so that every printer shows it alike.
QImage OpaqueOnWhite(const QImage& picture) {
  QImage opaque(picture.size(), QImage::Format_RGB32);
  opaque.fill(Qt::white);
  QPainter painter(&opaque);
  painter.drawImage(0, 0, picture);
  return opaque;
}

// Restores the cursor however the printing ends.
struct TWaitCursor {
  // Qt keeps override cursors on a stack, so each set needs exactly one restore. Copying is
  // deleted because a copy would restore a second time.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// ---- printing -----------------------------------------------------------------------------

// The page in printer pixels and the conversion of millimetres into them.
struct TPrintPage {
  // The resolutions must be set before X, Y or WidthMm is used; the frame itself is computed
  // through X and Y. They are separate because a printer may resolve the two directions
  // differently.
  double DpiX = 0;
  double DpiY = 0;
  int L = 0, R = 0, T = 0, B = 0;

  // At 600 dpi, 12 mm is 283.46 pixels and rounds to 283.
  int X(double mm) const { return static_cast<int>(std::lround(mm * DpiX / 25.4)); }
  int Y(double mm) const { return static_cast<int>(std::lround(mm * DpiY / 25.4)); }
  double WidthMm() const { return (R - L) * 25.4 / DpiX; }
};

// Everything PrintPages needs, detached from the widgets. The picture pointers are not owned: they
// point into the form's kept_, which must stay unchanged while printing. A null pointer means that
// there is no picture of that kind.
struct TPrintout {
  std::string Title;  // lbTitle
  std::string Info;
  std::string Warning;
  std::string Results;
  std::string Version;
  TStringArray Lines;  // as the text view shows them
  const TProtocolPicture* Map = nullptr;
  const TProtocolPicture* Psf = nullptr;
  const TProtocolPicture* Mtf = nullptr;
  const TProtocolPicture* Profile = nullptr;
  const TProtocolPicture* Graph2 = nullptr;
  const TProtocolPicture* Fits = nullptr;
};

// Text with its top-left corner at (x, y), as the page's coordinates are given.
void TextOut(QPainter& painter, int x, int y, const QString& text) {
  // QPainter places text by its baseline, so the ascent of the current font is added. The font
  // must therefore be set before the call: with an ascent of 30, text for y = 100 is drawn at 130.
  painter.drawText(x, y + painter.fontMetrics().ascent(), text);
}

void TextOutRight(QPainter& painter, int right, int y, const QString& text) {
  // The width is measured with the painter's current font, so here too the font has to be set
  // first.
  TextOut(painter, right - painter.fontMetrics().horizontalAdvance(text), y, text);
}

// Leaves its grey pen in the painter, so a caller sets its own colour before drawing text. The
// width is 5 pixels at 600 dpi and at least 1 on coarse devices.
void Rule(QPainter& painter, const TPrintPage& page, int y) {
  QPen pen(QColor(128, 128, 128));
  pen.setWidth(std::max(1, page.Y(0.2)));
  painter.setPen(pen);
  painter.drawLine(page.L, y, page.R, y);
}

void PrintHeader(QPainter& painter, const TPrintPage& page, const TPrintout& out, int header_h) {
  // The icon is rendered at its printed size, 260 pixels for 11 mm at 600 dpi, so it is not scaled
  // up from a screen size.
  const int icon = page.X(11);
  painter.drawImage(QRect(page.L, page.T, icon, icon), OpaqueOnWhite(ProgramIconImage(icon)));
  const int text_x = page.L + page.X(14);
  const QString title = Q(out.Title);
  painter.setPen(Qt::black);
  painter.setFont(ArialFont(14, true));
  TextOut(painter, text_x, page.T, title);

  if (!out.Results.empty()) {
    QString results = Q(out.Results);
    // The results go on a single line beside the title, so each break becomes four spaces. "\r\n"
    // comes first, or it would leave eight.
    results.replace("\r\n", "    ").replace('\r', "    ").replace('\n', "    ");
    painter.setFont(ArialFont(10, true));
    // The title's end estimated from its width at 10 pt, as the results are measured there too.
    const int title_end =
        text_x + painter.fontMetrics().horizontalAdvance(title) * 14 / 10 + page.X(4);
    // Shrinks the results until they fit between the title and the right edge, but not below 6 pt,
    // where the loop stops whatever the width. The metrics are taken for the painter's device, as
    // those of the screen would give widths in another resolution.
    int size = 10;
    while (size > 6 &&
           QFontMetrics(ArialFont(size, true), painter.device()).horizontalAdvance(results) >
               page.R - title_end) {
      --size;
    }
    painter.setFont(ArialFont(size, true));
    TextOutRight(painter, page.R, page.T + page.Y(1), results);
  }

  painter.setPen(QColor(128, 128, 128));
  painter.setFont(ArialFont(8, false));
  TextOut(painter, text_x, page.T + page.Y(6.5), Q(out.Info));
  // The warning's line starts at 10.5 mm, which is why PrintPages reserves a header of 14 mm with
  // a warning and 11 mm without.
  if (!out.Warning.empty()) {
    painter.setPen(Qt::red);
    painter.setFont(ArialFont(8, true));
    TextOut(painter, text_x, page.T + page.Y(10.5), Q(out.Warning));
  }
  Rule(painter, page, page.T + header_h + page.Y(2));
}

// The caption (the picture's own without `caption`) at the top of the box and the picture
// 4.5 mm below it, as large as the rest of the box allows, top-left aligned; a missing picture
// leaves the box empty.
void PrintPicture(QPainter& painter, const TPrintPage& page, const TProtocolPicture* picture,
                  const char* caption, int x, int y, int w, int h) {
  if (picture == nullptr) return;
  painter.setPen(Qt::black);
  painter.setFont(ArialFont(8, true));
  TextOut(painter, x, y, caption != nullptr ? QString(caption) : Q(picture->Caption));
  const int top = y + page.Y(4.5);
  QSize size = picture->Picture.size();
  // Keeps the proportions and also enlarges small pictures: 800 x 600 in a space of 1000 x 500
  // becomes 666 x 500. The lower limit of 1 keeps the height positive when the box is no taller
  // than the caption.
  size.scale(w, std::max(1, y + h - top), Qt::KeepAspectRatio);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(QPoint(x, top), size), OpaqueOnWhite(picture->Picture));
}

void PrintFooter(QPainter& painter, const TPrintPage& page, const TPrintout& out, int number,
                 int pages) {
  // The rule lies 5 mm above the frame's bottom and the text 4 mm above it; the body ends at 7 mm,
  // so its lines stay clear of both.
  Rule(painter, page, page.B - page.Y(5));
  painter.setPen(QColor(128, 128, 128));
  painter.setFont(ArialFont(7, false));
  const std::string left = ProgramName() + (out.Version.empty() ? "" : " " + out.Version) + " - " +
                           LocalTimeText("%Y-%m-%d %H:%M");
  TextOut(painter, page.L, page.B - page.Y(4), Q(left));
  TextOutRight(painter, page.R, page.B - page.Y(4), QString("%1 / %2").arg(number).arg(pages));
}

// Needs a printer whose output, margins and name are already set, since the page is measured once
// and used for every sheet. Throws std::runtime_error when the printer cannot start, change the
// page or finish.
void PrintPages(QPrinter& printer, const TPrintout& out, const std::string& document) {
  // Qt takes the document name over when painting begins, so it is set before begin.
  printer.setDocName(Q(document));
  QPainter painter;
  if (!painter.begin(&printer)) {
    const QString target =
        printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
    if (target.isEmpty()) throw std::runtime_error("No printer is installed.");
    throw std::runtime_error("Cannot print on \"" + target.toStdString() + "\".");
  }
  TPrintPage page;
  page.DpiX = printer.logicalDpiX();
  page.DpiY = printer.logicalDpiY();
  page.L = page.X(12);
  page.R = printer.width() - page.X(12);
  page.T = page.Y(10);
  page.B = printer.height() - page.Y(8);

  QFont body = FixedPitchFont();
  body.setPointSizeF(8);
  painter.setFont(body);
  const QFontMetrics body_metrics = painter.fontMetrics();
  const int line_h = std::max(1, static_cast<int>(std::lround(body_metrics.height() * 1.08)));
  // The width of one M stands for every character because the font is fixed-pitch. A frame of 4395
  // pixels and an M of 40 give 109 characters per line; 40 is the least, however narrow the paper.
  const int chars = std::max(
      40, (page.R - page.L) / std::max(1, body_metrics.horizontalAdvance(QLatin1Char('M'))));
  const TStringArray lines = WrapLines(out.Lines, chars);

  const int header_h = page.Y(out.Warning.empty() ? 11 : 14);
  const int picture_h = page.Y(62);
  int fits_h = 0;     // E
  int profile_h = 0;  // F
  // The fits replace the profile and the second graph, so only one of the two heights is ever
  // non-zero and their sum can be used below.
  if (out.Fits != nullptr) {
    const QImage& fits = out.Fits->Picture;
    // A fits pixel is printed at most 0.25 mm wide and the picture at most 100 mm high. On a frame
    // of 186 mm, 800 x 400 pixels would want 200 mm, get 186 and so 93 mm of height; with 4.5 for
    // the caption and a gap of 4 that reserves 101.5 mm. SetPictures drops null images, so the
    // width is not zero.
    const double width_mm = std::min(page.WidthMm(), fits.width() * 0.25);
    fits_h = page.Y(4.5 + std::min(100.0, width_mm * fits.height() / fits.width()) + 4);
  } else if (out.Profile != nullptr || out.Graph2 != nullptr) {
    profile_h = page.Y(58 + 4);
  }
  const int body_top = page.T + header_h + page.Y(5);
  const int body_end = page.B - page.Y(7);
  // The first page has room for fewer lines, as the pictures stand above them; the upper row's
  // height is reserved even when its pictures are missing. At least one line per page keeps the
  // divisor below from being zero.
  const int first_lines =
      std::max(1, (body_end - profile_h - fits_h - body_top - picture_h - page.Y(4)) / line_h);
  const int next_lines = std::max(1, (body_end - body_top) / line_h);
  const int count = static_cast<int>(lines.size());
  // The remainder is rounded up. With 40 lines on the first page, 70 on the others and 120 in all,
  // 80 remain and (80 + 69) / 70 = 2 further pages. An empty text still gives one page.
  const int pages =
      count <= first_lines ? 1 : 1 + (count - first_lines + next_lines - 1) / next_lines;

  size_t next = 0;
  for (int number = 1; number <= pages; ++number) {
    // Beginning to paint has already opened the first page, so a new one is asked for only from
    // the second on.
    if (number > 1 && !printer.newPage()) throw std::runtime_error("Cannot start a new page.");
    PrintHeader(painter, page, out, header_h);
    int y = body_top;
    if (number == 1) {
      const int w = page.R - page.L;
      // The columns cover 0 to 46, 48 to 73 and 75 to 100 percent of the width, which leaves gaps
      // of 2 percent.
      PrintPicture(painter, page, out.Map, "Wavefront", page.L, y, w * 46 / 100, picture_h);
      PrintPicture(painter, page, out.Psf, "PSF", page.L + w * 48 / 100, y, w / 4, picture_h);
      PrintPicture(painter, page, out.Mtf, "MTF", page.L + w * 75 / 100, y, w / 4, picture_h);
      y += picture_h + page.Y(4);
      if (out.Fits != nullptr) {
        // The box spans the full width, but its height was derived from the 0.25 mm limit, so
        // keeping the proportions limits the width as well.
        PrintPicture(painter, page, out.Fits, nullptr, page.L, y, w, fits_h - page.Y(4));
      } else if (profile_h > 0) {
        const int h = profile_h - page.Y(4);
        PrintPicture(painter, page, out.Profile, nullptr, page.L, y, w * 49 / 100, h);
        PrintPicture(painter, page, out.Graph2, nullptr, page.L + w * 51 / 100, y, w * 49 / 100, h);
      }
      y += fits_h + profile_h;
    }
    painter.setPen(Qt::black);
    // The header and the picture captions have changed the painter's font, so the body font is set
    // again on each page.
    painter.setFont(body);
    const int on_page = number == 1 ? first_lines : next_lines;
    // next runs on across the pages, while i counts the lines of this one.
    for (int i = 0; i < on_page && next < lines.size(); ++i, ++next, y += line_h) {
      TextOut(painter, page.L, y, Q(lines[next]));
    }
    PrintFooter(painter, page, out, number, pages);
  }
  if (!painter.end()) throw std::runtime_error("The print could not be finished.");
}

}  // namespace

// ---- the window ---------------------------------------------------------------------------

TProtocolForm::TProtocolForm(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                             const TProtocolPictures& pictures, const std::function<void()>& save)
    : QDialog(owner),
      text_(text),
      aligned_lines_(AlignTabbedText(SplitTextLines(text))),
      save_(save) {
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  setWindowTitle(Q(ProgramName() + " protocol"));
  setWindowIcon(ProgramIcon());
  resize(kClientWidth, kClientHeight);
  setMinimumSize(kMinWidth, kMinHeight);

  BuildHeader(header);

  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("MemoProtocol");
  memo_->setReadOnly(true);
  // Long lines scroll instead of wrapping, as a wrapped line would break the aligned columns.
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setFont(PixelFont(FixedPitchFont(), 16, false));
  QString shown;
  for (const std::string& line : aligned_lines_) {
    if (!shown.isEmpty()) shown += '\n';
    shown += Q(line);
  }
  memo_->setPlainText(shown);
  memo_->moveCursor(QTextCursor::Start);

  auto* middle = new QHBoxLayout;
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  middle->addWidget(BuildImages());
  middle->addWidget(memo_, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(panel_header_);
  layout->addLayout(middle, 1);
  layout->addWidget(BuildButtons(static_cast<bool>(save)));

  // Comes last because it fills the thumbnails, the large picture and its caption, all made by
  // BuildImages.
  SetPictures(pictures);
}

void TProtocolForm::BuildHeader(const TProtocolHeader& header) {
  panel_header_ = new QWidget(this);
  panel_header_->setObjectName("PanelHeader");
  panel_header_->setFixedHeight(kHeaderHeight);

  auto* logo = new QLabel(panel_header_);
  logo->setObjectName("ImageLogo");
  logo->setFixedSize(40, 40);
  logo->setPixmap(QPixmap::fromImage(ProgramIconImage(40)));

  title_ = new QLabel(Q(ProgramName() + " - protocol"), panel_header_);
  title_->setObjectName("lbTitle");
  title_->setFont(PixelFont(font(), 20, true));
  info_ = new QLabel(Q(header.InfoText), panel_header_);
  info_->setObjectName("lbInfo");
  info_->setStyleSheet("color: grey;");
  warning_ = new QLabel(LabelText(header.WarningText), panel_header_);
  warning_->setObjectName("lbWarning");
  warning_->setStyleSheet("color: red;");
  QFont bold = font();
  bold.setBold(true);
  warning_->setFont(bold);
  warning_->setToolTip(LabelText(header.WarningText));
  // Hidden explicitly rather than just left empty; PrintProtocol reads this flag to decide whether
  // a warning is printed.
  warning_->setVisible(!header.WarningText.empty());
  // Long texts are cut at the results box instead of widening the window.
  for (QLabel* label : {title_, info_, warning_}) {
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(2);
  texts->addStretch(1);
  texts->addWidget(title_);
  texts->addWidget(info_);
  texts->addWidget(warning_);
  texts->addStretch(1);

  results_panel_ = new QFrame(panel_header_);
  results_panel_->setObjectName("pnResults");
  results_panel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  results_panel_->setFixedSize(kResultsWidth, kResultsHeight);
  results_panel_->setAutoFillBackground(true);
  QPalette back = results_panel_->palette();
  // An invalid colour means that the caller gave none, and the box is white. The colour shows only
  // because the panel fills its own background.
  back.setColor(QPalette::Window, header.ResultsColor.isValid() ? header.ResultsColor : Qt::white);
  results_panel_->setPalette(back);
  results_ = new QLabel(LabelText(header.ResultsText), results_panel_);
  results_->setObjectName("lbResults");
  results_->setAlignment(Qt::AlignCenter);
  results_->setWordWrap(true);
  results_->setFont(PixelFont(font(), 18, true));
  auto* results_layout = new QVBoxLayout(results_panel_);
  results_layout->setContentsMargins(4, 2, 4, 2);
  results_layout->addWidget(results_);
  results_panel_->setVisible(!header.ResultsText.empty());

  auto* row = new QHBoxLayout(panel_header_);
  row->setContentsMargins(12, 5, 12, 5);
  row->setSpacing(12);
  row->addWidget(logo, 0, Qt::AlignVCenter);
  row->addLayout(texts, 1);
  row->addWidget(results_panel_, 0, Qt::AlignVCenter);
}

QWidget* TProtocolForm::BuildImages() {
  auto* panel = new QWidget(this);
  panel->setObjectName("PanelImages");
  panel->setFixedWidth(kImagesWidth);

  big_caption_ = new QLabel(panel);
  big_caption_->setObjectName("lbBig");
  QFont bold = font();
  bold.setBold(true);
  big_caption_->setFont(bold);
  big_caption_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  big_ = new TFitPicture("ImageBig", panel);
  big_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  auto* thumbs = new QWidget(panel);
  thumbs->setFixedHeight(kThumbTop + 2 * kThumbStep);
  // Made first, so that it lies behind the thumbnails.
  thumb_selection_ = new QWidget(thumbs);
  thumb_selection_->setObjectName("shThumbSel");
  thumb_selection_->setAutoFillBackground(true);
  QPalette highlight = thumb_selection_->palette();
  highlight.setColor(QPalette::Window, palette().color(QPalette::Highlight));
  thumb_selection_->setPalette(highlight);
  thumb_selection_->setGeometry(0, 0, kThumbStep, kThumbStep);
  thumb_selection_->hide();
  for (int i = 0; i < kProtocolThumbnails; ++i) {
    auto* thumb = new TFitPicture(QString("ImageThumb%1").arg(i + 1), thumbs);
    thumb->setProperty("Tag", i);
    // Fills the rows from left to right: index 7 is column 1 of row 1, at x = 16 + 90 = 106 and y
    // = 6 + 4 + 90 = 100. The extra 4 leaves room for the selection border above.
    thumb->setGeometry(kThumbLeft + (i % kThumbsPerRow) * kThumbStep,
                       kThumbTop + 4 + (i / kThumbsPerRow) * kThumbStep, kThumbSize, kThumbSize);
    thumb->SetOnClick([this, i] { SelectPicture(i); });
    thumb->hide();
    thumbs_[i] = thumb;
  }

  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(4);
  layout->addWidget(big_caption_);
  layout->addWidget(big_, 1);
  layout->addWidget(thumbs);
  return panel;
}

QWidget* TProtocolForm::BuildButtons(bool can_save) {
  auto* panel = new QWidget(this);
  panel->setObjectName("PanelButtons");
  panel->setFixedHeight(kButtonsHeight);
  const auto button = [panel](const char* name, const char* text, const char* hint) {
    auto* b = new QPushButton(text, panel);
    b->setObjectName(name);
    b->setToolTip(hint);
    // Return in the text view must not press a button.
    b->setAutoDefault(false);
    b->setMinimumHeight(30);
    return b;
  };
  QPushButton* save =
      button("btSave", "Save protocol + PNG...",
             "Text protocol of the result and PNG images (map, PSF, MTF, fits, tabs)");
  save->setEnabled(can_save);
  QPushButton* copy = button("btCopy", "Copy text", "Copy the protocol text to the clipboard");
  QPushButton* print = button(
      "btPrint", "Print...",
      "Print the protocol (header with the icon, map, PSF, MTF, fit of every image and the text)");
  QPushButton* close = button("btClose", "Close", "");
  connect(save, &QPushButton::clicked, this, [this] {
    if (save_) save_();
  });
  // Copies the text as it was given, not the aligned lines that the view shows.
  connect(copy, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(Q(text_)); });
  connect(print, &QPushButton::clicked, this, [this] { PrintClick(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(10);
  layout->addWidget(save);
  layout->addWidget(copy);
  layout->addWidget(print);
  layout->addStretch(1);
  layout->addWidget(close);
  return panel;
}

// Keeps the non-null pictures in order and without gaps, so an index means the same picture in
// kept_ and thumbs_. Pictures beyond the last thumbnail are dropped and therefore not printed
// either, as PictureOfKind searches kept_ only.
void TProtocolForm::SetPictures(const TProtocolPictures& pictures) {
  for (const TProtocolPicture& picture : pictures) {
    if (picture.Picture.isNull()) continue;
    if (static_cast<int>(kept_.size()) == kProtocolThumbnails) break;
    TFitPicture* thumb = thumbs_[kept_.size()];
    kept_.push_back(picture);
    thumb->SetPicture(picture.Picture);
    thumb->setToolTip(Q(picture.Caption));
    thumb->show();
  }
  for (size_t i = kept_.size(); i < thumbs_.size(); ++i) thumbs_[i]->hide();
  SelectPicture(0);
}

void TProtocolForm::SelectPicture(int index) {
  // Also reached from SetPictures when nothing was kept: index 0 is then out of range, and the
  // large view is cleared.
  if (index < 0 || index >= static_cast<int>(kept_.size())) {
    big_->SetPicture(QImage());
    big_caption_->clear();
    thumb_selection_->hide();
    return;
  }
  big_->SetPicture(kept_[index].Picture);
  big_caption_->setText(Q(kept_[index].Caption));
  // The highlight lies behind the thumbnail and shows as a border of 4 pixels: a thumbnail at
  // (106, 100) of 80 x 80 gets one at (102, 96) of 88 x 88.
  thumb_selection_->setGeometry(thumbs_[index]->geometry().adjusted(-4, -4, 4, 4));
  thumb_selection_->show();
}

// Returns the first picture of that kind, or null. The pointer is into kept_ and holds only until
// that container changes.
const TProtocolPicture* TProtocolForm::PictureOfKind(TProtocolPictureKind kind) const {
  const auto found = std::find_if(kept_.begin(), kept_.end(),
                                  [kind](const TProtocolPicture& p) { return p.Kind == kind; });
  return found == kept_.end() ? nullptr : &*found;
}

void TProtocolForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TProtocolForm::showEvent(QShowEvent* event) {
  // The fit needs the label's real width, so it is done on showing and not in the constructor.
  QDialog::showEvent(event);
  FitResults();
}

// The results box grows until its wrapped text fits, and the header with it.
void TProtocolForm::FitResults() {
  if (results_panel_->isHidden()) return;
  // Applies any pending layout first, so that the label's width and height below are current.
  layout()->activate();
  const int needed = results_->heightForWidth(results_->width());
  // If the label has 60 pixels and needs 84, both heights grow by 24: the box from 72 to 96 and
  // the header from 82 to 106. Showing the window again finds nothing more to add, and the box
  // never shrinks.
  const int grow = needed - results_->height();
  if (grow <= 0) return;
  results_panel_->setFixedHeight(results_panel_->height() + grow);
  panel_header_->setFixedHeight(panel_header_->height() + grow);
}

void TProtocolForm::PrintClick() {
  if (QPrinterInfo::availablePrinters().isEmpty()) {
    ShowInformation(this, "Print", "No printer is installed.");
    return;
  }
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  dialog.setObjectName("PrintDialog");
  if (dialog.exec() != QDialog::Accepted) return;
  try {
    // Declared inside the try block, so the normal cursor is back before the handler opens its
    // message box.
    const TWaitCursor wait;
    PrintProtocol(printer);
  } catch (const std::exception& e) {
    ShowError(this, "Print", e.what());
  }
}

void TProtocolForm::PrintProtocol(QPrinter& printer) {
  TPrintout out;
  out.Title = title_->text().toStdString();
  out.Info = info_->text().toStdString();
  // isHidden tells whether the label itself was hidden, whereas isVisible would be false for every
  // label of a form that is not shown, as in PrintProtocolTo, and the warning would be lost.
  out.Warning = warning_->isHidden() ? "" : warning_->text().toStdString();
  out.Results = results_->text().toStdString();
  out.Version = FooterVersion(out.Info);
  out.Lines = aligned_lines_;
  out.Map = PictureOfKind(ppkMap);
  out.Psf = PictureOfKind(ppkPSF);
  out.Mtf = PictureOfKind(ppkMTF);
  out.Profile = PictureOfKind(ppkProfile);
  out.Graph2 = PictureOfKind(ppkGraph2);
  out.Fits = PictureOfKind(ppkFits);
  PrintPages(printer, out, windowTitle().toStdString());
}

void ShowProtocolWindow(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                        const TProtocolPictures& pictures, const std::function<void()>& save) {
  // exec returns only when the window is closed, so the form can live on the stack and the caller
  // is blocked until then.
  TProtocolForm form(owner, text, header, pictures, save);
  form.exec();
}

// Returns an empty text on success and the error message otherwise. An empty printer name leaves
// the device's default, and an empty output_file prints on that device instead of writing a PDF.
std::string PrintProtocolTo(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                            const TProtocolPictures& pictures, const std::string& printer,
                            const std::string& output_file) {
  const fs::path target(output_file);
  const fs::path temp(output_file + ".tmp");
  try {
    TProtocolForm form(owner, text, header, pictures, nullptr);
    QPrinter device(QPrinter::HighResolution);
    if (!printer.empty()) {
      if (!QPrinterInfo::availablePrinterNames().contains(Q(printer))) {
        return "Printer \"" + printer + "\" not found.";
      }
      device.setPrinterName(Q(printer));
    }
    if (output_file.empty()) {
      form.PrintProtocol(device);
      return "";
    }
    // Printed beside the file and then moved over it, so that a failed print leaves an older
    // file of that name whole.
    device.setOutputFormat(QPrinter::PdfFormat);
    // The name ends in ".tmp", so Qt cannot infer PDF from the suffix; the format has to be set
    // explicitly.
    device.setOutputFileName(QString::fromStdString(temp.string()));
    // A file has no unprintable edge: the page's frame is measured from the paper's.
    device.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    try {
      form.PrintProtocol(device);
    } catch (const std::exception&) {
      // The message from PrintPages can name the temporary file, so it is replaced by one with the
      // name the caller asked for.
      throw std::runtime_error("Cannot write " + output_file + ".");
    }
    // PrintPages has ended the painter by now, so the file is complete. The rename replaces an
    // existing target; if it fails, it throws and the handler below removes the temporary file.
    fs::rename(temp, target);
    return "";
  } catch (const std::exception& e) {
    std::error_code ignored;
    // With no output file the temporary path would be just ".tmp", an unrelated file in the
    // current directory, hence the test. The overload with an error code does not throw when the
    // file was never created, so the first error is the one reported.
    if (!output_file.empty()) fs::remove(temp, ignored);
    return e.what();
  }
}

}  // namespace orvo

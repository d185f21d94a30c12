/*
 * Shows a modal window of fixed size with a program's picture, texts and web link. The constructor
 * creates the controls and fills in default texts, and the setters then change only texts and the
 * link's visibility. Positions and the picture are worked out again each time the window is shown,
 * so texts set before that are measured in their final form. Sizes are design units multiplied by
 * a scale taken from the screen's logical resolution.
 */
#include "gui/about_form.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "gui/program_icon.h"

namespace orvo {

namespace {

// Design size at 96 dots per inch; the real window is this times the scale, plus what wrapped
// texts add.
constexpr int kClientWidth = 525;
constexpr int kClientHeight = 352;

QString Q(const std::string& text) { return QString::fromStdString(text); }

QLabel* CentredLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// A line across the whole window: wrapped rather than cut when a module's text or a large
// font makes it too long, and kept off the window's edges.
QLabel* CentredLine(QWidget* parent, double scale) {
  QLabel* label = CentredLabel(parent);
  label->setWordWrap(true);
  // The margin lies inside the label, so the label can span the full window width and the height
  // it asks for still allows for the narrower text.
  const int margin = static_cast<int>(std::lround(10 * scale));
  label->setContentsMargins(margin, 0, margin, 0);
  return label;
}

}  // namespace

QImage ComposeOverColour(const QImage& icon, const QColor& background) {
  // Plain ARGB32 keeps the colours unmultiplied by alpha, which the mixing below needs, and gives
  // 32 bits per pixel, so a scan line can be read as QRgb values.
  const QImage source = icon.convertToFormat(QImage::Format_ARGB32);
  QImage result(source.size(), QImage::Format_RGB32);
  const int back[3] = {background.red(), background.green(), background.blue()};
  for (int y = 0; y < source.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < source.width(); ++x) {
      const double a = qAlpha(in[x]) / 255.0;
      const int front[3] = {qRed(in[x]), qGreen(in[x]), qBlue(in[x])};
      int mixed[3];
      for (int c = 0; c < 3; ++c) {
        // With alpha 128, a background of 240 and an icon value of 0, a is about 0.502 and the
        // result is 119.5..., rounded to 120.
        mixed[c] = static_cast<int>(std::nearbyint((1 - a) * back[c] + a * front[c]));
      }
      out[x] = qRgb(mixed[0], mixed[1], mixed[2]);
    }
  }
  return result;
}

std::string PlatformText() {
  const QString kernel = QSysInfo::kernelType();
  // Two kernel names are translated; any other gets a capital first letter, so "linux" becomes
  // "Linux".
  QString system = kernel == "winnt"    ? QString("Windows")
                   : kernel == "darwin" ? QString("macOS")
                                        : kernel.left(1).toUpper() + kernel.mid(1);
  return (system + " " + QSysInfo::currentCpuArchitecture()).toStdString();
}

TOrvoAboutForm::TOrvoAboutForm(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // 120 dots per inch give 1.25. The lower bound of 1 keeps the scale above zero, since every
  // position is multiplied by it.
  scale_ = std::max(1, logicalDpiX()) / 96.0;

  picture_ = CentredLabel(this);
  picture_->setObjectName("imgProgram");
  title_ = CentredLabel(this);
  title_->setObjectName("lbTitle");
  QFont title_font = font();
  title_font.setBold(true);
  title_font.setPixelSize(static_cast<int>(std::lround(30 * scale_)));
  title_->setFont(title_font);
  version_ = CentredLabel(this);
  version_->setObjectName("lbVersion");
  QFont bold = font();
  bold.setBold(true);
  version_->setFont(bold);
  description_ = CentredLabel(this);
  description_->setObjectName("lbDescription");
  description_->setWordWrap(true);
  author_ = CentredLine(this, scale_);
  author_->setObjectName("lbAuthor");
  QFont italic = font();
  italic.setItalic(true);
  author_->setFont(italic);
  link_ = CentredLine(this, scale_);
  link_->setObjectName("lbLink");
  QFont underlined = font();
  underlined.setUnderline(true);
  link_->setFont(underlined);
  QPalette link_palette = link_->palette();
  link_palette.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
  link_->setPalette(link_palette);
  link_->setCursor(Qt::PointingHandCursor);
  // A QLabel has no clicked signal, so this window watches the label's mouse events in
  // eventFilter.
  link_->installEventFilter(this);
  platform_ = CentredLine(this, scale_);
  platform_->setObjectName("lbPlatform");
  QPalette grey = platform_->palette();
  grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
  platform_->setPalette(grey);
  close_ = new QPushButton("Close", this);
  close_->setObjectName("btClose");
  close_->setDefault(true);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);

  // The link's visibility is settled here, before PlaceControls, which leaves a hidden label at
  // its designed height.
  SetMaker(ORVO_ABOUT_AUTHOR, ORVO_ABOUT_URL);
  SetTexts("", "", "", "");
  PlaceControls();
}

void TOrvoAboutForm::SetTexts(const std::string& title, const std::string& description,
                              const std::string& companion, const std::string& version) {
  setWindowTitle(Q("About " + title));
  title_->setText(Q(title));
  description_->setText(Q(description));
  version_->setText(Q("Version " + (version.empty() ? std::string("not specified") : version)));
  const std::string platform = PlatformText();
  // The companion text goes before the platform, as in "Helper 2; Linux x86_64"; without one the
  // separator is dropped too.
  platform_->setText(Q(companion.empty() ? platform : companion + "; " + platform));
}

void TOrvoAboutForm::SetMaker(const std::string& author, const std::string& url) {
  author_->setText(Q(author));
  url_ = url;
  link_->setText(Q(url));
  link_->setVisible(!url.empty());
}

void TOrvoAboutForm::PlaceControls() {
  const auto s = [this](int value) { return static_cast<int>(std::lround(value * scale_)); };
  picture_->setGeometry(s(25), s(20), s(80), s(80));
  title_->setGeometry(s(115), s(20), s(385), s(40));
  version_->setGeometry(s(115), s(70), s(385), s(25));
  // Each line of the column keeps its designed height unless its wrapped text needs more;
  // what it grows by moves everything below it down and makes the window taller.
  int extra = 0;
  // Takes design units and adds the growth so far, so the calls must run from top to bottom. At
  // scale 1.25 the description is 56 pixels high; if it needs 70, extra becomes 14 and the author
  // line moves from 250 to 264.
  const auto place = [&](QLabel* label, int left, int top, int width, int height) {
    label->setGeometry(s(left), s(top) + extra, s(width), s(height));
    // isHidden is true for a link hidden for want of an address. isVisible would not do, as it is
    // false for every label until the window itself is shown.
    if (label->isHidden()) return;
    const int needed = label->heightForWidth(label->width()) + 2;
    if (needed > label->height()) {
      extra += needed - label->height();
      label->resize(label->width(), needed);
    }
  };
  place(description_, 25, 145, 475, 45);
  place(author_, 0, 200, kClientWidth, 25);
  place(link_, 0, 225, kClientWidth, 25);
  place(platform_, 0, 255, kClientWidth, 25);
  close_->setGeometry(s(200), s(298) + extra, s(125), s(38));
  setFixedSize(s(kClientWidth), s(kClientHeight) + extra);
}

void TOrvoAboutForm::ShowPicture() {
  const double ratio = devicePixelRatioF();
  // The image is made in device pixels: a label 100 wide on a screen with ratio 2 gets 200 pixels.
  // Setting the same ratio on the pixmap brings it back to 100 units.
  const int side = static_cast<int>(std::lround(picture_->width() * ratio));
  QPixmap pixmap = QPixmap::fromImage(
      ComposeOverColour(ProgramIconImage(side), palette().color(backgroundRole())));
  pixmap.setDevicePixelRatio(ratio);
  picture_->setPixmap(pixmap);
}

void TOrvoAboutForm::showEvent(QShowEvent* event) {
  // The controls are placed first because ShowPicture takes its size from the picture label's
  // width.
  PlaceControls();
  ShowPicture();
  QDialog::showEvent(event);
}

bool TOrvoAboutForm::eventFilter(QObject* watched, QEvent* event) {
  // Acts on the release of the left button and consumes it; everything else goes on to the base
  // class.
  if (watched == link_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !url_.empty()) {
    QDesktopServices::openUrl(QUrl(Q(url_)));
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void ShowAbout(QWidget* owner, const std::string& title, const std::string& description,
               const std::string& companion, const std::string& version) {
  // The form lives on the stack, which works because exec returns only once the window is closed.
  TOrvoAboutForm form(owner);
  form.SetTexts(title, description, companion, version);
  form.exec();
}

}  // namespace orvo

#pragma once

// The About window that every module of the suite shows with its own texts: the program's
// picture, title and version, a description, the maker's credit line and web link, and the
// platform the program runs on.

#include <QColor>
#include <QDialog>
#include <QImage>
#include <string>

class QLabel;
class QPushButton;

namespace orvo {

// Each colour channel becomes (1 - a) × background + a × icon, rounded; the result is opaque.
QImage ComposeOverColour(const QImage& icon, const QColor& background);

// What the program runs on, such as "Linux x86_64".
std::string PlatformText();

class TOrvoAboutForm : public QDialog {
  Q_OBJECT

 public:
  explicit TOrvoAboutForm(QWidget* owner);

  void SetTexts(const std::string& title, const std::string& description,
                const std::string& companion, const std::string& version);
  // The credit line and the web address; the build's own ones until changed. An empty address
  // hides the link.
  void SetMaker(const std::string& author, const std::string& url);

  QLabel* Picture() const { return picture_; }
  QLabel* TitleLabel() const { return title_; }
  QLabel* VersionLabel() const { return version_; }
  QLabel* DescriptionLabel() const { return description_; }
  QLabel* AuthorLabel() const { return author_; }
  QLabel* LinkLabel() const { return link_; }
  QLabel* PlatformLabel() const { return platform_; }
  QPushButton* CloseButton() const { return close_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Places every control at its design position times the screen scale, the column from the
  // description down grown where its texts need more room.
  void PlaceControls();
  void ShowPicture();

  double scale_ = 1;
  std::string url_;
  QLabel* picture_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* version_ = nullptr;
  QLabel* description_ = nullptr;
  QLabel* author_ = nullptr;
  QLabel* link_ = nullptr;
  QLabel* platform_ = nullptr;
  QPushButton* close_ = nullptr;
};

void ShowAbout(QWidget* owner, const std::string& title, const std::string& description,
               const std::string& companion, const std::string& version);

}  // namespace orvo

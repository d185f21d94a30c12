#pragma once

// The protocol window: the result of an analysis as one page (header with the results box, a big
// picture with up to twelve thumbnails, the text protocol with its tables aligned), with saving,
// copying and printing; and the same printing without a window for scripted runs.

#include <QColor>
#include <QDialog>
#include <QImage>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/image_types.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPrinter;
class QPushButton;
class QWidget;

namespace orvo {

enum TProtocolPictureKind : int {
  ppkMap = 0,
  ppkPSF = 1,
  ppkMTF = 2,
  ppkProfile = 3,
  ppkGraph2 = 4,
  ppkFits = 5,
  ppkImage = 6,
};

struct TProtocolPicture {
  TProtocolPictureKind Kind = ppkImage;
  std::string Caption;
  QImage Picture;  // a null picture is skipped
};
using TProtocolPictures = std::vector<TProtocolPicture>;

struct TProtocolHeader {
  std::string InfoText;     // starting with "Version " gives the printed footer its version
  std::string WarningText;  // empty: no warning line
  std::string ResultsText;  // several lines in the results box; empty: no box
  QColor ResultsColor;
};

class TFitPicture;

inline constexpr int kProtocolThumbnails = 12;

// The window. ShowProtocolWindow and PrintProtocolTo build one; tests drive it directly.
class TProtocolForm : public QDialog {
 public:
  TProtocolForm(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                const TProtocolPictures& pictures, const std::function<void()>& save);

  // Shows kept picture `index` big, with the selection frame around its thumbnail; any other
  // index clears the big picture and its caption and hides the frame.
  void SelectPicture(int index);

  // Prints header, pictures, the wrapped text and the footers on `printer` as it is set up (a
  // device or an output file). Throws std::runtime_error when the printer does not start.
  void PrintProtocol(QPrinter& printer);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildHeader(const TProtocolHeader& header);
  QWidget* BuildImages();
  QWidget* BuildButtons(bool can_save);
  void SetPictures(const TProtocolPictures& pictures);
  void FitResults();
  void PrintClick();
  const TProtocolPicture* PictureOfKind(TProtocolPictureKind kind) const;

  std::string text_;
  TStringArray aligned_lines_;
  std::function<void()> save_;
  TProtocolPictures kept_;
  QWidget* panel_header_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* info_ = nullptr;
  QLabel* warning_ = nullptr;
  QFrame* results_panel_ = nullptr;
  QLabel* results_ = nullptr;
  QLabel* big_caption_ = nullptr;
  TFitPicture* big_ = nullptr;
  QWidget* thumb_selection_ = nullptr;
  std::array<TFitPicture*, kProtocolThumbnails> thumbs_{};
  QPlainTextEdit* memo_ = nullptr;
};

// Shows the window modally; `save` (the main window's save-protocol routine) enables the save
// button when given.
void ShowProtocolWindow(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                        const TProtocolPictures& pictures, const std::function<void()>& save);

// Prints without showing the window, on `printer` (empty: the default) or into the PDF file
// `output_file` when that is not empty; the error text, empty on success.
std::string PrintProtocolTo(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                            const TProtocolPictures& pictures, const std::string& printer,
                            const std::string& output_file);

}  // namespace orvo

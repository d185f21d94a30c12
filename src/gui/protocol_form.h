#pragma once

// The protocol window: the result of an analysis as one page (header with the results box, a big
// picture with up to twelve thumbnails, the text protocol with its tables aligned), with saving,
// copying and printing; and the same printing without a window for scripted runs.

#include <QColor>
#include <QImage>
#include <functional>
#include <string>
#include <vector>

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

#pragma once

// Saving the pictures of the window: the file writer and the popup menu of a picture box.

#include <QImage>
#include <string>

namespace orvo {

class AnalysisSession;
class TImageZoomer;
class TSessionHost;

// Draws the picture onto a white 24-bit bitmap of its size and writes it by the lower-cased
// extension: ".bmp" BMP, ".jpg"/".jpeg" JPEG quality 95, anything else PNG. The file is replaced
// only by a complete new one. Throws std::runtime_error naming the file when the picture is
// empty or the file cannot be written.
void SavePicture(const QImage& picture, const std::string& file);

// Gives the box that `zoomer` shows its popup menu "pmPicture": "Whole picture" (back from a
// zoom), "Save picture as shown..." (the bitmap in the box) and "Save the whole picture..." (the
// zoomer's whole picture), the first and the last only while zoomed. The save dialog starts in
// the session's last folder with a name from the box's and the set's, and keeps the chosen
// folder; the host's status line names the saved file, and its error box says why a file could
// not be written. The zoomer, session and host must outlive every use of the menu.
void AddPictureMenu(TImageZoomer& zoomer, AnalysisSession& session, TSessionHost& host);

}  // namespace orvo

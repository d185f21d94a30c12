/*
 * Writes pictures to image files and gives a zoomer's box the popup menu that starts this. Both
 * save actions go through SavePictureOf, which picks the bitmap, asks for a file name, calls
 * SavePicture and tells the host how it went. SavePicture flattens the picture, encodes it in
 * memory and then writes the bytes, reporting failures by exception.
 */
#include "gui/save_picture.h"

#include <QAction>
#include <QBuffer>
#include <QByteArray>
#include <QMenu>
#include <QPainter>
#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "app/analysis_session.h"
#include "app/window_texts.h"
#include "common/platform_files.h"
#include "gui/dialogs.h"
#include "gui/image_zoomer.h"

namespace orvo {
namespace {

// The encoder's name and quality (-1 its default) for the file's extension.
std::pair<const char*, int> FormatFor(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  // std::tolower is undefined for negative values, hence the unsigned char.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".bmp") return {"BMP", -1};
  if (ext == ".jpg" || ext == ".jpeg") return {"JPEG", 95};
  return {"PNG", -1};
}

void SavePictureOf(TImageZoomer& zoomer, bool whole, AnalysisSession& session, TSessionHost& host) {
  TPictureBox* box = zoomer.Box();
  if (box == nullptr) return;
  const QImage picture = whole ? zoomer.Source() : box->Picture();
  if (picture.isNull()) return;
  TFileRequest request;
  request.Save = true;
  request.Title = "Save picture";
  request.Filter = "PNG (*.png)|*.png|BMP (*.bmp)|*.bmp|JPEG (*.jpg)|*.jpg";
  request.Folder = session.LastFolder();
  request.Proposed = ProposedPictureFile(box->objectName().toStdString(), session.SetFile(),
                                         session.Measurement().Title);
  const TFileAnswer answer = ChooseFiles(box->window(), request);
  if (answer.Files.empty()) return;
  // The name is settled before writing, because SavePicture picks the encoder from the extension
  // alone.
  const std::string file = PictureFileWithExtension(answer.Files.front(), answer.FilterIndex);
  // This runs from a menu action, and exceptions must not pass through Qt's event loop, so a
  // failure ends here.
  try {
    SavePicture(picture, file);
  } catch (const std::exception& e) {
    host.Status(e.what());
    host.Error("Save picture", e.what());
    return;
  }
  // Reached only after a successful write; a cancelled or failed save leaves the last folder as it
  // was.
  session.SetLastFolder(std::filesystem::path(file).parent_path().string());
  host.Status("Image saved: " + file);
}

}  // namespace

void SavePicture(const QImage& picture, const std::string& file) {
  const std::filesystem::path path(file);
  if (picture.isNull())
    throw std::runtime_error("Cannot save the picture " + file + ": it is empty");
  // Transparent parts of the picture come out white, as on the screen.
  QImage bitmap(picture.size(), QImage::Format_RGB888);
  // A new QImage has uninitialised pixels, so the fill has to come before the drawing.
  bitmap.fill(Qt::white);
  {
    QPainter painter(&bitmap);
    painter.drawImage(0, 0, picture);
  }
  const auto [format, quality] = FormatFor(path);
  // Encoding into memory first means that a failed encoding leaves an existing file untouched.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!bitmap.save(&buffer, format, quality))
    throw std::runtime_error("Cannot encode the picture " + file + " as " + format);
  try {
    WriteFileAtomically(path,
                        std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  } catch (const std::exception& error) {
    throw std::runtime_error("Cannot save the picture " + file + ": " + error.what());
  }
}

void AddPictureMenu(TImageZoomer& zoomer, AnalysisSession& session, TSessionHost& host) {
  TPictureBox* box = zoomer.Box();
  // The box owns the menu, and the menu is the context of the connections below, so they end with
  // it.
  auto* menu = new QMenu(box);
  menu->setObjectName("pmPicture");
  QAction* whole = menu->addAction("Whole picture");
  whole->setObjectName("miWholePicture");
  QAction* as_shown = menu->addAction("Save picture as shown...");
  as_shown->setObjectName("miSavePictureAsShown");
  QAction* save_whole = menu->addAction("Save the whole picture...");
  save_whole->setObjectName("miSaveWholePicture");
  // The menu outlives this call: it holds the three by address.
  TImageZoomer* z = &zoomer;
  AnalysisSession* s = &session;
  TSessionHost* h = &host;
  QObject::connect(whole, &QAction::triggered, menu, [z] { z->Reset(); });
  QObject::connect(as_shown, &QAction::triggered, menu,
                   [z, s, h] { SavePictureOf(*z, false, *s, *h); });
  QObject::connect(save_whole, &QAction::triggered, menu,
                   [z, s, h] { SavePictureOf(*z, true, *s, *h); });
  // The zoom can change between two openings, so both actions are set each time the menu is about
  // to show.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [z, whole, save_whole] {
    whole->setEnabled(z->IsZoomed());
    save_whole->setEnabled(z->IsZoomed());
  });
  // Qt emits this signal only under the box's Qt::CustomContextMenu policy, and with a position in
  // box coordinates, while popup wants global ones.
  QObject::connect(box, &QWidget::customContextMenuRequested, menu,
                   [menu, box](const QPoint& pos) { menu->popup(box->mapToGlobal(pos)); });
}

}  // namespace orvo

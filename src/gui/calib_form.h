#pragma once

// The dialog in which the user chooses the dark, flat, flat-dark and bias files of a
// measurement and checks what masters they give. It holds nothing beyond its controls: the
// caller hands the lists in and takes them back on OK.

#include <QDialog>
#include <array>
#include <string>

#include "calibration/calibration_masters.h"

class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace orvo {

// The open dialog's filter: every image format the loader reads, then all files.
std::string CalibFramesFilter();

class TOrvoCalibForm : public QDialog {
  Q_OBJECT

 public:
  explicit TOrvoCalibForm(QWidget* owner);

  void SetFiles(const TOrvoCalibFiles& files);
  TOrvoCalibFiles Files() const;
  // The folder the "Add..." dialog opens in.
  void SetOpenFolder(const std::string& folder) { open_folder_ = folder; }
  const std::string& OpenFolder() const { return open_folder_; }

  void AddClick(TOrvoCalibKind kind);
  void RemoveClick(TOrvoCalibKind kind);
  void ClearClick(TOrvoCalibKind kind);
  void CheckClick();

  QListWidget* List(TOrvoCalibKind kind) const { return groups_[kind].List; }
  QPushButton* AddButton(TOrvoCalibKind kind) const { return groups_[kind].Add; }
  QPushButton* RemoveButton(TOrvoCalibKind kind) const { return groups_[kind].Remove; }
  QPushButton* ClearButton(TOrvoCalibKind kind) const { return groups_[kind].Clear; }
  QPushButton* CheckButton() const { return check_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  QPlainTextEdit* Memo() const { return memo_; }

 private:
  struct TGroup {
    QGroupBox* Box = nullptr;
    QListWidget* List = nullptr;
    QPushButton* Add = nullptr;
    QPushButton* Remove = nullptr;
    QPushButton* Clear = nullptr;
  };

  QGroupBox* MakeGroup(TOrvoCalibKind kind, const QString& caption);

  std::array<TGroup, 4> groups_;
  std::string open_folder_;
  QPushButton* check_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
};

// Shows the dialog with the single dark file in front of the dark list; `folder` is where
// "Add..." starts. True when closed with OK: the single dark file and the lists then hold the
// edited lists, the first dark split off again as the single dark file. Cancel changes nothing.
bool ShowCalibDialog(QWidget* owner, std::string& single_dark, TOrvoCalibFiles& lists,
                     const std::string& folder);

}  // namespace orvo

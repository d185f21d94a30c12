/*
 * Sends each message box and file request down one of two paths: an installed stub answers at
 * once, otherwise a modal Qt dialog is built and run. The functions for showing and asking differ
 * in the box kind they pass to Box and in how they reduce its answer. File requests branch the
 * same way, and the real dialog gets its filter rewritten into Qt's form first. The stub pointer
 * is shared by all callers, so installing one switches every window at the same time.
 */
#include "gui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <filesystem>

namespace orvo {

namespace {

// Not owned: an installed stub has to stay alive until SetDialogStub replaces it or sets nullptr.
TDialogStub* g_stub = nullptr;

QString Q(const std::string& text) { return QString::fromStdString(text); }

TBoxAnswer RealBox(QWidget* parent, TBoxKind kind, const std::string& title,
                   const std::string& text) {
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::Icon icon = QMessageBox::Information;
  switch (kind) {
    case TBoxKind::Information:
      break;
    case TBoxKind::Warning:
      icon = QMessageBox::Warning;
      break;
    case TBoxKind::Error:
      icon = QMessageBox::Critical;
      break;
    case TBoxKind::Question:
      icon = QMessageBox::Question;
      buttons = QMessageBox::Yes | QMessageBox::No;
      break;
    case TBoxKind::SaveQuestion:
      icon = QMessageBox::Question;
      buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      break;
  }
  QMessageBox box(icon, Q(title), Q(text), buttons, parent);
  switch (box.exec()) {
    case QMessageBox::Yes:
      return TBoxAnswer::Yes;
    case QMessageBox::No:
      return TBoxAnswer::No;
    case QMessageBox::Cancel:
      return TBoxAnswer::Cancel;
    default:
      // For the two question kinds, any result that is not a listed button counts as Cancel, so it
      // can't pass for a Yes. The other kinds have a single button and give Ok however they are
      // closed.
      return kind == TBoxKind::Question || kind == TBoxKind::SaveQuestion ? TBoxAnswer::Cancel
                                                                          : TBoxAnswer::Ok;
  }
}

TBoxAnswer Box(QWidget* parent, TBoxKind kind, const std::string& title, const std::string& text) {
  if (g_stub != nullptr) return g_stub->Box(kind, title, text);
  return RealBox(parent, kind, title, text);
}

TFileAnswer RealFiles(QWidget* parent, const TFileRequest& request) {
  QFileDialog dialog(parent, Q(request.Title));
  dialog.setNameFilter(QtFileFilter(request.Filter));
  // Read back from the dialog, so that the chosen filter is later looked up among strings in the
  // dialog's own form.
  const QStringList filters = dialog.nameFilters();
  if (request.Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The suffix goes to Qt without its dot: ".png" becomes "png". The check for empty is needed
    // because substr(1) throws on an empty string.
    if (!request.DefaultExt.empty()) dialog.setDefaultSuffix(Q(request.DefaultExt.substr(1)));
  } else {
    dialog.setFileMode(request.Multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  // The folder is set before the name, so that a bare proposed name is selected within it.
  if (!request.Folder.empty()) dialog.setDirectory(Q(request.Folder));
  if (!request.Proposed.empty()) dialog.selectFile(Q(request.Proposed));
  TFileAnswer answer;
  if (dialog.exec() != QDialog::Accepted) return answer;
  for (const QString& file : dialog.selectedFiles()) answer.Files.push_back(file.toStdString());
  // A filter that isn't found gives -1 + 1 = 0, which the next line raises to 1; the first filter
  // gives 0 + 1 = 1.
  answer.FilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  if (answer.FilterIndex < 1) answer.FilterIndex = 1;
  return answer;
}

}  // namespace

void SetDialogStub(TDialogStub* stub) { g_stub = stub; }

void ShowInformation(QWidget* parent, const std::string& title, const std::string& text) {
  Box(parent, TBoxKind::Information, title, text);
}

void ShowWarning(QWidget* parent, const std::string& title, const std::string& text) {
  Box(parent, TBoxKind::Warning, title, text);
}

void ShowError(QWidget* parent, const std::string& title, const std::string& text) {
  Box(parent, TBoxKind::Error, title, text);
}

bool AskYesNo(QWidget* parent, const std::string& title, const std::string& text) {
  return Box(parent, TBoxKind::Question, title, text) == TBoxAnswer::Yes;
}

TSaveAnswer AskYesNoCancel(QWidget* parent, const std::string& title, const std::string& text) {
  switch (Box(parent, TBoxKind::SaveQuestion, title, text)) {
    case TBoxAnswer::Yes:
      return TSaveAnswer::Yes;
    case TBoxAnswer::No:
      return TSaveAnswer::No;
    default:
      return TSaveAnswer::Cancel;
  }
}

TFileAnswer ChooseFiles(QWidget* parent, const TFileRequest& request) {
  if (g_stub != nullptr) return g_stub->Files(request);
  return RealFiles(parent, request);
}

QString QtFileFilter(const std::string& filter) {
  const QStringList parts = Q(filter).split('|');
  QStringList entries;
  // Takes the parts two at a time. A last name without patterns is dropped, and an empty filter,
  // which splits into one part, gives no entry.
  for (qsizetype k = 0; k + 1 < parts.size(); k += 2) {
    QString name = parts[k].trimmed();
    const qsizetype open = name.lastIndexOf('(');
    // "Images (*.png)" is cut to "Images". A name that starts with its only parenthesis is kept,
    // since cutting there would leave it empty.
    if (open > 0 && name.endsWith(')')) name = name.left(open).trimmed();
    QString patterns = parts[k + 1];
    patterns.replace(';', ' ');
    entries.push_back(name + " (" + patterns + ")");
  }
  return entries.join(";;");
}

}  // namespace orvo

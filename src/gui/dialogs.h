#pragma once

// The message boxes and file dialogs of the window and its dialogs. A test installs a
// TDialogStub in their place, so that no modal box or dialog waits for a user.

#include <QString>
#include <string>
#include <vector>

#include "app/session_host.h"

class QWidget;

namespace orvo {

enum class TBoxKind { Information, Warning, Error, Question, SaveQuestion };

// The answer of a box; Ok for the boxes with one button.
enum class TBoxAnswer { Ok, Yes, No, Cancel };

struct TFileRequest {
  bool Save = false;
  bool Multiple = false;  // open dialogs: several files
  std::string Title;
  std::string Folder;      // the start folder; empty leaves it to the dialog
  std::string Proposed;    // save dialogs: the proposed name (a bare name or a path)
  std::string Filter;      // pairs of name and patterns: "Name|*.a;*.b|All files|*.*"
  std::string DefaultExt;  // with the dot; appended to a saved name without an extension
};

struct TFileAnswer {
  std::vector<std::string> Files;  // empty when cancelled
  int FilterIndex = 1;             // the chosen filter entry, 1 for the first
};

class TDialogStub {
 public:
  virtual ~TDialogStub() = default;
  virtual TBoxAnswer Box(TBoxKind kind, const std::string& title, const std::string& text) = 0;
  virtual TFileAnswer Files(const TFileRequest& request) = 0;
};

// nullptr brings the real boxes and dialogs back.
void SetDialogStub(TDialogStub* stub);

void ShowInformation(QWidget* parent, const std::string& title, const std::string& text);
void ShowWarning(QWidget* parent, const std::string& title, const std::string& text);
void ShowError(QWidget* parent, const std::string& title, const std::string& text);
// Yes and No; true for Yes.
bool AskYesNo(QWidget* parent, const std::string& title, const std::string& text);
// Yes, No and Cancel.
TSaveAnswer AskYesNoCancel(QWidget* parent, const std::string& title, const std::string& text);

// A file dialog; save dialogs ask before replacing a file.
TFileAnswer ChooseFiles(QWidget* parent, const TFileRequest& request);

// "Name|*.a;*.b|..." as Qt's "Name (*.a *.b);;...": a name that already ends in its patterns
// in parentheses is written without them, so Qt sees one list of patterns.
QString QtFileFilter(const std::string& filter);

}  // namespace orvo

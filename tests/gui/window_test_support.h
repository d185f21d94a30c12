#pragma once

// What the window tests share: boxes and file dialogs answered by the test, a settings folder of
// their own, and finding controls of the main window by name.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/dialogs.h"

namespace orvo::test {

struct TShownBox {
  TBoxKind Kind;
  std::string Title;
  std::string Text;
};

// Records every box and answers the file dialogs from a queue (an empty answer cancels).
class TRecordingDialogs : public TDialogStub {
 public:
  TRecordingDialogs() { SetDialogStub(this); }
  ~TRecordingDialogs() override { SetDialogStub(nullptr); }

  TBoxAnswer Box(TBoxKind kind, const std::string& title, const std::string& text) override {
    boxes.push_back({kind, title, text});
    return kind == TBoxKind::Question || kind == TBoxKind::SaveQuestion ? answer : TBoxAnswer::Ok;
  }
  TFileAnswer Files(const TFileRequest& request) override {
    requests.push_back(request);
    if (files.empty()) return {};
    TFileAnswer next = files.front();
    files.pop_front();
    return next;
  }
  void Answer(std::vector<std::string> chosen, int filter_index = 1) {
    files.push_back({std::move(chosen), filter_index});
  }

  std::vector<TShownBox> boxes;
  std::vector<TFileRequest> requests;
  std::deque<TFileAnswer> files;
  TBoxAnswer answer = TBoxAnswer::Yes;
};

// A settings folder of the test's own, so a test never reads or writes the user's settings.
inline std::filesystem::path UseOwnSettingsFolder(const std::filesystem::path& dir) {
  const std::filesystem::path config = dir / "config";
  setenv("ORVO_CONFIG_DIR", config.c_str(), 1);
  return config;
}

template <typename T>
T* Find(QWidget* window, const char* name) {
  T* widget = window->findChild<T*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Types into a number edit as a user does: the old text selected and replaced, then Return.
inline void TypeInto(QWidget* window, const char* name, const QString& text) {
  QLineEdit* edit = Find<QLineEdit>(window, name);
  if (edit == nullptr) return;
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, text);
  QTest::keyClick(edit, Qt::Key_Return);
}

// Triggers a menu item or toolbar action by its object name ("miAnalyze", "btAnalyze").
inline void Trigger(QWidget* window, const char* name) {
  QAction* action = window->findChild<QAction*>(name);
  ASSERT_NE(action, nullptr) << name;
  ASSERT_TRUE(action->isEnabled()) << name;
  action->trigger();
}

// Saves a picture of the widget into screenshots/ under the test's working folder.
inline void SaveScreenshot(QWidget* widget, const std::string& name) {
  std::filesystem::create_directories("screenshots");
  QApplication::processEvents();
  EXPECT_TRUE(widget->grab().save(QString::fromStdString("screenshots/" + name + ".png")));
}

}  // namespace orvo::test

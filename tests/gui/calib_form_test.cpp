/*
 * Drives the calibration frames dialog with simulated clicks and keys and checks its lists, its
 * report and what it hands back. Some tests build a TOrvoCalibForm directly and click on it
 * without a modal loop; others go through ShowCalibDialog, which blocks until the dialog closes,
 * so their actions are queued with WhenModal before the call. The fixture's FileStub stands in for
 * the file dialogs throughout: a test fills its answers first, and each click on an Add button
 * uses up one of them.
 */
#include "gui/calib_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>

#include "calibration/calib_test_files.h"
#include "gui/dialogs.h"
#include "test_folder.h"

namespace orvo {
namespace {

// The order of the arguments is the order of the kinds in the result: what is passed second is
// read back as lists[ockFlat], the fourth as lists[ockBias].
TOrvoCalibFiles Lists(TStringArray dark, TStringArray flat = {}, TStringArray flat_dark = {},
                      TStringArray bias = {}) {
  return {std::move(dark), std::move(flat), std::move(flat_dark), std::move(bias)};
}

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int k = 0; k < list->count(); ++k) items.push_back(list->item(k)->text());
  return items;
}

// Answers the file dialogs from a queue of file lists and keeps what they were asked.
class FileStub : public TDialogStub {
 public:
  // The stub registers itself for the whole program, so the destructor takes the pointer back
  // before the object is gone.
  FileStub() { SetDialogStub(this); }
  ~FileStub() override { SetDialogStub(nullptr); }

  // No test here expects a message box, so one that appears fails the test; the Ok answer lets the
  // calling code run on to its end.
  TBoxAnswer Box(TBoxKind, const std::string& title, const std::string& text) override {
    ADD_FAILURE() << "unexpected box " << title << ": " << text;
    return TBoxAnswer::Ok;
  }
  // The request is kept even when no answer is left. An empty queue yields a default answer
  // without files, which stands for a cancelled dialog.
  TFileAnswer Files(const TFileRequest& request) override {
    requests.push_back(request);
    TFileAnswer answer;
    if (!answers.empty()) {
      answer.Files = answers.front();
      answers.pop_front();
    }
    return answer;
  }

  // One inner list per dialog, in the order the dialogs open: {{a, b}, {c}} gives a and b to the
  // first and c to the second.
  std::deque<std::vector<std::string>> answers;
  std::vector<TFileRequest> requests;
};

// Runs `act` on the modal dialog once it is up; closes it when `act` leaves it open.
void WhenModal(const std::function<void(QWidget*)>& act) {
  // The zero timer fires only once an event loop runs, which is the dialog's own, so WhenModal
  // must be called before ShowCalibDialog. The lambda holds a copy of `act`, because the caller's
  // temporary is gone by then.
  QTimer::singleShot(0, [act] {
    QWidget* modal = QApplication::activeModalWidget();
    // The timer can fire before the dialog is active; it is then set again until there is a modal
    // widget.
    if (modal == nullptr) {
      WhenModal(act);
      return;
    }
    act(modal);
    // A failed ASSERT inside `act` leaves only that lambda, with the dialog still open. Closing it
    // here lets the blocked ShowCalibDialog return, so the test fails instead of hanging.
    if (modal->isVisible()) {
      ADD_FAILURE() << "the dialog stayed open";
      modal->close();
    }
  });
}

// Every button, caption and the introduction show their whole text; the lists and the report
// keep room for a few lines.
void ExpectWholeTexts(const TOrvoCalibForm& form) {
  for (const QPushButton* button : form.findChildren<QPushButton*>()) {
    SCOPED_TRACE(button->objectName().toStdString());
    EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()));
    EXPECT_GE(button->height(), button->fontMetrics().height());
  }
  for (const QGroupBox* box : form.findChildren<QGroupBox*>()) {
    SCOPED_TRACE(box->objectName().toStdString());
    // The minimum hint covers the box's layout and caption with its margins; the next check
    // compares against the bare width of the caption's text.
    EXPECT_GE(box->width(), box->minimumSizeHint().width()) << "caption cut";
    EXPECT_GT(box->width(), box->fontMetrics().horizontalAdvance(box->title()));
  }
  for (TOrvoCalibKind kind : kCalibKinds) {
    EXPECT_GE(form.List(kind)->height(), 2 * form.List(kind)->fontMetrics().height());
  }
  const QLabel* intro = form.findChild<QLabel*>("lbIntro");
  // heightForWidth gives the height the text needs at the label's present width, so a narrow form
  // is measured with the lines that wrapping adds.
  EXPECT_GE(intro->height(), intro->heightForWidth(intro->width()));
  // The viewport is the area that shows text, without the frame and the scroll bars.
  EXPECT_GE(form.Memo()->viewport()->height(), 3 * form.Memo()->fontMetrics().height());
}

// GoogleTest builds a new fixture for each test, so queued answers, kept requests and files do not
// carry over from one test to the next.
class CalibForm : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return folder_.File(name); }
  // Writes a 40 x 30 image of one value and returns its path. File() alone only names a path,
  // which is how a test gets a missing file.
  std::string Frame(const std::string& name, double value) const {
    testing::WriteFlatPng16(File(name), 40, 30, value);
    return File(name);
  }

  testing::TestFolder folder_;
  FileStub stub_;
};

TEST_F(CalibForm, ControlsCarryTheirNames) {
  TOrvoCalibForm form(nullptr);
  EXPECT_EQ(form.windowTitle(), "Calibration frames");
  for (const char* stem : {"Dark", "Flat", "FlatDark", "Bias"}) {
    const QString s = stem;
    EXPECT_NE(form.findChild<QGroupBox*>("gb" + s), nullptr) << stem;
    EXPECT_NE(form.findChild<QListWidget*>("lb" + s), nullptr) << stem;
    for (const char* what : {"Add", "Remove", "Clear"}) {
      // The names are put together from prefix, kind and action, for example btFlatDarkAdd.
      EXPECT_NE(form.findChild<QPushButton*>("bt" + s + what), nullptr) << stem << what;
    }
  }
  for (const char* name : {"btCheck", "btOK", "btCancel"}) {
    EXPECT_NE(form.findChild<QPushButton*>(name), nullptr) << name;
  }
  ASSERT_NE(form.findChild<QLabel*>("lbIntro"), nullptr);
  EXPECT_TRUE(form.findChild<QLabel*>("lbIntro")->text().startsWith("Each image becomes"));
  ASSERT_NE(form.findChild<QPlainTextEdit*>("MemoInfo"), nullptr);
  EXPECT_TRUE(form.Memo()->isReadOnly());
  // Monospaced as drawn: the font's own fixed-pitch flag is missing from some monospaced fonts
  // (Debian's Noto Sans Mono, say), which fontconfig may still choose.
  const QFontMetrics metrics(form.Memo()->font());
  EXPECT_EQ(metrics.horizontalAdvance("iiii"), metrics.horizontalAdvance("MMMM"));
  EXPECT_TRUE(form.OkButton()->isDefault());
  EXPECT_EQ(form.List(ockFlat)->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(CalibForm, AddDialogTitleFolderAndFilterPerKind) {
  const std::vector<std::pair<TOrvoCalibKind, std::string>> cases = {
      {ockDark, "Add dark frames"},
      {ockFlat, "Add flat frames"},
      {ockFlatDark, "Add flat dark frames"},
      {ockBias, "Add bias (offset) frames"}};
  TOrvoCalibForm form(nullptr);
  form.SetOpenFolder("/start");
  form.Memo()->setPlainText("old report");
  for (const auto& [kind, title] : cases) {
    SCOPED_TRACE(title);
    // Cleared for each kind, so a size of 1 means one dialog per click. The last kind's request
    // stays for the filter checks after the loop.
    stub_.requests.clear();
    QTest::mouseClick(form.AddButton(kind), Qt::LeftButton);  // cancelled: nothing changes
    ASSERT_EQ(stub_.requests.size(), 1u);
    const TFileRequest& request = stub_.requests[0];
    EXPECT_EQ(request.Title, title);
    EXPECT_EQ(request.Folder, "/start");
    EXPECT_FALSE(request.Save);
    EXPECT_TRUE(request.Multiple);
    EXPECT_EQ(form.List(kind)->count(), 0);
    EXPECT_EQ(form.Memo()->toPlainText(), "old report");
  }
  // Every readable kind of file shows in the first filter entry.
  const QString filter = QtFileFilter(stub_.requests[0].Filter);
  const QString first = filter.section(";;", 0, 0);
  for (const char* pattern : {"*.fits", "*.fit", "*.fts", "*.xisf", "*.png", "*.tif", "*.tiff",
                              "*.bmp", "*.jpg", "*.jpeg", "*.cr2", "*.nef", "*.dng"}) {
    // Splitting at blanks and parentheses compares whole patterns; a plain text search would find
    // *.fit inside *.fits.
    EXPECT_TRUE(first.split(QRegularExpression("[ ()]")).contains(pattern)) << pattern;
  }
  EXPECT_EQ(filter.section(";;", 1), "All files (*.*)");
}

TEST_F(CalibForm, AddKeepsOneEntryPerFileAndListsAreIndependent) {
  const std::string a = "/frames/a.fits", b = "/frames/b.fits", c = "/other/c.fits";
  TOrvoCalibForm form(nullptr);
  // The second answer brings only c as new, and it goes to the end: a, b, c. Its first file is c,
  // so the third dialog opens in /other.
  stub_.answers = {{a, b}, {c, b, a}, {a}};
  form.Memo()->setPlainText("old report");
  QTest::mouseClick(form.AddButton(ockDark), Qt::LeftButton);
  EXPECT_TRUE(form.Memo()->toPlainText().isEmpty());
  QTest::mouseClick(form.AddButton(ockDark), Qt::LeftButton);
  EXPECT_EQ(Items(form.List(ockDark)),
            QStringList({"/frames/a.fits", "/frames/b.fits", "/other/c.fits"}));
  QTest::mouseClick(form.AddButton(ockFlat), Qt::LeftButton);
  EXPECT_EQ(Items(form.List(ockFlat)), QStringList({"/frames/a.fits"}));
  EXPECT_EQ(form.List(ockFlat)->item(0)->toolTip(), "/frames/a.fits") << "the whole path";
  // The next dialog opens where the first chosen file of the last one lies.
  ASSERT_EQ(stub_.requests.size(), 3u);
  EXPECT_EQ(stub_.requests[1].Folder, "/frames");
  EXPECT_EQ(stub_.requests[2].Folder, "/other");
  EXPECT_EQ(form.Files()[ockDark], (TStringArray{a, b, c}));
  EXPECT_TRUE(form.Files()[ockBias].empty());
}

TEST_F(CalibForm, RemoveDeletesTheSelectedEntriesAndClearEmptiesTheList) {
  TOrvoCalibForm form(nullptr);
  form.SetFiles(Lists({"d1", "d2", "d3", "d4"}, {"f1", "f2"}));
  form.Memo()->setPlainText("old report");
  form.List(ockDark)->item(0)->setSelected(true);
  form.List(ockDark)->item(2)->setSelected(true);
  form.List(ockDark)->item(3)->setSelected(true);
  form.List(ockFlat)->item(0)->setSelected(true);
  // Rows 0, 2 and 3 go in one click. Deleting by those numbers from the top down would shift the
  // rows and leave d2 and d3.
  QTest::mouseClick(form.RemoveButton(ockDark), Qt::LeftButton);
  EXPECT_EQ(Items(form.List(ockDark)), QStringList({"d2"}));
  EXPECT_EQ(Items(form.List(ockFlat)), QStringList({"f1", "f2"})) << "other lists stay";
  EXPECT_TRUE(form.Memo()->toPlainText().isEmpty());
  // Remove has just emptied the report, so it is filled again to show that Clear empties it too.
  form.Memo()->setPlainText("old report");
  QTest::mouseClick(form.ClearButton(ockFlat), Qt::LeftButton);
  EXPECT_EQ(form.List(ockFlat)->count(), 0);
  EXPECT_EQ(Items(form.List(ockDark)), QStringList({"d2"}));
  EXPECT_TRUE(form.Memo()->toPlainText().isEmpty());
}

TEST_F(CalibForm, CheckReportsWhatTheMastersWouldBe) {
  const std::string dark = Frame("dark.png", 100);
  const std::string flat_dark = Frame("flat_dark.png", 90);
  const std::string small = File("small.png");
  testing::WriteFlatPng16(small, 32, 32, 100);
  struct Case {
    TOrvoCalibFiles files;
    std::string begins;
    std::string ends;  // empty: the report is `begins` alone
  };
  // Choosing nothing is a valid state, not an error; a flat dark alone is an error, but beside a
  // dark it only earns a closing remark.
  const std::vector<Case> cases = {
      {Lists({}), "No calibration frame chosen - the images are used as loaded.", ""},
      {Lists({}, {}, {flat_dark}), "ERROR: No calibration frame chosen.", ""},
      {Lists({dark}, {}, {flat_dark}), "Masters: ", "Flat dark without a flat is not used."},
      {Lists({dark, small}), "ERROR: Dark: small.png is 32 x 32 mono, the first file 40 x 30 mono",
       ""},
      {Lists({File("missing.png")}), "ERROR: Dark: file not found - missing.png", ""}};
  TOrvoCalibForm form(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.begins);
    form.SetFiles(c.files);
    QTest::mouseClick(form.CheckButton(), Qt::LeftButton);
    const std::string report = form.Memo()->toPlainText().toStdString();
    if (c.ends.empty()) {
      EXPECT_EQ(report, c.begins);
    } else {
      EXPECT_TRUE(report.starts_with(c.begins)) << report;
      EXPECT_TRUE(report.ends_with(c.ends)) << report;
    }
    // A null override cursor means that each one set was also restored, after the error reports as
    // well.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "hourglass restored";
  }
  // The lines of a report are separate paragraphs of the memo.
  form.SetFiles(Lists({dark}, {}, {flat_dark}));
  QTest::mouseClick(form.CheckButton(), Qt::LeftButton);
  EXPECT_EQ(form.Memo()->document()->blockCount(), 3);
  EXPECT_FALSE(form.Memo()->toPlainText().contains('\r'));
}

TEST_F(CalibForm, SingleDarkComesFirstAndRemovingItThenOkClearsIt) {
  const std::string single = File("single_dark.fits");
  const std::string flat = File("flat.fits");
  std::string single_dark = single;
  TOrvoCalibFiles lists = Lists({}, {flat});
  QStringList shown;
  WhenModal([&](QWidget* modal) {
    auto* form = qobject_cast<TOrvoCalibForm*>(modal);
    ASSERT_NE(form, nullptr);
    // Read while the dialog is up, since the form is out of reach once ShowCalibDialog has
    // returned.
    shown = Items(form->List(ockDark));
    form->List(ockDark)->item(0)->setSelected(true);
    QTest::mouseClick(form->RemoveButton(ockDark), Qt::LeftButton);
    QTest::mouseClick(form->OkButton(), Qt::LeftButton);
  });
  EXPECT_TRUE(ShowCalibDialog(nullptr, single_dark, lists, ""));
  EXPECT_EQ(shown, QStringList({QString::fromStdString(single)}));
  EXPECT_EQ(single_dark, "");
  EXPECT_TRUE(lists[ockDark].empty());
  EXPECT_EQ(lists[ockFlat], TStringArray{flat});
}

// The dialog shows d0 and d1 as one dark list, and Add makes it d0, d1, d2. On OK the first entry
// goes back to single_dark and the rest to the list.
TEST_F(CalibForm, OkSplitsTheFirstDarkOffAsTheSingleDark) {
  std::string single_dark = "/frames/d0.fits";
  TOrvoCalibFiles lists = Lists({"/frames/d1.fits"});
  stub_.answers = {{"/frames/d2.fits"}, {"/frames/b.fits"}};
  std::string start_folder;
  WhenModal([&](QWidget* modal) {
    auto* form = qobject_cast<TOrvoCalibForm*>(modal);
    ASSERT_NE(form, nullptr);
    // Taken before the first Add, because choosing files moves the open folder.
    start_folder = form->OpenFolder();
    QTest::mouseClick(form->AddButton(ockDark), Qt::LeftButton);
    QTest::mouseClick(form->AddButton(ockBias), Qt::LeftButton);
    QTest::keyClick(form, Qt::Key_Return);  // OK is the default button
  });
  EXPECT_TRUE(ShowCalibDialog(nullptr, single_dark, lists, "/no/such/folder"));
  EXPECT_EQ(start_folder, "/frames") << "the single dark file's folder when the given one is gone";
  EXPECT_EQ(single_dark, "/frames/d0.fits");
  EXPECT_EQ(lists[ockDark], (TStringArray{"/frames/d1.fits", "/frames/d2.fits"}));
  EXPECT_EQ(lists[ockBias], TStringArray{"/frames/b.fits"});
}

TEST_F(CalibForm, CancelAfterEditsLeavesTheListsUnchanged) {
  std::string single_dark = "/frames/d0.fits";
  const TOrvoCalibFiles before =
      Lists({"/frames/d1.fits"}, {"/frames/f.fits"}, {"/frames/fd.fits"});
  TOrvoCalibFiles lists = before;
  stub_.answers = {{"/frames/b.fits"}};
  std::string start_folder;
  // Both ways out run on the same variables, so the first pass must leave them untouched for the
  // second to start equal. The one queued answer serves the first pass; in the second the Add
  // dialog counts as cancelled.
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    WhenModal([&](QWidget* modal) {
      auto* form = qobject_cast<TOrvoCalibForm*>(modal);
      ASSERT_NE(form, nullptr);
      start_folder = form->OpenFolder();
      QTest::mouseClick(form->AddButton(ockBias), Qt::LeftButton);
      QTest::mouseClick(form->ClearButton(ockFlat), Qt::LeftButton);
      // Row 0 is the single dark d0, so this edit would change single_dark if it were kept.
      form->List(ockDark)->item(0)->setSelected(true);
      QTest::mouseClick(form->RemoveButton(ockDark), Qt::LeftButton);
      if (escape) {
        QTest::keyClick(form, Qt::Key_Escape);
      } else {
        QTest::mouseClick(form->CancelButton(), Qt::LeftButton);
      }
    });
    EXPECT_FALSE(ShowCalibDialog(nullptr, single_dark, lists, folder_.path().string()));
    EXPECT_EQ(start_folder, folder_.path().string());
    EXPECT_EQ(single_dark, "/frames/d0.fits");
    EXPECT_EQ(lists, before);
  }
}

TEST_F(CalibForm, ScreenshotAndLayout) {
  const std::string dark = Frame("dark_001.png", 100);
  const std::string flat_dark = Frame("flat_dark_001.png", 90);
  TOrvoCalibForm form(nullptr);
  form.SetFiles(Lists({dark, Frame("dark_002.png", 101)}, {}, {flat_dark}));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::mouseClick(form.CheckButton(), Qt::LeftButton);
  // Sizes are given for 96 dpi and grow with the screen: at 120 dpi the scale is 1.25 and 760 x
  // 640 becomes 950 x 800.
  const double scale = std::max(1, form.logicalDpiX()) / 96.0;
  EXPECT_EQ(form.size(), QSize(qRound(760 * scale), qRound(640 * scale)));
  EXPECT_GE(form.minimumWidth(), qRound(600 * scale));
  EXPECT_GE(form.minimumHeight(), qRound(480 * scale));
  ASSERT_TRUE(QDir().mkpath("screenshots"));
  EXPECT_TRUE(form.grab().save("screenshots/calibration-frames.png"));

  form.resize(form.minimumSize());
  // Lets the event loop handle the resize, so that the picture and the measurements see the new
  // layout.
  QTest::qWait(20);
  EXPECT_TRUE(form.grab().save("screenshots/calibration-frames-smallest.png"));
  ExpectWholeTexts(form);
}

TEST_F(CalibForm, LargeFontKeepsEveryTextWhole) {
  const QFont normal = QApplication::font();
  QFont large = normal;
  large.setPointSizeF(normal.pointSizeF() * 1.5);
  // Set before the form is built, so the form is laid out with the large font from the start, 15
  // points for a normal 10. The inner block destroys the form before the normal font returns.
  QApplication::setFont(large);
  {
    TOrvoCalibForm form(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.resize(form.minimumSize());
    QTest::qWait(20);
    ExpectWholeTexts(form);
    ASSERT_TRUE(QDir().mkpath("screenshots"));
    EXPECT_TRUE(form.grab().save("screenshots/calibration-frames-large-font.png"));
  }
  QApplication::setFont(normal);
}

}  // namespace
}  // namespace orvo

/*
 * Drives the pupil editor with real mouse events on a picture box and records what it reports
 * through its callbacks. A press chooses the kind of drag, moves send previews and draw an
 * overlay, and the release either reports one change or gives the old pupil back. The editor
 * shares box and mouse with a TImageZoomer, so many tests also check which of the two took a
 * press. Coordinates pass through three systems: control, picture and image pixels.
 */
#include "gui/pupil_editor.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <limits>
#include <vector>

#include "gui/image_zoomer.h"
#include "gui/picture_box.h"

namespace orvo {
namespace {

constexpr int kSize = 200;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One callback call. Kind is 1 for a move, 2 for a new radius and 3 for a new circle; a preview
// with 0 puts the old pupil back.
struct TChange {
  TPupilCircle Pupil;
  int Kind = 0;
};

// A 200 x 200 box showing a 200 x 200 picture whose left half is the spot image at twice its
// size (image pixel = picture pixel / 2, 50 x 100 pixels), so that image and screen units differ.
class PupilEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.resize(kSize, kSize);
    window_.resize(kSize, kSize);
    window_.show();
    QImage picture(kSize, kSize, QImage::Format_RGB888);
    picture.fill(Qt::darkGray);
    zoomer_.SetPicture(picture);
    // The answer is the same for every button, so it is up to the editor itself to leave the
    // middle button to the zoomer.
    editor_.OnCanEdit = [this](TImageZoomer&, int, Qt::MouseButton) { return can_edit_; };
    // Returns true even when pupil_ holds no pupil; the editor then has to judge by the circle
    // itself.
    editor_.OnGetPupil = [this](TPupilCircle& pupil) {
      pupil = pupil_;
      return true;
    };
    editor_.OnPictureToImage = [](double x, double y) {
      // NaN means outside the image. The limits are half open: picture x = 99 still belongs to it,
      // as image x 49.5, while 100 does not.
      if (x < 0 || x >= 100 || y < 0 || y >= kSize) return QPointF(kNaN, kNaN);
      return QPointF(x / 2, y / 2);
    };
    // The way back has no limits, so a circle that reaches beyond the image can still be drawn.
    editor_.OnImageToPicture = [](double x, double y) { return QPointF(2 * x, 2 * y); };
    editor_.OnPupilChanged = [this](const TPupilCircle& pupil, int kind) {
      changes_.push_back({pupil, kind});
    };
    editor_.OnPupilPreview = [this](const TPupilCircle& pupil, int kind) {
      previews_.push_back({pupil, kind});
    };
  }

  // Control coordinates of an image point.
  QPoint Control(double image_x, double image_y) const {
    // Mouse events have whole pixels, hence the rounding. At zoom 1 the image point (25, 50) is
    // the control point (50, 100), and whole image coordinates need no rounding at all.
    const QPointF picture = zoomer_.SourceToPicture(2 * image_x, 2 * image_y);
    return QPoint(static_cast<int>(std::lround(picture.x())),
                  static_cast<int>(std::lround(picture.y())));
  }

  // Leaves out the move if both points are equal, so that a plain click stays one.
  void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mousePress(&box_, Qt::LeftButton, modifiers, from);
    if (to != from) QTest::mouseMove(&box_, to);
    QTest::mouseRelease(&box_, Qt::LeftButton, modifiers, to);
  }

  QWidget window_;  // the box is a child, as in the window
  // The order of these members matters. Each is built from the one before, and they are destroyed
  // in reverse: the box goes before its parent window, which would otherwise try to delete a child
  // that is not on the heap.
  TPictureBox box_{"ImageSpots", &window_};
  TImageZoomer zoomer_{&box_, 16};
  TPupilEditor editor_{zoomer_};
  TPupilCircle pupil_{25, 50, 10, true};
  bool can_edit_ = true;
  std::vector<TChange> changes_;
  std::vector<TChange> previews_;
};

TEST(PupilEditorNames, ChangeKinds) {
  EXPECT_EQ(PupilChangeName(1), "Pupil moved");
  EXPECT_EQ(PupilChangeName(2), "Pupil radius changed");
  EXPECT_EQ(PupilChangeName(3), "New pupil drawn");
  EXPECT_EQ(PupilChangeName(0), "Pupil");
  EXPECT_EQ(PupilChangeName(7), "Pupil");
}

// Image coordinates throughout; the pupil is (25, 50) with radius 10.
struct TDragCase {
  const char* Name;
  QPointF From, To;
  bool Ctrl;
  // The expected drag mode, with the same numbers as the kind of change reported later.
  int Mode;
  bool Accepted;
  TPupilCircle Result;  // the edited pupil at the release
};

TEST_F(PupilEditorTest, DragTable) {
  // The edge cases set the radius to the pointer's distance from the centre: from x = 25 to 40
  // gives 15, while 25 to 26 would give 1 and is held at 5. A new circle has its centre at the
  // press; (5, 10) to (8, 13) gives a radius of about 4.24, below 5, and is refused.
  const TDragCase cases[] = {
      {"move inside", {25, 50}, {30, 45}, false, 1, true, {30, 45, 10, true}},
      {"edge outward", {35, 50}, {40, 50}, false, 2, true, {25, 50, 15, true}},
      {"edge inward stops at 5", {35, 50}, {26, 50}, false, 2, true, {25, 50, 5, true}},
      {"outside draws a new circle", {5, 10}, {5, 30}, false, 3, true, {5, 10, 20, true}},
      {"Ctrl inside draws a new circle", {25, 50}, {25, 62}, true, 3, true, {25, 50, 12, true}},
      {"click inside without moving", {25, 50}, {25, 50}, false, 1, false, {25, 50, 10, true}},
      {"new circle under 5 px",
       {5, 10},
       {8, 13},
       false,
       3,
       false,
       {5, 10, std::hypot(3, 3), false}},
  };
  // The callback does not store the change in pupil_, so each case starts again from the same
  // circle.
  for (const TDragCase& c : cases) {
    SCOPED_TRACE(c.Name);
    changes_.clear();
    previews_.clear();
    const QImage shown = box_.Picture();
    const QPoint from = Control(c.From.x(), c.From.y());
    const QPoint to = Control(c.To.x(), c.To.y());
    const Qt::KeyboardModifiers modifiers = c.Ctrl ? Qt::ControlModifier : Qt::NoModifier;
    QTest::mousePress(&box_, Qt::LeftButton, modifiers, from);
    EXPECT_EQ(editor_.DragMode(), c.Mode);
    if (to != from) {
      QTest::mouseMove(&box_, to);
      EXPECT_NE(box_.Picture(), shown) << "the overlay shows while dragging";
    }
    QTest::mouseRelease(&box_, Qt::LeftButton, modifiers, to);
    EXPECT_EQ(editor_.DragMode(), 0);
    EXPECT_FALSE(zoomer_.Panning());
    EXPECT_EQ(box_.Picture(), shown) << "the overlay is gone after the release";

    const TPupilCircle& edited = editor_.Edited();
    EXPECT_NEAR(edited.X, c.Result.X, 1e-9);
    EXPECT_NEAR(edited.Y, c.Result.Y, 1e-9);
    EXPECT_NEAR(edited.R, c.Result.R, 1e-9);
    EXPECT_EQ(edited.Valid, c.Result.Valid);
    if (c.Accepted) {
      // One call for the whole drag, made at the release; the moves in between go to the preview
      // only.
      ASSERT_EQ(changes_.size(), 1u);
      EXPECT_EQ(changes_[0].Kind, c.Mode);
      EXPECT_NEAR(changes_[0].Pupil.R, c.Result.R, 1e-9);
    } else {
      EXPECT_TRUE(changes_.empty());
      // The display gets the old pupil back.
      ASSERT_FALSE(previews_.empty());
      EXPECT_EQ(previews_.back().Kind, 0);
      EXPECT_EQ(previews_.back().Pupil.R, pupil_.R);
    }
  }
}

TEST_F(PupilEditorTest, OverlayDrawsTheDraggedCircleInGreen) {
  const QPoint from = Control(25, 50);
  QTest::mousePress(&box_, Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(&box_, Control(30, 50));
  ASSERT_FALSE(previews_.empty());
  EXPECT_EQ(previews_.back().Kind, 1);
  EXPECT_EQ(previews_.back().Pupil.X, 30);
  // Centre (60, 100) and radius 20 in picture pixels: the circle crosses row 100 near x = 80.
  bool green = false;
  // The left edge lies at 60 - 20 = 80; two pixels either way allow for how the line is
  // rasterised.
  for (int x = 78; x <= 82; ++x) green = green || box_.Picture().pixel(x, 100) == qRgb(0, 255, 0);
  EXPECT_TRUE(green);
  EXPECT_EQ(box_.Picture().pixel(60, 100), qRgb(0, 255, 0)) << "the centre cross";
  QTest::mouseRelease(&box_, Qt::LeftButton, Qt::NoModifier, Control(30, 50));
}

TEST_F(PupilEditorTest, CursorShowsWhatAPressWouldDo) {
  QTest::mouseMove(&box_, Control(25, 50));
  EXPECT_EQ(box_.cursor().shape(), Qt::SizeAllCursor);
  QTest::mouseMove(&box_, Control(35, 50));
  EXPECT_EQ(box_.cursor().shape(), Qt::SizeFDiagCursor);
  QTest::mouseMove(&box_, Control(5, 5));
  EXPECT_EQ(box_.cursor().shape(), Qt::CrossCursor);
  // Outside the image (the right half of the picture) the editor lets go of the cursor.
  QTest::mouseMove(&box_, QPoint(150, 100));
  // Qt sets this attribute while a widget has a cursor of its own, so its absence shows that the
  // cursor was taken back and not just replaced by an arrow.
  EXPECT_FALSE(box_.testAttribute(Qt::WA_SetCursor));
}

// The edge counts as hit within 8 screen pixels: 4 image pixels at zoom 1 (the picture shows the
// image twice enlarged), 1 image pixel at zoom 4.
TEST_F(PupilEditorTest, EdgeToleranceIsEightScreenPixels) {
  struct TCase {
    double Zoom;
    double Offset;  // image pixels outside the edge
    int Mode;
  };
  // Offset times 2 times zoom gives screen pixels: 3.5 at zoom 1 is 7 and hits the edge, 4.6 is
  // 9.2 and misses; at zoom 4, 0.8 is 6.4 and 1.6 is 12.8. A miss outside draws a new circle (3),
  // a miss inside moves the pupil (1).
  const TCase cases[] = {{1, 3.5, 2}, {1, -3.5, 2}, {1, 4.6, 3}, {1, -4.6, 1},
                         {4, 0.8, 2}, {4, -0.8, 2}, {4, 1.6, 3}, {4, -1.6, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.Zoom << " offset " << c.Offset);
    zoomer_.Reset();
    // Zoom about the pupil's right edge, which stays in view.
    const QPoint edge = Control(35, 50);
    // Each step multiplies the zoom by 1.25, so the logarithm gives the number of steps: none for
    // zoom 1, about 6.2 for zoom 4. Zooming adds to the present state, which is why the view is
    // reset first.
    zoomer_.ZoomAt(edge.x(), edge.y(), std::log(c.Zoom) / std::log(1.25));
    ASSERT_NEAR(zoomer_.Zoom(), c.Zoom, 1e-9);
    const QPointF at = zoomer_.SourceToPicture(2 * (35 + c.Offset), 100);
    QTest::mousePress(&box_, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    EXPECT_EQ(editor_.DragMode(), c.Mode);
    EXPECT_FALSE(zoomer_.Panning());
    QTest::mouseRelease(&box_, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  }
}

TEST_F(PupilEditorTest, MiddleButtonPansAZoomedViewWhileTheLeftButtonEdits) {
  zoomer_.ZoomAt(50, 100, 4);
  const double centre_x = zoomer_.CenterX();
  Drag(Control(25, 50), Control(26, 50));
  EXPECT_EQ(changes_.size(), 1u);
  EXPECT_DOUBLE_EQ(zoomer_.CenterX(), centre_x) << "the left button must not pan";

  QTest::mousePress(&box_, Qt::MiddleButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_TRUE(zoomer_.Panning());
  EXPECT_EQ(editor_.DragMode(), 0);
  // Pulling the picture 20 pixels to the left brings parts further right into view, so the
  // centre's x grows.
  QTest::mouseMove(&box_, QPoint(80, 100));
  QTest::mouseRelease(&box_, Qt::MiddleButton, Qt::NoModifier, QPoint(80, 100));
  EXPECT_GT(zoomer_.CenterX(), centre_x);
}

TEST_F(PupilEditorTest, InactiveEditorLeavesTheMouseToTheZoomer) {
  can_edit_ = false;
  // Unzoomed: a left press neither pans nor sets a cursor.
  QTest::mousePress(&box_, Qt::LeftButton, Qt::NoModifier, Control(25, 50));
  EXPECT_EQ(editor_.DragMode(), 0);
  EXPECT_FALSE(zoomer_.Panning());
  EXPECT_FALSE(box_.testAttribute(Qt::WA_SetCursor));
  QTest::mouseRelease(&box_, Qt::LeftButton, Qt::NoModifier, Control(25, 50));

  // Zoomed: the left button pans.
  zoomer_.ZoomAt(50, 100, 3);
  QTest::mousePress(&box_, Qt::LeftButton, Qt::NoModifier, Control(25, 50));
  EXPECT_TRUE(zoomer_.Panning());
  QTest::mouseRelease(&box_, Qt::LeftButton, Qt::NoModifier, Control(25, 50));
  EXPECT_TRUE(changes_.empty());
}

TEST_F(PupilEditorTest, PressOutsideTheImageStartsNothing) {
  Drag(QPoint(150, 100), QPoint(160, 120));
  EXPECT_EQ(editor_.DragMode(), 0);
  EXPECT_TRUE(changes_.empty());
  EXPECT_FALSE(zoomer_.Panning());
}

TEST_F(PupilEditorTest, WithoutAPupilAnyDragDrawsANewOne) {
  // The press lands where the usual pupil has its centre and would be a move; without a valid
  // pupil it must start a new circle.
  pupil_ = TPupilCircle{};
  Drag(Control(25, 50), Control(25, 60));
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0].Kind, 3);
  EXPECT_NEAR(changes_[0].Pupil.R, 10, 1e-9);
}

TEST_F(PupilEditorTest, DestroyedEditorUnregisters) {
  {
    TPictureBox box("ImageOther");
    box.resize(50, 50);
    QImage picture(50, 50, QImage::Format_RGB888);
    picture.fill(Qt::white);
    TImageZoomer zoomer(&box, 4);
    zoomer.SetPicture(picture);
    // Zoomed in, the zoomer would pan on a left press, so the two presses below tell whether the
    // editor is still attached.
    zoomer.ZoomAt(25, 25, 2);
    {
      TPupilEditor editor(zoomer);
      editor.OnGetPupil = [](TPupilCircle&) { return true; };
      editor.OnPictureToImage = [](double x, double y) { return QPointF(x, y); };
      editor.OnImageToPicture = [](double x, double y) { return QPointF(x, y); };
      QTest::mousePress(&box, Qt::LeftButton, Qt::NoModifier, QPoint(25, 25));
      EXPECT_FALSE(zoomer.Panning());
      QTest::mouseRelease(&box, Qt::LeftButton, Qt::NoModifier, QPoint(25, 25));
    }
    // The zoomer outlives the editor here. If it still held a link to the editor, this press would
    // reach a destroyed object.
    QTest::mousePress(&box, Qt::LeftButton, Qt::NoModifier, QPoint(25, 25));
    EXPECT_TRUE(zoomer.Panning()) << "without the editor the left button pans again";
    QTest::mouseRelease(&box, Qt::LeftButton, Qt::NoModifier, QPoint(25, 25));
  }
}

}  // namespace
}  // namespace orvo

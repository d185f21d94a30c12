/*
 * Tests zooming and panning of a picture in a box by mouse wheel, drag and double click. The
 * source picture stores each pixel's own coordinates in its colour, so reading a pixel of the box
 * tells which part of the source is in view. The fixture gives the box the size of the picture,
 * which makes control, picture and source coordinates agree at zoom 1. Further tests cover a
 * stretched box, an owner that draws zoomed views itself, a change of picture size, and a zoomer
 * destroyed before its box.
 */
#include "gui/image_zoomer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "gui/picture_box.h"

namespace orvo {
namespace {

// Both sizes must stay at 256 or below, since x and y are each stored in one colour channel of 8
// bits.
constexpr int kWidth = 200;
constexpr int kHeight = 100;

// Every pixel tells where it came from: red = x, green = y.
QImage CoordinatePicture() {
  QImage picture(kWidth, kHeight, QImage::Format_RGB888);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) picture.setPixel(x, y, qRgb(x, y, 0));
  return picture;
}

// The source pixel that the box shows at a picture pixel.
QPoint ShownSource(const TPictureBox& box, int x, int y) {
  // Reads the picture held by the box, not the screen, so the position is in picture pixels. In a
  // zoomed view the corner with the label does not hold coordinates.
  const QRgb pixel = box.Picture().pixel(x, y);
  return QPoint(qRed(pixel), qGreen(pixel));
}

void Wheel(TPictureBox& box, QPointF pos, int delta) {
  // A delta of 120 is one notch. The event is sent directly, so the zoomer has dealt with it when
  // this returns.
  QWheelEvent event(pos, box.mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&box, &event);
}

class ImageZoomerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.resize(kWidth, kHeight);
    zoomer_.SetPicture(source_);
  }

  // The order of these members matters at the end of a test: the zoomer goes before the box it
  // works on, and the box goes before its parent, which would otherwise try to delete a member.
  QWidget window_;  // the box is a child, as in the window
  TPictureBox box_{"ImageTest", &window_};
  TImageZoomer zoomer_{&box_, 8};
  QImage source_ = CoordinatePicture();
};

TEST_F(ImageZoomerTest, WheelZoomsByAQuarterPerNotchBetweenOneAndMaxZoom) {
  EXPECT_EQ(box_.Picture(), source_);
  Wheel(box_, QPointF(100, 50), 120);
  EXPECT_DOUBLE_EQ(zoomer_.Zoom(), 1.25);
  EXPECT_TRUE(zoomer_.IsZoomed());
  // A delta of 240 is two notches in one event and must give the same as two single ones, 1.25³ in
  // total.
  Wheel(box_, QPointF(100, 50), 240);
  EXPECT_NEAR(zoomer_.Zoom(), 1.25 * 1.25 * 1.25, 1e-12);

  // Twenty more notches would reach 1.25²³, far above the limit, so the zoom must stop at exactly
  // 8.
  for (int i = 0; i < 20; ++i) Wheel(box_, QPointF(100, 50), 120);
  EXPECT_DOUBLE_EQ(zoomer_.Zoom(), 8);
  const QImage at_max = box_.Picture();
  Wheel(box_, QPointF(30, 20), 120);
  EXPECT_DOUBLE_EQ(zoomer_.Zoom(), 8);
  EXPECT_EQ(box_.Picture(), at_max) << "a notch beyond MaxZoom must not move the view";

  // The zoomed view carries the grey label in its top-right corner; the source has no blue.
  bool label = false;
  for (int y = 3; y < 15; ++y)
    for (int x = kWidth - 40; x < kWidth - 4; ++x) {
      // Any blue in this corner can come only from the label.
      const QRgb pixel = box_.Picture().pixel(x, y);
      label = label || qBlue(pixel) > 0;
    }
  EXPECT_TRUE(label);

  // Going from 8 back to 1 takes a little over nine notches, so thirty also test that the zoom
  // stops at 1.
  for (int i = 0; i < 30; ++i) Wheel(box_, QPointF(60, 70), -120);
  EXPECT_DOUBLE_EQ(zoomer_.Zoom(), 1);
  EXPECT_FALSE(zoomer_.IsZoomed());
  EXPECT_EQ(box_.Picture(), source_) << "the whole picture again, without the label";
}

TEST_F(ImageZoomerTest, SourcePixelUnderTheMouseStaysPut) {
  for (const QPoint mouse : {QPoint(100, 50), QPoint(60, 30), QPoint(150, 80)}) {
    // At zoom 1 the source pixel under the mouse has the mouse's own coordinates, so these stay
    // the expected value through all six notches. One pixel is allowed for rounding.
    zoomer_.Reset();
    for (int notch = 1; notch <= 6; ++notch) {
      Wheel(box_, mouse, 120);
      const QPoint shown = ShownSource(box_, mouse.x(), mouse.y());
      EXPECT_LE(std::abs(shown.x() - mouse.x()), 1) << "notch " << notch << " at " << mouse.x();
      EXPECT_LE(std::abs(shown.y() - mouse.y()), 1) << "notch " << notch << " at " << mouse.y();
    }
  }
}

TEST_F(ImageZoomerTest, PanStopsAtThePictureBorder) {
  window_.show();
  for (int notch = 0; notch < 5; ++notch) Wheel(box_, QPointF(100, 50), 120);
  const double zoom = zoomer_.Zoom();
  QTest::mousePress(&box_, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
  // Five notches give a zoom of 3.05 and a view of about 65.5 × 32.8 source pixels. The drag goes
  // far left and down, so the view runs to the right and top borders and its centre stops half a
  // view away from each: about (167.2, 16.4).
  QTest::mouseMove(&box_, QPoint(-500, 400));
  QTest::mouseRelease(&box_, Qt::LeftButton, Qt::NoModifier, QPoint(-500, 400));
  EXPECT_DOUBLE_EQ(zoomer_.CenterX(), kWidth - kWidth * 0.5 / zoom);
  EXPECT_DOUBLE_EQ(zoomer_.CenterY(), kHeight * 0.5 / zoom);
  EXPECT_EQ(ShownSource(box_, kWidth - 1, kHeight - 1), QPoint(kWidth - 1, 32));
  EXPECT_EQ(ShownSource(box_, 0, 20), QPoint(kWidth - 66, 6));
}

TEST_F(ImageZoomerTest, DragPansTheViewWithTheMouse) {
  window_.show();
  // The last argument counts notches: 1.25 to the power of log 2 / log 1.25 is 2, which keeps the
  // expected numbers simple.
  zoomer_.ZoomAt(100, 50, std::log(2.0) / std::log(1.25));
  ASSERT_NEAR(zoomer_.Zoom(), 2, 1e-9);
  EXPECT_EQ(box_.cursor().shape(), Qt::OpenHandCursor);
  const QPoint before = ShownSource(box_, 100, 60);

  QTest::mousePress(&box_, Qt::LeftButton, Qt::NoModifier, QPoint(100, 60));
  EXPECT_TRUE(zoomer_.Panning());
  EXPECT_EQ(box_.cursor().shape(), Qt::SizeAllCursor);
  QTest::mouseMove(&box_, QPoint(130, 50));
  QTest::mouseRelease(&box_, Qt::LeftButton, Qt::NoModifier, QPoint(130, 50));
  EXPECT_FALSE(zoomer_.Panning());
  EXPECT_EQ(box_.cursor().shape(), Qt::OpenHandCursor);
  // The view moves against the mouse, and by half the distance at zoom 2: 30 to the right takes
  // the centre from 100 to 85, and 10 up takes it from 50 to 55. Both are clear of the borders, so
  // nothing is cut off.
  EXPECT_DOUBLE_EQ(zoomer_.CenterX(), 100 - 30 / 2.0);
  EXPECT_DOUBLE_EQ(zoomer_.CenterY(), 50 + 10 / 2.0);
  // What was under the mouse at the press is under it after the drag.
  const QPoint after = ShownSource(box_, 130, 50);
  EXPECT_LE(std::abs(after.x() - before.x()), 1);
  EXPECT_LE(std::abs(after.y() - before.y()), 1);

  // The middle button pans as well; the right one belongs to the popup menu.
  QTest::mousePress(&box_, Qt::MiddleButton, Qt::NoModifier, QPoint(100, 50));
  EXPECT_TRUE(zoomer_.Panning());
  QTest::mouseRelease(&box_, Qt::MiddleButton, Qt::NoModifier, QPoint(100, 50));
  QTest::mousePress(&box_, Qt::RightButton, Qt::NoModifier, QPoint(100, 50));
  EXPECT_FALSE(zoomer_.Panning());
  QTest::mouseRelease(&box_, Qt::RightButton, Qt::NoModifier, QPoint(100, 50));

  QTest::mouseDClick(&box_, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
  EXPECT_FALSE(zoomer_.IsZoomed());
  EXPECT_FALSE(zoomer_.Panning());
  EXPECT_FALSE(box_.testAttribute(Qt::WA_SetCursor)) << "the zoomer's cursor is given back";
  EXPECT_EQ(box_.Picture(), source_);
}

TEST_F(ImageZoomerTest, LeftPressOnTheWholePictureNeitherPansNorSetsACursor) {
  window_.show();
  QTest::mousePress(&box_, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
  QTest::mouseMove(&box_, QPoint(140, 70));
  EXPECT_FALSE(zoomer_.Panning());
  // Without this attribute the box has no cursor of its own and shows that of its parent.
  EXPECT_FALSE(box_.testAttribute(Qt::WA_SetCursor));
  QTest::mouseRelease(&box_, Qt::LeftButton, Qt::NoModifier, QPoint(140, 70));
  EXPECT_DOUBLE_EQ(zoomer_.CenterX(), 100);
  EXPECT_EQ(box_.Picture(), source_);
}

TEST_F(ImageZoomerTest, StretchedPictureMapsControlToSource) {
  // Between a resize and the redraw the box stretches the picture to twice its size.
  box_.resize(2 * kWidth, 2 * kHeight);
  EXPECT_EQ(zoomer_.ControlToSource(200, 100), QPointF(100, 50));
  EXPECT_EQ(zoomer_.ControlToSource(30, 190), QPointF(15, 95));
  EXPECT_DOUBLE_EQ(zoomer_.DisplayScale(), 2);

  // Zoom 4 on a picture stretched twice gives a display scale of 8. The view is 50 × 25 source
  // pixels around (100, 50), so its corner is at (75, 37.5).
  zoomer_.ZoomAt(200, 100, std::log(4.0) / std::log(1.25));
  ASSERT_NEAR(zoomer_.Zoom(), 4, 1e-9);
  EXPECT_NEAR(zoomer_.DisplayScale(), 8, 1e-9);
  const QPointF corner = zoomer_.ControlToSource(0, 0);
  EXPECT_NEAR(corner.x(), 100 - kWidth / 8.0, 1e-9);
  EXPECT_NEAR(corner.y(), 50 - kHeight / 8.0, 1e-9);
  const QPointF back = zoomer_.SourceToPicture(corner.x(), corner.y());
  EXPECT_NEAR(back.x(), 0, 1e-9);
  EXPECT_NEAR(back.y(), 0, 1e-9);
  // The mapping agrees with the pixels the box stretches: control (0, 0) shows the view's corner.
  EXPECT_EQ(ShownSource(box_, 0, 0), QPoint(75, 38));
}

TEST_F(ImageZoomerTest, OwnerDrawsZoomedViewsThroughOnRender) {
  int renders = 0;
  TPictureBox box("ImageSpots");
  box.resize(kWidth, kHeight);
  // With a callback the zoomer leaves the drawing of zoomed views to the owner. ShowTemporary()
  // changes what the box shows but not the source, as the checks below confirm.
  TImageZoomer zoomer(&box, 4, [&](TImageZoomer& z) {
    ++renders;
    QImage view(kWidth, kHeight, QImage::Format_RGB888);
    view.fill(Qt::blue);
    z.ShowTemporary(view);
  });
  zoomer.SetPicture(source_);
  EXPECT_EQ(renders, 0);
  EXPECT_FALSE(zoomer.ExternalRender());
  zoomer.ZoomAt(50, 50, 1);
  EXPECT_EQ(renders, 1);
  EXPECT_TRUE(zoomer.ExternalRender());
  EXPECT_EQ(zoomer.Source(), source_);
  EXPECT_EQ(box.Picture().pixel(0, 0), qRgb(0, 0, 255));

  // A new picture from the owner goes straight to the box and keeps the zoom.
  QImage other = source_.mirrored();
  zoomer.SetPicture(other);
  // The size is unchanged, so the zoom stays; compare the next test, where another size resets it.
  EXPECT_EQ(box.Picture(), other);
  EXPECT_DOUBLE_EQ(zoomer.Zoom(), 1.25);
}

TEST_F(ImageZoomerTest, NewPictureSizeShowsTheWholePicture) {
  zoomer_.ZoomAt(20, 20, 3);
  ASSERT_TRUE(zoomer_.IsZoomed());
  zoomer_.SetPicture(source_.copy(0, 0, 120, 80));
  EXPECT_FALSE(zoomer_.IsZoomed());
  // The centre is that of the new 120 × 80 picture, not the old one.
  EXPECT_DOUBLE_EQ(zoomer_.CenterX(), 60);
  EXPECT_DOUBLE_EQ(zoomer_.CenterY(), 40);
}

TEST_F(ImageZoomerTest, EmptyPictureDoesNotZoomAndDestroyedZoomerLetsGo) {
  TPictureBox box("ImageEmpty");
  box.resize(50, 50);
  {
    TImageZoomer zoomer(&box, 4);
    Wheel(box, QPointF(10, 10), 120);
    EXPECT_DOUBLE_EQ(zoomer.Zoom(), 1);
    EXPECT_TRUE(box.DrawRect().isEmpty());
    // With no picture there is nothing to map to, and the point comes back unchanged.
    EXPECT_EQ(zoomer.ControlToSource(10, 20), QPointF(10, 20));
  }
  // No zoomer listens any more; the events must find nothing to call.
  Wheel(box, QPointF(10, 10), 120);
  QTest::mousePress(&box, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseRelease(&box, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
}

}  // namespace
}  // namespace orvo

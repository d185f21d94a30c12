/*
 * Edits a circle on a picture by mouse; the zoomer's hook passes the events to HandleMouse. A left
 * press lets HitTest choose the mode and stores the starting pupil with a snapshot of the box.
 * Moves recompute the edited pupil from that start and paint it on a copy of the snapshot, and the
 * release restores the snapshot and reports the outcome through the callbacks. Mouse positions go
 * from control to source picture to image coordinates, and drawing takes the way back.
 */
#include "gui/pupil_editor.h"

#include <QPainter>
#include <cmath>

#include "common/numbers.h"
#include "report/draw_canvas.h"

namespace orvo {
namespace {

constexpr int kNone = 0;
constexpr int kMove = 1;
constexpr int kRadius = 2;
constexpr int kNew = 3;

// The edge of the pupil counts as hit within this many screen pixels.
constexpr double kTolerancePixels = 8;

double Distance(const QPointF& a, const QPointF& b) {
  return std::hypot(a.x() - b.x(), a.y() - b.y());
}

}  // namespace

std::string PupilChangeName(int kind) {
  switch (kind) {
    case kMove:
      return "Pupil moved";
    case kRadius:
      return "Pupil radius changed";
    case kNew:
      return "New pupil drawn";
    default:
      return "Pupil";
  }
}

TPupilEditor::TPupilEditor(TImageZoomer& zoomer) : zoomer_(zoomer) {
  zoomer_.SetMouseHook([this](TImageZoomer& z, int kind, Qt::MouseButton button,
                              Qt::KeyboardModifiers modifiers, double x,
                              double y) { return HandleMouse(z, kind, button, modifiers, x, y); });
}

TPupilEditor::~TPupilEditor() { zoomer_.SetMouseHook({}); }

// A running drag passes without asking OnCanEdit again, so its release still reaches MouseUp and
// the snapshot is put back. Otherwise the three callbacks are required here, because later steps
// call OnGetPupil and OnImageToPicture without testing them.
bool TPupilEditor::CanAct(TImageZoomer& zoomer, int kind, Qt::MouseButton button) const {
  if (drag_mode_ != kNone) return true;
  if (OnCanEdit && !OnCanEdit(zoomer, kind, button)) return false;
  return OnGetPupil && OnPictureToImage && OnImageToPicture;
}

bool TPupilEditor::ImagePoint(TImageZoomer& zoomer, double x, double y, QPointF& point) const {
  if (!OnPictureToImage) return false;
  const QPointF source = zoomer.ControlToSource(x, y);
  point = OnPictureToImage(source.x(), source.y());
  return !std::isnan(point.x()) && !std::isnan(point.y());
}

// Measures how long 100 image pixels are on the screen and inverts that: if they span 50 source
// pixels shown at scale 4, one image pixel covers 2 screen pixels and the tolerance is 4 image
// pixels. A scale near zero falls back to 8.
double TPupilEditor::Tolerance(TImageZoomer& zoomer) const {
  const QPointF a = OnImageToPicture(0, 0);
  const QPointF b = OnImageToPicture(100, 0);
  const double screen_per_image = Distance(a, b) / 100 * zoomer.DisplayScale();
  const double image_per_screen = screen_per_image > 1e-9 ? 1 / screen_per_image : 1;
  return image_per_screen * kTolerancePixels;
}

int TPupilEditor::HitTest(TImageZoomer& zoomer, const QPointF& point, bool ctrl,
                          const TPupilCircle& pupil) const {
  if (ctrl || !pupil.Valid || pupil.R <= 0) return kNew;
  const double d = Distance(point, QPointF(pupil.X, pupil.Y));
  // The edge goes before the inside because its band reaches both ways: with R 50 and a tolerance
  // of 4, distances 46 to 54 change the radius, 45 moves and 55 starts a new circle.
  if (std::abs(d - pupil.R) <= Tolerance(zoomer)) return kRadius;
  return d < pupil.R ? kMove : kNew;
}

void TPupilEditor::SetCursor(TImageZoomer& zoomer, int mode) {
  TPictureBox* box = zoomer.Box();
  if (box == nullptr) return;
  switch (mode) {
    case kMove:
      box->setCursor(Qt::SizeAllCursor);
      break;
    case kRadius:
      box->setCursor(Qt::SizeFDiagCursor);
      break;
    default:
      box->setCursor(Qt::CrossCursor);
      break;
  }
  cursor_set_ = true;
}

bool TPupilEditor::HandleMouse(TImageZoomer& zoomer, int kind, Qt::MouseButton button,
                               Qt::KeyboardModifiers modifiers, double x, double y) {
  if (!CanAct(zoomer, kind, button)) return false;
  QPointF point;
  const bool inside = ImagePoint(zoomer, x, y, point);
  const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
  const bool dragging = drag_mode_ != kNone;
  switch (kind) {
    case 0:
      // Another press during a drag must neither start a pan nor a second drag.
      if (dragging) return true;
      if (button != Qt::LeftButton) return false;
      // A left press outside the image starts nothing but is still taken, so the zoomer does not
      // pan with it.
      if (inside) MouseDown(zoomer, point, ctrl);
      return true;
    case 1:
      if (dragging) {
        // Outside the image the edited pupil stays as the last inside move left it, and a release
        // there ends the drag with that.
        if (inside) {
          Drag(point);
          if (OnPupilPreview) OnPupilPreview(edited_, drag_mode_);
          DrawOverlay(zoomer);
          SetCursor(zoomer, drag_mode_);
        }
        return true;
      }
      // A pan with the middle button keeps its moves.
      if (zoomer.Panning()) return false;
      if (inside) {
        TPupilCircle pupil;
        if (OnGetPupil(pupil)) SetCursor(zoomer, HitTest(zoomer, point, ctrl, pupil));
        return true;
      }
      // Outside the image the zoomer's cursor applies again.
      if (cursor_set_ && zoomer.Box() != nullptr) {
        zoomer.Box()->unsetCursor();
        cursor_set_ = false;
      }
      return false;
    case 2:
      if (!dragging) return false;
      // The drag started with the left button and ends with it.
      if (button == Qt::LeftButton) MouseUp(zoomer);
      return true;
    default:
      return false;
  }
}

void TPupilEditor::MouseDown(TImageZoomer& zoomer, const QPointF& point, bool ctrl) {
  TPupilCircle pupil;
  if (!OnGetPupil(pupil)) return;
  current_ = pupil;
  drag_mode_ = HitTest(zoomer, point, ctrl, current_);
  drag_start_ = point;
  edited_ = current_;
  // Radius 0 and Valid false make MouseUp reject a plain click that no move followed.
  if (drag_mode_ == kNew) edited_ = TPupilCircle{point.x(), point.y(), 0, false};
  // Taken before the overlay is first drawn, and as RGB888 because QPainter cannot paint on
  // indexed images.
  if (zoomer.Box() != nullptr)
    backup_ = zoomer.Box()->Picture().convertToFormat(QImage::Format_RGB888);
  SetCursor(zoomer, drag_mode_);
}

void TPupilEditor::Drag(const QPointF& point) {
  // Each move starts again from the pupil at the press, so offsets do not add up: a pupil at X 120
  // grabbed at 100 goes to 130 when the mouse is at 110.
  edited_ = current_;
  switch (drag_mode_) {
    case kMove:
      edited_.X = current_.X + point.x() - drag_start_.x();
      edited_.Y = current_.Y + point.y() - drag_start_.y();
      break;
    case kRadius:
      edited_.R = std::max(Distance(point, QPointF(current_.X, current_.Y)), min_radius_);
      break;
    case kNew:
      edited_.X = drag_start_.x();
      edited_.Y = drag_start_.y();
      edited_.R = Distance(point, drag_start_);
      // A drag of 3 image pixels stays invalid against the minimum of 5, although its circle is
      // drawn meanwhile.
      edited_.Valid = edited_.R >= min_radius_;
      break;
  }
}

void TPupilEditor::MouseUp(TImageZoomer& zoomer) {
  const int mode = drag_mode_;
  // Cleared before the callbacks run, so DragMode reads 0 in them; the local copy keeps the kind
  // to report.
  drag_mode_ = kNone;
  const bool changed =
      edited_.X != current_.X || edited_.Y != current_.Y || edited_.R != current_.R;
  // With a valid pupil before, an unchanged one is not accepted, so a click inside the circle
  // without a move reports no change.
  const bool accepted = edited_.Valid && edited_.R >= min_radius_ && (!current_.Valid || changed);
  // The overlay goes; the owner redraws what changed.
  zoomer.ShowTemporary(backup_);
  backup_ = QImage();
  if (accepted) {
    if (OnPupilChanged) OnPupilChanged(edited_, mode);
  } else if (OnPupilPreview && current_.Valid) {
    OnPupilPreview(current_, 0);
  }
}

void TPupilEditor::DrawOverlay(TImageZoomer& zoomer) {
  // Starting from the untouched snapshot removes the circle of the previous move.
  QImage overlay = backup_.copy();
  if (overlay.isNull()) return;
  if (edited_.R > 0 && OnImageToPicture) {
    const QPointF centre_source = OnImageToPicture(edited_.X, edited_.Y);
    const QPointF edge_source = OnImageToPicture(edited_.X + edited_.R, edited_.Y);
    const QPointF centre = zoomer.SourceToPicture(centre_source.x(), centre_source.y());
    const QPointF edge = zoomer.SourceToPicture(edge_source.x(), edge_source.y());
    const double rr = Distance(centre, edge);
    const double cx = centre.x();
    const double cy = centre.y();
    QPainter painter(&overlay);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(colour_), 2));
    const int left = static_cast<int>(RoundHalfEven(cx - rr));
    const int top = static_cast<int>(RoundHalfEven(cy - rr));
    // The extra 1 counts the last pixel: centre 50 and radius 10 give 40 to 61, a width of 21 with
    // pixel 50 in the middle.
    const int right = static_cast<int>(RoundHalfEven(cx + rr + 1));
    const int bottom = static_cast<int>(RoundHalfEven(cy + rr + 1));
    painter.drawEllipse(QRect(left, top, right - left, bottom - top));
    painter.setPen(QPen(QColor(colour_), 1));
    const int ix = static_cast<int>(RoundHalfEven(cx));
    const int iy = static_cast<int>(RoundHalfEven(cy));
    painter.drawLine(ix - 6, iy, ix + 6, iy);
    painter.drawLine(ix, iy - 6, ix, iy + 6);
    SetPictureFont(painter, 8);
    const std::string text = "X " + FormatFixed(edited_.X, 1) + "  Y " + FormatFixed(edited_.Y, 1) +
                             "  R " + FormatFixed(edited_.R, 1);
    TextOut(painter, 4, overlay.height() - painter.fontMetrics().height() - 4, text, colour_);
  }
  zoomer.ShowTemporary(overlay);
}

}  // namespace orvo

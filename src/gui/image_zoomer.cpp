/*
 * Describes the view by a zoom factor and the source point at its centre, and derives each shown
 * picture from these. Wheel and drag change them and then call Render, which clamps them, sets the
 * cursor and shows the whole source, the owner's drawing or an enlarged cut-out. Once the owner
 * has drawn a zoomed view, later pictures passed to SetPicture go straight to the box.
 */
#include "gui/image_zoomer.h"

#include <QCursor>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "report/draw_canvas.h"

namespace orvo {
namespace {

constexpr double kStepFactor = 1.25;

// The first pressed button, so that a hook sees which button drags.
Qt::MouseButton FirstButton(Qt::MouseButtons buttons) {
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton})
    if (buttons & button) return button;
  return Qt::NoButton;
}

}  // namespace

// A maximum below 1 is raised to 1, so that Clamp's upper limit can't fall below its lower one.
// Without a box nothing is connected, but the methods can still be called directly.
TImageZoomer::TImageZoomer(TPictureBox* box, double max_zoom, TRender on_render)
    : box_(box), max_zoom_(std::max(1.0, max_zoom)), on_render_(std::move(on_render)) {
  Center();
  if (box == nullptr) return;
  connections_.push_back(QObject::connect(
      box, &TPictureBox::MouseDown,
      [this](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPointF pos) {
        if (mouse_hook_ && mouse_hook_(*this, 0, button, modifiers, pos.x(), pos.y())) return;
        MouseDown(button, pos.x(), pos.y());
      }));
  connections_.push_back(QObject::connect(
      box, &TPictureBox::MouseMove,
      [this](Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, QPointF pos) {
        if (mouse_hook_ && mouse_hook_(*this, 1, FirstButton(buttons), modifiers, pos.x(), pos.y()))
          return;
        MouseMove(pos.x(), pos.y());
      }));
  connections_.push_back(QObject::connect(
      box, &TPictureBox::MouseUp,
      [this](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPointF pos) {
        if (mouse_hook_ && mouse_hook_(*this, 2, button, modifiers, pos.x(), pos.y())) return;
        MouseUp();
      }));
  // A wheel notch is 120 units, so a delta of 240 gives two steps and a finer wheel gives
  // fractions of a step. Wheel and double click bypass the mouse hook.
  connections_.push_back(QObject::connect(box, &TPictureBox::Wheel, [this](int delta, QPointF pos) {
    ZoomAt(pos.x(), pos.y(), delta / 120.0);
  }));
  connections_.push_back(QObject::connect(box, &TPictureBox::DoubleClick, [this](QPointF) {
    if (IsZoomed()) Reset();
  }));
}

TImageZoomer::~TImageZoomer() {
  // The handlers capture this and have no context object that would end them, so a box that
  // outlives the zoomer would otherwise call into a destroyed object.
  for (const QMetaObject::Connection& connection : connections_) QObject::disconnect(connection);
}

double TImageZoomer::Width() const {
  if (!source_.isNull()) return source_.width();
  return box_ ? box_->width() : 0;
}

double TImageZoomer::Height() const {
  if (!source_.isNull()) return source_.height();
  return box_ ? box_->height() : 0;
}

void TImageZoomer::Center() {
  center_x_ = Width() * 0.5;
  center_y_ = Height() * 0.5;
}

void TImageZoomer::SetPicture(const QImage& picture) {
  // Has to be compared before source_ is replaced.
  const bool same_size = picture.size() == source_.size();
  source_ = picture;
  if (external_render_) {
    ShowTemporary(picture);
    return;
  }
  if (!same_size) {
    zoom_ = 1;
    Center();
  }
  Render();
}

void TImageZoomer::Reset() {
  zoom_ = 1;
  Center();
  panning_ = false;
  Render();
}

// Keeps the visible part inside the source. With a width of 1000 and a zoom of 4 the half width is
// 125, so the centre stays between 125 and 875; at zoom 1 only 500 is left. The zoom is limited
// first because the half sizes depend on it. The inner max keeps the upper bound from dropping
// below the lower, which std::clamp does not allow.
void TImageZoomer::Clamp() {
  zoom_ = std::min(std::max(zoom_, 1.0), max_zoom_);
  const double w = Width();
  const double h = Height();
  const double hw = w * 0.5 / zoom_;
  const double hh = h * 0.5 / zoom_;
  center_x_ = std::clamp(center_x_, hw, std::max(hw, w - hw));
  center_y_ = std::clamp(center_y_, hh, std::max(hh, h - hh));
}

void TImageZoomer::UpdateCursor() {
  if (!box_) return;
  if (panning_) {
    box_->setCursor(Qt::SizeAllCursor);
    cursor_set_ = true;
  } else if (IsZoomed()) {
    box_->setCursor(Qt::OpenHandCursor);
    cursor_set_ = true;
  } else if (cursor_set_) {
    // Only a cursor set here is taken back; one that others gave the box while the picture was not
    // zoomed stays.
    box_->unsetCursor();
    cursor_set_ = false;
  }
}

QImage TImageZoomer::RenderZoomed() const {
  const int w = source_.width();
  const int h = source_.height();
  QImage view(w, h, QImage::Format_RGB888);
  view.fill(Qt::white);
  QPainter painter(&view);
  const double vw = w / zoom_;
  const double vh = h / zoom_;
  // The edges of the visible part in source pixels: a width of 1000 at zoom 4 with the centre at
  // 500 gives 375 to 625, so 250 pixels are stretched over 1000.
  const int left = static_cast<int>(RoundHalfEven(center_x_ - vw / 2));
  const int top = static_cast<int>(RoundHalfEven(center_y_ - vh / 2));
  const int right = static_cast<int>(RoundHalfEven(center_x_ + vw / 2));
  const int bottom = static_cast<int>(RoundHalfEven(center_y_ + vh / 2));
  // Nearest-neighbour stretching: a magnified spot image shows its pixels.
  painter.drawImage(QRect(0, 0, w, h), source_, QRect(left, top, right - left, bottom - top));
  SetPictureFont(painter, 7);
  const std::string label = "zoom " + FormatFixed(zoom_, 1) + "x";
  TextOut(painter, w - TextWidth(painter, label) - 4, 3, label, kGrey);
  return view;
}

void TImageZoomer::Render() {
  Clamp();
  UpdateCursor();
  if (!box_) return;
  if (!IsZoomed() || source_.isNull()) {
    box_->SetPicture(source_);
  } else if (on_render_) {
    // Set before the call, so that a SetPicture made by the callback shows its picture directly
    // instead of entering Render again.
    external_render_ = true;
    on_render_(*this);
  } else {
    box_->SetPicture(RenderZoomed());
  }
}

void TImageZoomer::ZoomAt(double x, double y, double steps) {
  if (source_.isNull()) return;
  // Negative steps zoom out. The limits are applied here already, so that a wheel turn at either
  // limit returns early and leaves the view where it is.
  const double zoom = std::min(std::max(zoom_ * std::pow(kStepFactor, steps), 1.0), max_zoom_);
  if (std::abs(zoom - zoom_) < 1e-9) return;
  const QPointF picture = ControlToPicture(x, y);
  // The source point under the mouse has to be read with the old zoom and centre. The new centre
  // then keeps it in place: with a width of 1000, the centre at 500 and the mouse at 800, one step
  // from zoom 1 gives 800 - 300 / 1.25 = 560, and (800 - 560) * 1.25 + 500 is 800 again. Near an
  // edge Clamp may still shift it.
  const QPointF source = ControlToSource(x, y);
  zoom_ = zoom;
  center_x_ = source.x() - (picture.x() - Width() * 0.5) / zoom;
  center_y_ = source.y() - (picture.y() - Height() * 0.5) / zoom;
  Render();
}

void TImageZoomer::MouseDown(Qt::MouseButton button, double x, double y) {
  if ((button != Qt::LeftButton && button != Qt::MiddleButton) || !IsZoomed()) return;
  panning_ = true;
  pan_anchor_ = ControlToPicture(x, y);
  pan_center_ = QPointF(center_x_, center_y_);
  UpdateCursor();
}

void TImageZoomer::MouseMove(double x, double y) {
  if (!panning_) {
    // Gives the hand back after another cursor (the pupil editor's) showed over the picture.
    if (cursor_set_) UpdateCursor();
    return;
  }
  const QPointF picture = ControlToPicture(x, y);
  // Measured from the start of the drag, not from the last move, so that clamping at an edge adds
  // up no error. Dragging 100 picture pixels to the right at zoom 4 moves the centre 25 source
  // pixels to the left.
  center_x_ = pan_center_.x() - (picture.x() - pan_anchor_.x()) / zoom_;
  center_y_ = pan_center_.y() - (picture.y() - pan_anchor_.y()) / zoom_;
  Render();
}

void TImageZoomer::MouseUp() {
  panning_ = false;
  UpdateCursor();
}

// Undoes the box's scaling and margins. A point in the margin gives coordinates outside the
// picture, and without a box or a drawn picture the point comes back unchanged.
QPointF TImageZoomer::ControlToPicture(double x, double y) const {
  if (!box_) return QPointF(x, y);
  const QRect rect = box_->DrawRect();
  if (rect.width() <= 0 || rect.height() <= 0) return QPointF(x, y);
  const QImage& picture = box_->Picture();
  return QPointF(picture.width() * (x - rect.left()) / rect.width(),
                 picture.height() * (y - rect.top()) / rect.height());
}

QPointF TImageZoomer::ControlToSource(double x, double y) const {
  const QPointF picture = ControlToPicture(x, y);
  return QPointF((picture.x() - Width() * 0.5) / zoom_ + center_x_,
                 (picture.y() - Height() * 0.5) / zoom_ + center_y_);
}

QPointF TImageZoomer::SourceToPicture(double x, double y) const {
  return QPointF(Width() * 0.5 + (x - center_x_) * zoom_, Height() * 0.5 + (y - center_y_) * zoom_);
}

double TImageZoomer::DisplayScale() const {
  if (!box_) return zoom_;
  const QRect rect = box_->DrawRect();
  const int picture_width = box_->Picture().width();
  if (rect.width() <= 0 || picture_width <= 0) return zoom_;
  // A picture 1000 pixels wide, drawn 500 wide at zoom 4, gives 2.
  return zoom_ * rect.width() / picture_width;
}

void TImageZoomer::ShowTemporary(const QImage& picture) {
  if (box_) box_->SetPicture(picture);
}

}  // namespace orvo

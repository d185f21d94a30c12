#pragma once

// TImageZoomer keeps the full-resolution picture of one picture box and shows a magnified part
// of it: the wheel zooms about the mouse position, dragging with the left or middle button pans,
// a double click or Reset returns to the whole picture.
//
// Coordinates: control (the mouse in the box), picture (pixels of the bitmap the box shows) and
// source (pixels of Source). The zoomer connects itself to its box's signals: each mouse event
// goes first to the MouseHook (the pupil editor) and, when that did not handle it, to the
// zoomer's own panning.

#include <QImage>
#include <QMetaObject>
#include <QPointF>
#include <QPointer>
#include <functional>
#include <vector>

#include "gui/picture_box.h"

namespace orvo {

class TImageZoomer {
 public:
  using TRender = std::function<void(TImageZoomer&)>;
  // kind 0 down, 1 move, 2 up; returns true when handled. Moves pass the first pressed button
  // (left, middle, right) or Qt::NoButton.
  using TMouseHook = std::function<bool(TImageZoomer&, int kind, Qt::MouseButton button,
                                        Qt::KeyboardModifiers modifiers, double x, double y)>;

  // on_render, when given, draws the zoomed views itself and puts them in with ShowTemporary.
  TImageZoomer(TPictureBox* box, double max_zoom, TRender on_render = {});
  ~TImageZoomer();
  TImageZoomer(const TImageZoomer&) = delete;
  TImageZoomer& operator=(const TImageZoomer&) = delete;

  // A new Source. A picture of another size shows the whole picture again, unless the owner
  // draws the zoomed views itself: then the picture goes straight to the box.
  void SetPicture(const QImage& picture);
  void Reset();
  bool IsZoomed() const { return zoom_ > 1.0001; }
  void Render();
  // Wheel zoom about the mouse by 1.25 per step.
  void ZoomAt(double x, double y, double steps);
  void MouseDown(Qt::MouseButton button, double x, double y);
  void MouseMove(double x, double y);
  void MouseUp();

  QPointF ControlToPicture(double x, double y) const;
  QPointF ControlToSource(double x, double y) const;
  QPointF SourceToPicture(double x, double y) const;
  // Control pixels per source pixel.
  double DisplayScale() const;
  // Puts a bitmap into the box without touching Source.
  void ShowTemporary(const QImage& picture);

  const QImage& Source() const { return source_; }
  double Zoom() const { return zoom_; }
  double CenterX() const { return center_x_; }
  double CenterY() const { return center_y_; }
  double MaxZoom() const { return max_zoom_; }
  bool Panning() const { return panning_; }
  bool ExternalRender() const { return external_render_; }
  TPictureBox* Box() const { return box_; }
  // An empty function removes it.
  void SetMouseHook(TMouseHook hook) { mouse_hook_ = std::move(hook); }

 private:
  // The source size, or the box's size while there is no source.
  double Width() const;
  double Height() const;
  void Clamp();
  void UpdateCursor();
  void Center();
  QImage RenderZoomed() const;

  QPointer<TPictureBox> box_;
  QImage source_;
  double zoom_ = 1;
  double center_x_ = 0;
  double center_y_ = 0;
  double max_zoom_ = 1;
  TRender on_render_;
  bool external_render_ = false;
  bool panning_ = false;
  QPointF pan_anchor_;
  QPointF pan_center_;
  bool cursor_set_ = false;
  TMouseHook mouse_hook_;
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace orvo

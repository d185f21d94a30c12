#pragma once

// TPupilEditor places the evaluation pupil (a circle) on a spot image with the mouse: drag inside
// the circle to move it, drag its edge to change the radius, drag outside it (or with Ctrl
// anywhere) to draw a new circle. It takes the mouse events of its zoomer's box before the zoomer
// does, so the left button never pans while the editor may act; the middle button still pans.
//
// Image coordinates are pixels of the evaluated spot image; the owner maps them to the zoomer's
// source picture and back through the callbacks.

#include <QImage>
#include <QPointF>
#include <functional>
#include <string>

#include "gui/image_zoomer.h"

namespace orvo {

struct TPupilCircle {
  double X = 0, Y = 0, R = 0;
  bool Valid = false;
};

// 1 "Pupil moved", 2 "Pupil radius changed", 3 "New pupil drawn", else "Pupil".
std::string PupilChangeName(int kind);

class TPupilEditor {
 public:
  // Registers as the zoomer's MouseHook; the editor must be destroyed before its zoomer.
  explicit TPupilEditor(TImageZoomer& zoomer);
  ~TPupilEditor();
  TPupilEditor(const TPupilEditor&) = delete;
  TPupilEditor& operator=(const TPupilEditor&) = delete;

  // Whether the editor may act now; unassigned allows it.
  std::function<bool(TImageZoomer&, int kind, Qt::MouseButton button)> OnCanEdit;
  // The pupil in force; false when there is none to edit against.
  std::function<bool(TPupilCircle&)> OnGetPupil;
  // Source picture -> image; NaN = outside the image.
  std::function<QPointF(double picture_x, double picture_y)> OnPictureToImage;
  std::function<QPointF(double image_x, double image_y)> OnImageToPicture;
  // A drag ended with a new pupil.
  std::function<void(const TPupilCircle&, int kind)> OnPupilChanged;
  // The pupil while dragging; after a rejected drag the old pupil with kind 0.
  std::function<void(const TPupilCircle&, int kind)> OnPupilPreview;

  // kind 0 down, 1 move, 2 up; x, y in control coordinates. Returns true when handled.
  bool HandleMouse(TImageZoomer& zoomer, int kind, Qt::MouseButton button,
                   Qt::KeyboardModifiers modifiers, double x, double y);

  // 0 none, 1 move, 2 radius, 3 new circle.
  int DragMode() const { return drag_mode_; }
  // The pupil at the start of the drag.
  const TPupilCircle& Current() const { return current_; }
  // The pupil as currently dragged.
  const TPupilCircle& Edited() const { return edited_; }
  double MinRadius() const { return min_radius_; }
  QRgb Colour() const { return colour_; }

 private:
  bool CanAct(TImageZoomer& zoomer, int kind, Qt::MouseButton button) const;
  // The mouse in image coordinates; false outside the image.
  bool ImagePoint(TImageZoomer& zoomer, double x, double y, QPointF& point) const;
  // 8 screen pixels in image units.
  double Tolerance(TImageZoomer& zoomer) const;
  int HitTest(TImageZoomer& zoomer, const QPointF& point, bool ctrl,
              const TPupilCircle& pupil) const;
  void SetCursor(TImageZoomer& zoomer, int mode);
  void MouseDown(TImageZoomer& zoomer, const QPointF& point, bool ctrl);
  void Drag(const QPointF& point);
  void MouseUp(TImageZoomer& zoomer);
  void DrawOverlay(TImageZoomer& zoomer);

  TImageZoomer& zoomer_;
  int drag_mode_ = 0;
  TPupilCircle current_;
  TPupilCircle edited_;
  QPointF drag_start_;
  QImage backup_;
  double min_radius_ = 5.0;
  QRgb colour_ = 0x00FF00;
  bool cursor_set_ = false;
};

}  // namespace orvo

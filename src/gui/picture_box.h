#pragma once

// A picture box: shows one QImage stretched over its whole area and reports the mouse. The window
// draws every picture at the box size, so the picture normally appears 1:1; between a resize and
// the delayed redraw it is stretched. The popup menu is the owner's (custom context menu policy).

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

namespace orvo {

class TPictureBox : public QWidget {
  Q_OBJECT
 public:
  // objectName = name, e.g. "ImageMap".
  explicit TPictureBox(const QString& name, QWidget* parent = nullptr);

  // Shows the picture and repaints.
  void SetPicture(const QImage& picture);
  const QImage& Picture() const { return picture_; }
  // Where the picture is drawn, in widget coordinates; empty without a picture.
  QRect DrawRect() const;

 signals:
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPointF pos);
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, QPointF pos);
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPointF pos);
  void Wheel(int delta, QPointF pos);  // angleDelta().y(), 120 per notch
  void DoubleClick(QPointF pos);
  void Resized();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage picture_;
};

}  // namespace orvo

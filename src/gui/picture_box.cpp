#include "gui/picture_box.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

namespace orvo {

TPictureBox::TPictureBox(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  setContextMenuPolicy(Qt::CustomContextMenu);
  // Moves without a button pressed let the pupil editor show what a press would do.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPictureBox::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

QRect TPictureBox::DrawRect() const { return picture_.isNull() ? QRect() : rect(); }

void TPictureBox::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  if (picture_.isNull()) {
    painter.fillRect(rect(), palette().window());
    return;
  }
  painter.drawImage(DrawRect(), picture_);
}

void TPictureBox::mousePressEvent(QMouseEvent* event) {
  emit MouseDown(event->button(), event->modifiers(), event->position());
}

void TPictureBox::mouseMoveEvent(QMouseEvent* event) {
  emit MouseMove(event->buttons(), event->modifiers(), event->position());
}

void TPictureBox::mouseReleaseEvent(QMouseEvent* event) {
  emit MouseUp(event->button(), event->modifiers(), event->position());
}

void TPictureBox::mouseDoubleClickEvent(QMouseEvent* event) {
  emit DoubleClick(event->position());
  // The second press of a double click is still a press: its release follows.
  emit MouseDown(event->button(), event->modifiers(), event->position());
}

void TPictureBox::wheelEvent(QWheelEvent* event) {
  emit Wheel(event->angleDelta().y(), event->position());
  event->accept();
}

void TPictureBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  emit Resized();
}

}  // namespace orvo

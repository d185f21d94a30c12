/*
 * Keeps one picture and works out its place from the widget's current size at each paint, so a
 * resize needs no extra step. Clicks go to an optional handler.
 */
#include "gui/fit_picture.h"

#include <QMouseEvent>
#include <QPainter>

namespace orvo {

TFitPicture::TFitPicture(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
}

void TFitPicture::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

QRect TFitPicture::DrawRect() const {
  if (picture_.isNull()) return {};
  QSize size = picture_.size();
  // A 200 x 100 picture in a 300 x 300 widget becomes 300 x 150 and is drawn at (0, 75).
  size.scale(this->size(), Qt::KeepAspectRatio);
  return {QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

void TFitPicture::SetOnClick(std::function<void()> on_click) {
  on_click_ = std::move(on_click);
  if (on_click_) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
}

void TFitPicture::paintEvent(QPaintEvent* /*event*/) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(DrawRect(), picture_);
}

void TFitPicture::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the widget does nothing, so a press can still be called off.
  if (event->button() == Qt::LeftButton && on_click_ && rect().contains(event->pos())) {
    on_click_();
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace orvo

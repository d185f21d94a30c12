#pragma once

// A picture shown whole: scaled up or down to the largest size that fits the widget, keeping its
// aspect ratio, centred. The protocol window uses it for its big picture and its thumbnails.

#include <QImage>
#include <QRect>
#include <QWidget>
#include <functional>

namespace orvo {

class TFitPicture : public QWidget {
 public:
  explicit TFitPicture(const QString& name, QWidget* parent = nullptr);

  // A null picture leaves the widget empty.
  void SetPicture(const QImage& picture);
  const QImage& Picture() const { return picture_; }
  // Where the picture is drawn, in widget coordinates; empty without a picture.
  QRect DrawRect() const;
  // Called on a left click; a widget with a handler shows the hand cursor.
  void SetOnClick(std::function<void()> on_click);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage picture_;
  std::function<void()> on_click_;
};

}  // namespace orvo

#pragma once

#include <QWidget>
#include <functional>
#include <utility>

namespace orvo {

// A widget that lays out its children itself whenever its size changes.
class TLayoutPanel : public QWidget {
 public:
  explicit TLayoutPanel(std::function<void()> lay_out) : lay_out_(std::move(lay_out)) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    lay_out_();
  }

 private:
  std::function<void()> lay_out_;
};

}  // namespace orvo

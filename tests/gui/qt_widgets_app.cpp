// One QApplication for the whole test program, on the offscreen platform, made when the tests
// start (not at load time), so that listing the tests needs no platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class QtWidgetsApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "orvo_gui_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

const auto* const kQtWidgetsApplication =
    ::testing::AddGlobalTestEnvironment(new QtWidgetsApplication);

}  // namespace

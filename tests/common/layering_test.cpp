// The layers under src/ build on earlier ones only, and each library links exactly the layers
// its sources include: a later layer reached through an include or a link would pull the
// window's or the report's dependencies into programs and tests that must not need them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kLayers = {"common", "imageio", "calibration", "optics", "shcore",
                                          "report", "host",    "app",         "gui"};

int LayerIndex(const std::string& name) {
  const auto it = std::find(kLayers.begin(), kLayers.end(), name);
  return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

fs::path SourceFolder(const std::string& layer) {
  return fs::path(ORVO_SOURCE_DIR) / "src" / layer;
}

// The other layers whose headers the layer's sources include.
std::set<std::string> IncludedLayers(const std::string& layer) {
  const std::regex include(R"re(#include\s+"([a-z_]+)/)re");
  std::set<std::string> layers;
  for (const auto& entry : fs::directory_iterator(SourceFolder(layer))) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    const std::string text = testing::FileText(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
      const std::string name = (*it)[1];
      if (name != layer && LayerIndex(name) >= 0) layers.insert(name);
    }
  }
  return layers;
}

// The other layers the layer's library links, as its CMakeLists.txt names them.
std::set<std::string> LinkedLayers(const std::string& layer) {
  const std::string text = testing::FileText(SourceFolder(layer) / "CMakeLists.txt");
  const std::regex link(R"(target_link_libraries\(([^)]*)\))");
  const std::regex library(R"(\borvo_([a-z_]+))");
  std::set<std::string> layers;
  for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
    const std::string args = (*it)[1];
    for (std::sregex_iterator l(args.begin(), args.end(), library); l != end; ++l) {
      const std::string name = (*l)[1];
      if (name != layer && LayerIndex(name) >= 0) layers.insert(name);
    }
  }
  return layers;
}

TEST(Layering, EachLayerIncludesAndLinksEarlierLayersOnlyAndLinksWhatItIncludes) {
  for (const std::string& layer : kLayers) {
    SCOPED_TRACE(layer);
    const std::set<std::string> included = IncludedLayers(layer);
    const std::set<std::string> linked = LinkedLayers(layer);
    for (const std::string& other : included) {
      EXPECT_LT(LayerIndex(other), LayerIndex(layer)) << "includes the later layer " << other;
    }
    EXPECT_EQ(linked, included);
  }
}

// Qt's widgets belong to the window alone; Qt's image and painting classes to the readers of
// raster files, the report's drawing and the window.
TEST(Layering, QtIsIncludedOnlyWhereItIsLinked) {
  for (const std::string& layer : kLayers) {
    SCOPED_TRACE(layer);
    const std::string cmake = testing::FileText(SourceFolder(layer) / "CMakeLists.txt");
    const bool links_gui = cmake.find("Qt6::Gui") != std::string::npos || layer == "gui";
    const bool links_widgets = cmake.find("Qt6::Widgets") != std::string::npos;
    for (const auto& entry : fs::directory_iterator(SourceFolder(layer))) {
      const std::string text = testing::FileText(entry.path());
      const bool qt = text.find("#include <Q") != std::string::npos;
      EXPECT_TRUE(!qt || links_gui) << entry.path().filename() << " includes Qt";
      const bool widgets = std::regex_search(
          text, std::regex(R"(#include <(QWidget|QMainWindow|QDialog|QApplication|QtWidgets))"));
      EXPECT_TRUE(!widgets || links_widgets) << entry.path().filename() << " includes Qt Widgets";
    }
  }
  EXPECT_EQ(LayerIndex("gui"), static_cast<int>(kLayers.size()) - 1);
}

}  // namespace
}  // namespace orvo

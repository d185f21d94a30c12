#include "app/result_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shcore/measurement.h"

namespace orvo {
namespace {

// Titles, file names and the loader's messages may hold any bytes; result.json must parse all
// the same, with U+FFFD for each byte that is no UTF-8 and every control character escaped.
TEST(ResultJson, TextsOfAnyBytesGiveADocumentThatParses) {
  const std::string bad = "\xff\xfe\x01\t\"\\";
  const std::string replaced = "\xEF\xBF\xBD\xEF\xBF\xBD\x01\t\"\\";
  TSHMeasurement measurement = NewMeasurement();
  measurement.Title = "Mirror " + bad;
  measurement.RefImageFile = "/data/ref" + bad + ".fits";
  TSHImageItem item;
  item.FileName = "/data/image" + bad + ".png";
  item.LoadError = "image" + bad + ".png: damaged";
  measurement.Images.push_back(item);
  TResultJsonContext context;
  context.JobFile = "/jobs/" + bad + ".shset";
  context.Files = {"protocol" + bad + ".txt"};

  const std::string text =
      ResultJsonText(measurement, TSHReference(), TSHResult(), TOpticsResult(), context);
  const nlohmann::json document = nlohmann::json::parse(text);  // throws on a bad byte
  EXPECT_EQ(document.at("title"), "Mirror " + replaced);
  EXPECT_EQ(document.at("set"), "/jobs/" + replaced + ".shset");
  const nlohmann::json& image = document.at("images").at(0);
  EXPECT_EQ(image.at("file"), "/data/image" + replaced + ".png");
  EXPECT_EQ(image.at("note"), "image" + replaced + ".png: damaged");
  EXPECT_NE(text.find("\\u0001"), std::string::npos);
}

// An image left out for disagreeing with the others is not among those used, and says why.
TEST(ResultJson, ImageLeftOutIsNotUsed) {
  TSHMeasurement measurement = NewMeasurement();
  measurement.Images.resize(2);
  TSHResult result;
  result.Valid = true;
  result.ImageIndex = {0, 1};
  result.ImageLeftOut = {"", "coma x 9.0 sigma from the others"};
  const nlohmann::json images =
      nlohmann::json::parse(ResultJsonText(measurement, TSHReference(), result, TOpticsResult(),
                                           TResultJsonContext()))
          .at("images");
  EXPECT_EQ(images.at(0).at("used"), true);
  EXPECT_EQ(images.at(1).at("used"), false);
  EXPECT_EQ(images.at(1).at("note"), "left out: coma x 9.0 sigma from the others");
}

// Only a corrected result names the stand's wavefront, with what was subtracted per mode.
TEST(ResultJson, SubtractedSystemWavefrontOnlyWhenThereIsOne) {
  TSHMeasurement measurement = NewMeasurement();
  TSHResult result;
  result.Valid = true;
  result.ModeCount = 4;
  auto document = [&] {
    return nlohmann::json::parse(
        ResultJsonText(measurement, TSHReference(), result, TOpticsResult(), TResultJsonContext()));
  };
  EXPECT_FALSE(document().contains("system_wavefront"));
  TSystemSubtraction& s = result.SystemSubtracted;
  s.File = "/bench/null.wft";
  s.FromMap = true;
  s.CoefNm = {0, 1, 2, 3.5};
  s.CircleCoefNm = {0, 1, 2, 3.25};
  s.CircleSigmaNm = {0, 0, 0, 0};
  s.RmsNm = 7.5;
  s.MeasuredRmsNm = 20;
  const nlohmann::json w = document().at("system_wavefront");
  EXPECT_EQ(w.at("file"), "/bench/null.wft");
  EXPECT_EQ(w.at("kind"), "map");
  EXPECT_EQ(w.at("rms_nm"), 7.5);
  EXPECT_EQ(w.at("measured_rms_nm"), 20);
  ASSERT_EQ(w.at("terms").size(), 3u);
  EXPECT_EQ(w.at("terms").at(2).at("j"), 3);
  EXPECT_EQ(w.at("terms").at(2).at("coef_nm"), 3.5);
  EXPECT_EQ(w.at("terms").at(2).at("circle_nm"), 3.25);
}

}  // namespace
}  // namespace orvo

/*
 * Exercises the calibration file's writer, reader and content parser against one another and
 * against literal texts. One path writes a synthetic reference to disk, reads it back and compares
 * the fields; another checks the generated text character by character; a third feeds hand-made
 * contents straight to the parser. Output arguments are often preset to values that the expected
 * result contradicts, so a check passes only if the call really sets them. Spots travel with four
 * decimals and without flux or peak, so those fields are compared with a tolerance or with fixed
 * replacements.
 */
#include "shcore/calibration_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// The order is pitch, lenslet focal length, pixel size, wavelength; these are the same values as
// in kSensorLines.
TSHSensor Sensor() { return {150, 5.2, 5, 632.8}; }

// A measured reference of 6 x 5 lenslets with irregular decimals.
TSHReference MeasuredReference() {
  TSHReference ref;
  for (int i = -3; i <= 2; ++i) {
    for (int j = -2; j <= 2; ++j) {
      // The remainder keeps the sign of its left operand, so the irregular term can be negative.
      // For i = -3, j = -2 it is -27 % 5 = -2, which gives x = 550.116056; the file holds
      // 550.1161, an error of 4.4e-5 and so just inside the round trip's tolerance.
      const double x = 640.123456 + 30.2 * i - 0.31 * j + 0.0137 * ((i * 7 + j * 3) % 5);
      const double y = 480.987654 + 0.29 * i + 30.1 * j - 0.0091 * ((i * 5 + j) % 7);
      // Flux 1234.5 and peak 99 are deliberately unlike the 1 and 0 that a read puts in their
      // place.
      ref.Spots.push_back({x, y, 1234.5, 99, false, i, j});
    }
  }
  ref.Grid = FitGrid(ref.Spots, 0);
  ref.Width = 1280;
  ref.Height = 960;
  ref.SourceText = "reference image ref.fits";
  ref.Valid = true;
  return ref;
}

class CalibrationFileTest : public ::testing::Test {
 protected:
  testing::TestFolder dir_;
};

// The extension picks the layout whatever its case: cal.TXT must come out as text, and cal.JSON as
// JSON just like cal.json.
TEST_F(CalibrationFileTest, RoundTripInBothLayouts) {
  const TSHReference written = MeasuredReference();
  const TSHSensor sensor{147.5, 5.123456789, 3.76, 532.25};
  for (const char* name : {"cal.json", "cal.TXT", "cal.JSON"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir_ / name;
    WriteCalibrationFile(path, sensor, written);
    const std::string content = testing::FileText(path);
    const bool json = std::string(name).find("json") != std::string::npos ||
                      std::string(name).find("JSON") != std::string::npos;
    EXPECT_EQ(content.front(), json ? '{' : '#');
    // The writer takes no time argument, so only the shape of the time stamp can be checked here;
    // LayoutsAsWritten passes a fixed one.
    EXPECT_TRUE(std::regex_search(content, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d")));

    TSHSensor read = DefaultSensor();
    bool has_sensor = false;
    TSHReference ref;
    std::string error;
    ASSERT_TRUE(ReadCalibrationFile(path, read, has_sensor, ref, error)) << error;
    EXPECT_TRUE(has_sensor);
    // The sensor values must come back exactly, so they have to be written with all their digits:
    // 5.123456789 cut to four decimals would fail.
    EXPECT_EQ(read.PitchUm, sensor.PitchUm);
    EXPECT_EQ(read.LensletFocalMm, sensor.LensletFocalMm);
    EXPECT_EQ(read.PixelUm, sensor.PixelUm);
    EXPECT_EQ(read.WavelengthNm, sensor.WavelengthNm);
    ASSERT_TRUE(ref.Valid);
    EXPECT_FALSE(ref.Ideal);
    EXPECT_EQ(ref.Width, 1280);
    EXPECT_EQ(ref.Height, 960);
    // The description saved in the file is not restored; the reference now names the file it was
    // read from.
    EXPECT_EQ(ref.SourceText, std::string("calibration file ") + name);
    ASSERT_EQ(ref.Spots.size(), written.Spots.size());
    for (size_t k = 0; k < ref.Spots.size(); ++k) {
      EXPECT_EQ(ref.Spots[k].I, written.Spots[k].I);
      EXPECT_EQ(ref.Spots[k].J, written.Spots[k].J);
      // Half a unit of the fourth decimal is the largest error that rounding on writing can cause.
      EXPECT_NEAR(ref.Spots[k].X, written.Spots[k].X, 5e-5);
      EXPECT_NEAR(ref.Spots[k].Y, written.Spots[k].Y, 5e-5);
      EXPECT_EQ(ref.Spots[k].Flux, 1);
      EXPECT_EQ(ref.Spots[k].Peak, 0);
    }
    EXPECT_NEAR(ref.Grid.Pitch, written.Grid.Pitch, 1e-4);
    EXPECT_NEAR(ref.Grid.RotationDeg, written.Grid.RotationDeg, 1e-4);
  }
}

TEST_F(CalibrationFileTest, LayoutsAsWritten) {
  TSHReference ref;
  ref.Valid = true;
  ref.Width = 1280;
  ref.Height = 960;
  ref.SourceText = "reference image C:\\a \"b\".png";
  ref.Grid.Pitch = 30.12346;
  ref.Grid.RotationDeg = -0.5;
  // The second y has five decimals to show the rounding to 20.1235. Flux and peak, both 5, must
  // appear in neither layout.
  ref.Spots = {{10, 20.12346, 5, 5, false, -1, 0}, {40.5, 20, 5, 5, false, 0, 2}};
  const std::string created = "2024-05-06 07:08";
  // The text layout keeps the quotes and the backslash of the description as they are, while JSON
  // below has to escape both. Every line ends in CR LF.
  EXPECT_EQ(CalibrationFileContent(false, Sensor(), ref, created),
            "# OrvoWave calibration, 2024-05-06 07:08\r\n"
            "# source: reference image C:\\a \"b\".png\r\n"
            "pitch_um = 150\r\n"
            "lenslet_focal_mm = 5.2\r\n"
            "pixel_um = 5\r\n"
            "wavelength_nm = 632.8\r\n"
            "image_width = 1280\r\n"
            "image_height = 960\r\n"
            "grid_pitch_px = 30.1235\r\n"
            "grid_rotation_deg = -0.5000\r\n"
            "# spot i j x y   (reference spot centroids [px], lenslet index i, j)\r\n"
            "spot -1 0 10.0000 20.1235\r\n"
            "spot 0 2 40.5000 20.0000\r\n");
  EXPECT_EQ(CalibrationFileContent(true, Sensor(), ref, created),
            "{\r\n"
            "  \"format\": \"OrvoWave calibration\",\r\n"
            "  \"version\": 1,\r\n"
            "  \"created\": \"2024-05-06 07:08\",\r\n"
            "  \"source\": \"reference image C:\\\\a \\\"b\\\".png\",\r\n"
            "  \"sensor\": {\"pitch_um\": 150, \"lenslet_focal_mm\": 5.2, \"pixel_um\": 5, "
            "\"wavelength_nm\": 632.8},\r\n"
            "  \"image\": {\"width\": 1280, \"height\": 960},\r\n"
            "  \"grid\": {\"pitch_px\": 30.1235, \"rotation_deg\": -0.5000},\r\n"
            "  \"spots\": [\r\n"
            "    [-1, 0, 10.0000, 20.1235],\r\n"
            "    [0, 2, 40.5000, 20.0000]\r\n"
            "  ]\r\n"
            "}\r\n");

  // An ideal grid is saved as sensor parameters only.
  ref.Ideal = true;
  for (bool json : {false, true}) {
    const std::string content = CalibrationFileContent(json, Sensor(), ref, created);
    EXPECT_EQ(content.find("grid"), std::string::npos);
    EXPECT_EQ(content.find("spot"), std::string::npos);
  }
  // Without grid and spots the image entry is the last one, so no comma may follow it.
  EXPECT_EQ(CalibrationFileContent(true, Sensor(), ref, created)
                .substr(CalibrationFileContent(true, Sensor(), ref, created).find("  \"image\"")),
            "  \"image\": {\"width\": 1280, \"height\": 960}\r\n}\r\n");
  // A sensor value that was never set is written so that the file still parses.
  TSHSensor partial = Sensor();
  // JSON has no literal for NaN, hence null. The closing brace in the search text also pins the
  // wavelength as the sensor's last entry.
  partial.WavelengthNm = std::nan("");
  EXPECT_NE(CalibrationFileContent(true, partial, ref, created).find("\"wavelength_nm\": null}"),
            std::string::npos);
}

// Spots fill rows of four at a spacing of 30 px. For k = 5, i = 1 and j = 1, which gives "spot 1 1
// 130.25 110.5"; 12 spots make a full 4 x 3 lattice.
std::string SpotLines(int count) {
  std::string text;
  for (int k = 0; k < count; ++k) {
    const int i = k % 4, j = k / 4;
    text += "spot " + std::to_string(i) + " " + std::to_string(j) + " " +
            std::to_string(100 + 30 * i) + ".25 " + std::to_string(80 + 30 * j) + ".5\r\n";
  }
  return text;
}

// The same lattice without the fractions, as array entries in the order i, j, x, y: k = 5 gives
// [1, 1, 130, 110]. The separator precedes all entries but the first, so callers can append
// further entries after a comma of their own.
std::string JsonSpots(int count) {
  std::string text;
  for (int k = 0; k < count; ++k) {
    const int i = k % 4, j = k / 4;
    text += std::string(k ? ", " : "") + "[" + std::to_string(i) + ", " + std::to_string(j) + ", " +
            std::to_string(100 + 30 * i) + ", " + std::to_string(80 + 30 * j) + "]";
  }
  return text;
}

// The wavelength must stay last: ValuesFoundOverwriteOnlyTheirFields cuts the text off there.
const std::string kSensorLines =
    "pitch_um = 150\r\nlenslet_focal_mm = 5.2\r\npixel_um = 5\r\nwavelength_nm = 632.8\r\n";
const std::string kNeither =
    "The calibration file contains neither the sensor parameters nor reference spots.";

TEST_F(CalibrationFileTest, ReadsWhatItCanAndNamesWhatIsMissing) {
  std::string binary;
  // As 131 is odd, the sequence runs through all 256 byte values, NUL and line breaks included,
  // and repeats 16 times.
  for (int k = 0; k < 4096; ++k) binary += static_cast<char>((k * 131 + 7) % 256);
  // Both deep texts are well-formed JSON with balanced brackets, so it is their nesting alone that
  // has to be refused, with an ordinary error.
  const std::string deep_arrays =
      "{\"spots\": " + std::string(10000, '[') + std::string(10000, ']') + "}";
  std::string deep_objects = "{";
  for (int k = 0; k < 10000; ++k) deep_objects += "\"sensor\": {";
  deep_objects += std::string(10000, '}') + "}";

  struct Case {
    const char* name;
    std::string content;
    std::string error;  // empty: success; a trailing '*' matches a prefix
    bool has_sensor;
    size_t spots;
  };
  // Twelve spots are the least accepted. Repeated indices still count: the extra "0 0" line makes
  // 13. An index of 2000000 drops just its line, whereas 90000 is kept and spoils the grid fit.
  // Twelve spots on one line pass the count but give no second grid direction. The sensor counts
  // as found without a wavelength, but a wavelength alone is not enough.
  const Case cases[] = {
      {"empty", "", kNeither, false, 0},
      {"blanks", " \r\n\t\r\n", kNeither, false, 0},
      {"binary", binary, kNeither, false, 0},
      {"sensor only", kSensorLines, "", true, 0},
      {"wavelength only", "wavelength_nm = 632.8\r\n", kNeither, false, 0},
      {"key variants", "Lenslet_Pitch_UM: 150\r\nFocal_MM = 5,2\r\n\tpixel_size_um = 5 # um\r\n",
       "", true, 0},
      {"text spots", kSensorLines + SpotLines(12), "", true, 12},
      {"spots without sensor", "# a comment\r\nSPOT\t0 0 1 2\r\n" + SpotLines(12), "", false, 13},
      {"eleven spots", SpotLines(11), "The calibration file contains only 11 reference spots.",
       false, 0},
      {"unreadable x skipped", SpotLines(12) + "spot 0 0 nan 5\r\nspot 1 1 x 5\r\nspot 1 1 5\r\n",
       "", false, 12},
      {"far-away spot", SpotLines(12) + "spot 9 9 1e308 5\r\n",
       "The reference spots of the calibration file do not form a grid.", false, 0},
      {"absurd index skipped", SpotLines(12) + "spot 2000000 0 5 5\r\n", "", false, 12},
      {"indices far apart", SpotLines(12) + "spot 90000 90000 5 5\r\n",
       "The reference spots of the calibration file do not form a grid.", false, 0},
      {"spots on a line",
       "spot 0 0 1 1\r\nspot 1 0 2 1\r\nspot 2 0 3 1\r\nspot 3 0 4 1\r\n"
       "spot 4 0 5 1\r\nspot 5 0 6 1\r\nspot 6 0 7 1\r\nspot 7 0 8 1\r\n"
       "spot 8 0 9 1\r\nspot 9 0 10 1\r\nspot 10 0 11 1\r\nspot 11 0 12 1\r\n",
       "The reference spots of the calibration file do not form a grid.", false, 0},
      {"json sensor",
       "{\"pitch_um\": 150, \"Sensor\": {\"lenslet_focal_mm\": 5.2, \"pixel_um\": 5}}", "", true,
       0},
      {"json grid ignored",
       "{\"grid\": {\"pitch_um\": 150}, \"lenslet_focal_mm\": 5.2, \"pixel_um\": 5}", kNeither,
       false, 0},
      {"json numbers as strings",
       "{\"sensor\": {\"pitch_um\": \"150\", \"lenslet_focal_mm\": "
       "\"5.2\", \"pixel_um\": \"5\"}}",
       kNeither, false, 0},
      {"json spots", "{\"spots\": [" + JsonSpots(12) + "]}", "", false, 12},
      {"json short entry skipped", "{\"spots\": [" + JsonSpots(11) + ", [1, 2, 3]]}",
       "The calibration file contains only 11 reference spots.", false, 0},
      {"json object entries",
       "{\"spots\": [" + JsonSpots(11) + ", {\"x\": 250, \"y\": 170, \"i\": 3, \"j\": 3}]}", "",
       false, 12},
      {"json broken", "{\"pitch_um\": 150,", "Invalid JSON: *", false, 0},
      {"json bad utf-8", "{\"source\": \"\xC3\x28\", \"pitch_um\": 1}", "Invalid JSON: *", false,
       0},
      {"json deep arrays", deep_arrays, "Invalid JSON: *", false, 0},
      {"json deep objects", deep_objects, "Invalid JSON: *", false, 0},
      {"json with bom", "\xEF\xBB\xBF{\"pitch_um\": 150, \"focal_mm\": 5.2, \"pixel_um\": 5}", "",
       true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSHSensor sensor = DefaultSensor();
    // No content holds a focal length of 9, so reading 5.2 afterwards proves that the parser
    // stored it.
    sensor.LensletFocalMm = 9;
    bool has_sensor = true;
    TSHReference ref;
    std::string error;
    // The name is x.txt for the JSON cases too, so the parser has to tell the layout from the
    // content.
    const bool ok = ParseCalibrationContent(c.content, "x.txt", sensor, has_sensor, ref, error);
    EXPECT_EQ(ok, c.error.empty());
    // The test for an empty string comes first because back() on one is undefined. Without its
    // star, "Invalid JSON: *" compares the first 14 characters and leaves the rest of the message
    // open.
    if (!c.error.empty() && c.error.back() == '*') {
      EXPECT_EQ(error.substr(0, c.error.size() - 1), c.error.substr(0, c.error.size() - 1));
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(has_sensor, c.has_sensor);
    EXPECT_EQ(ref.Spots.size(), c.spots);
    // A failed parse must leave neither spots nor a valid reference behind.
    EXPECT_EQ(ref.Valid, c.spots > 0);
    if (c.has_sensor) {
      EXPECT_EQ(sensor.PitchUm, 150);
      EXPECT_EQ(sensor.LensletFocalMm, 5.2);
      EXPECT_EQ(sensor.PixelUm, 5);
    }
  }
}

TEST_F(CalibrationFileTest, ValuesFoundOverwriteOnlyTheirFields) {
  TSHSensor sensor{1, 2, 3, 4};
  bool has_sensor = true;
  TSHReference ref;
  std::string error;
  // The content stops before the wavelength line, and its image size uses a fractional width and
  // the short key "height" with a colon.
  ASSERT_TRUE(ParseCalibrationContent(kSensorLines.substr(0, kSensorLines.find("wavelength")) +
                                          "image_width = 1279.6\r\n" + "height: 960\r\n" +
                                          SpotLines(12),
                                      "x.txt", sensor, has_sensor, ref, error));
  EXPECT_EQ(sensor.WavelengthNm, 4);  // absent: kept
  EXPECT_EQ(sensor.PitchUm, 150);
  EXPECT_TRUE(has_sensor);
  // 1279.6 is rounded to the nearest whole pixel, not cut to 1279.
  EXPECT_EQ(ref.Width, 1280);
  EXPECT_EQ(ref.Height, 960);
  EXPECT_EQ(ref.SourceText, "calibration file x.txt");
  EXPECT_EQ(ref.Spots[1].I, 1);
  EXPECT_DOUBLE_EQ(ref.Spots[1].X, 130.25);
  // The content has no grid lines, so this pitch can only come from a fit to the spots.
  EXPECT_NEAR(ref.Grid.Pitch, 30, 1e-9);
}

TEST_F(CalibrationFileTest, LargeGarbageAndMissingFiles) {
  const fs::path garbage = dir_ / "garbage.txt";
  {
    std::string lines;
    // The million lines come to about 26.9 MB, below the reader's limit of 33554432 bytes, so the
    // file is really parsed rather than refused for its size. Each starts like a spot line but
    // holds no usable numbers.
    for (int k = 0; k < 1000000; ++k) lines += "spot = x" + std::to_string(k) + " ?? :: == #\r\n";
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before it is read.
    std::ofstream(garbage, std::ios::binary) << lines;
  }
  TSHSensor sensor = DefaultSensor();
  bool has_sensor = true;
  TSHReference ref;
  std::string error;
  EXPECT_FALSE(ReadCalibrationFile(garbage, sensor, has_sensor, ref, error));
  EXPECT_EQ(error, kNeither);

  const fs::path missing = dir_ / "missing.json";
  EXPECT_FALSE(ReadCalibrationFile(missing, sensor, has_sensor, ref, error));
  EXPECT_EQ(error, "File not found: " + missing.string());
  EXPECT_FALSE(has_sensor);

  // The writer does not create the absent folder and reports failure by an exception, unlike the
  // reader with its return value and error text.
  EXPECT_THROW(WriteCalibrationFile(dir_ / "no such folder" / "cal.txt", Sensor(), ref),
               std::runtime_error);
}

}  // namespace
}  // namespace orvo

#include "report/protocol_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QStringDecoder>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "protocol_test_data.h"
#include "report/protocol_text.h"
#include "report/result_pictures.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::ProtocolInputs;
using testing::SimulatedProtocol;

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> FileNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A plane with a bright spot on every reference lenslet, for the spot picture.
TDoubleImage SpotPlane(const TSHReference& reference) {
  TDoubleImage plane(reference.Width, reference.Height, 10.0);
  for (const TSHSpot& spot : reference.Spots) {
    const int x = static_cast<int>(spot.X);
    const int y = static_cast<int>(spot.Y);
    if (x >= 0 && y >= 0 && x < plane.width() && y < plane.height()) plane(y, x) = 1000;
  }
  return plane;
}

class ProtocolFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("orvo_protocol_files_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

// The text file and the pictures with their names and sizes; the stability picture only with
// more than one image, the spot picture only with a prepared plane to show.
TEST_F(ProtocolFiles, TextAndPicturesWithTheirNames) {
  struct Case {
    const char* file;
    int images;
    bool plane;
    std::set<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"protocol.txt",
       2,
       true,
       {"protocol.txt", "protocol_MAP.png", "protocol_PSF.png", "protocol_MTF.png",
        "protocol_PROFILE.png", "protocol_ZERNIKE.png", "protocol_SPOTS.png",
        "protocol_STABILITY.png"}},
      {"run.2026.txt",
       1,
       true,
       {"run.2026.txt", "run.2026_MAP.png", "run.2026_PSF.png", "run.2026_MTF.png",
        "run.2026_PROFILE.png", "run.2026_ZERNIKE.png", "run.2026_SPOTS.png"}},
      {"noplane.txt",
       2,
       false,
       {"noplane.txt", "noplane_MAP.png", "noplane_PSF.png", "noplane_MTF.png",
        "noplane_PROFILE.png", "noplane_ZERNIKE.png", "noplane_STABILITY.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path folder = folder_ / c.file;
    fs::create_directories(folder);
    ProtocolInputs p = SimulatedProtocol(0, c.images);
    ASSERT_TRUE(p.result.Valid) << p.result.ErrorText;
    ASSERT_EQ(p.result.ImagesUsed, c.images);
    if (c.plane) p.measurement.Images[1].Plane = SpotPlane(p.reference);
    const fs::path path = folder / c.file;
    std::ofstream(path) << std::string(100000, 'x');  // an older, longer protocol is replaced

    SaveProtocolFiles(path, p.measurement, p.reference, p.result, p.optics, "1.0", 1);

    EXPECT_EQ(FileNames(folder), c.expected);
    const std::string text = ReadBytes(path);
    EXPECT_EQ(text.rfind("ORVOWAVE - PROTOCOL\r\nProgram version: 1.0\r\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_NE(text.find("\r\nMETHOD\r\n"), std::string::npos);
    EXPECT_EQ(text.find('x' + std::string(99, 'x')), std::string::npos);
    const std::string stem = fs::path(c.file).stem().string();
    for (const TResultPictureFile& file : kResultPictureFiles) {
      const fs::path png = folder / (stem + file.Suffix);
      if (!fs::exists(png)) continue;
      QImage picture;
      ASSERT_TRUE(picture.load(QString::fromStdString(png.string()), "PNG")) << png;
      EXPECT_EQ(picture.size(), QSize(file.Width, file.Height)) << png;
      EXPECT_GT(picture.pixelColor(0, 0).lightness(), 200) << png;  // a drawn picture, not black
    }
  }
}

// The file is UTF-8 with CR LF after every line, whatever the free texts hold: a title with line
// breaks, tabs and a 100000-character run, a file name with a newline and malformed bytes.
TEST_F(ProtocolFiles, FreeTextsKeepTheLinesAndTheEncoding) {
  ProtocolInputs p = SimulatedProtocol(0, 1);
  const std::string long_run(100000, 'L');
  p.measurement.Title = "Mirror \xC3\x98 200 mm\r\nline two\ttab\x01" + long_run;
  p.measurement.Images[1].FileName = "/data/bench/bad\nname\xFF\xC3.fits";
  p.measurement.Images[2].Eval.ErrorText = "broken:\r\n\x1B[31mred\x7F";
  const fs::path path = folder_ / "protocol.txt";
  SaveProtocolFiles(path, p.measurement, p.reference, p.result, p.optics, "1.0\xC2\x85", 1);

  const std::string text = ReadBytes(path);
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString decoded = utf8(QByteArray::fromStdString(text));
  EXPECT_FALSE(utf8.hasError());
  const TStringArray lines =
      BuildProtocolText(p.measurement, p.reference, p.result, p.optics, "1.0\xC2\x85");
  size_t breaks = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++breaks;
      EXPECT_EQ(text[k - 1], '\r');
    } else if (text[k] == '\r') {
      EXPECT_EQ(text[k + 1], '\n');
    }
  }
  EXPECT_EQ(breaks, lines.size());
  EXPECT_NE(text.find("\r\nProgram version: 1.0 \r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nSystem: Mirror \xC3\x98 200 mm  line two tab " + long_run + "\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("\r\n2\tbad name\xEF\xBF\xBD\xEF\xBF\xBD.fits\tyes\t"), std::string::npos);
  EXPECT_NE(text.find("\tbroken:   [31mred \r\n"), std::string::npos);
}

// The camera picture is drawn on a thread of its own and every picture is encoded on one; every
// file decodes to the picture drawn here on the test's thread, pixel for pixel.
TEST_F(ProtocolFiles, PicturesMadeOnOtherThreadsEqualThoseDrawnHere) {
  ProtocolInputs p = SimulatedProtocol(0, 3);
  p.measurement.Images[1].Plane = SpotPlane(p.reference);
  const fs::path path = folder_ / "protocol.txt";
  SaveProtocolFiles(path, p.measurement, p.reference, p.result, p.optics, "1.0", 1);

  const TSHImageItem& item = p.measurement.Images[1];
  const TResultPictureData data{p.result,
                                p.optics,
                                p.measurement.Options.Reconstruction,
                                item.Plane,
                                p.reference,
                                item.Eval.Spots,
                                p.measurement.System.ObstructionPct / 100,
                                SpotViewCaption(1, item, p.reference, true)};
  for (const TResultPictureFile& file : kResultPictureFiles) {
    const fs::path png = folder_ / ("protocol" + std::string(file.Suffix));
    QImage saved;
    ASSERT_TRUE(saved.load(QString::fromStdString(png.string()), "PNG")) << png;
    const QImage here = ResultPicture(file.Kind, data, QSize(file.Width, file.Height));
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB888), here) << png;
  }
}

TEST_F(ProtocolFiles, UnwritablePlacesThrowTheFileError) {
  const ProtocolInputs p = SimulatedProtocol(0, 2);
  auto save = [&](const fs::path& path) {
    SaveProtocolFiles(path, p.measurement, p.reference, p.result, p.optics, "1.0", 0);
  };
  // Not even the text can be written: the error names the file and the cause.
  EXPECT_THAT([&] { save(folder_ / "missing" / "protocol.txt"); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  ::testing::AllOf(::testing::HasSubstr("missing/protocol.txt"),
                                   ::testing::HasSubstr("No such file or directory"))));
  // A text that cannot be written leaves no pictures behind, though they were drawn meanwhile.
  fs::create_directories(folder_ / "taken" / "protocol.txt");
  EXPECT_THAT(
      [&] { save(folder_ / "taken" / "protocol.txt"); },
      ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("taken/protocol.txt")));
  EXPECT_EQ(FileNames(folder_ / "taken"), std::set<std::string>{"protocol.txt"});

  // The text is written, two pictures are not: the error names the first of them, the text and
  // every other picture are written.
  fs::create_directories(folder_ / "picture" / "protocol_MTF.png");
  fs::create_directories(folder_ / "picture" / "protocol_ZERNIKE.png");
  EXPECT_THAT(
      [&] { save(folder_ / "picture" / "protocol.txt"); },
      ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("protocol_MTF.png")));
  EXPECT_TRUE(fs::is_regular_file(folder_ / "picture" / "protocol.txt"));
  for (const char* written :
       {"protocol_MAP.png", "protocol_PSF.png", "protocol_PROFILE.png", "protocol_STABILITY.png"}) {
    EXPECT_TRUE(fs::is_regular_file(folder_ / "picture" / written)) << written;
  }

  if (::geteuid() != 0) {  // root writes into a read-only folder
    fs::create_directories(folder_ / "readonly");
    ::chmod((folder_ / "readonly").c_str(), 0500);
    EXPECT_THAT(
        [&] { save(folder_ / "readonly" / "protocol.txt"); },
        ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("Permission denied")));
    EXPECT_TRUE(fs::is_empty(folder_ / "readonly"));
  }
}

}  // namespace
}  // namespace orvo

#pragma once

// A session host that records what the session says and asks, and simulated measurement sets
// written once per test program.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/session_host.h"
#include "sim/sim_params.h"
#include "sim/sim_set.h"
#include "test_folder.h"

namespace orvo::test {

struct TBox {
  std::string Title;
  std::string Text;
};

class FakeHost : public TSessionHost {
 public:
  void Status(const std::string& text) override { statuses.push_back(text); }
  void Warning(const std::string& title, const std::string& text) override {
    warnings.push_back({title, text});
  }
  void Error(const std::string& title, const std::string& text) override {
    errors.push_back({title, text});
  }
  bool Confirm(const std::string& title, const std::string& text) override {
    questions.push_back({title, text});
    return confirm_answer;
  }
  TSaveAnswer AskSave(const std::string& title, const std::string& text) override {
    questions.push_back({title, text});
    return save_answer;
  }
  // The user's edit of the controls, taken into the record at the next reading.
  std::string StoreControls(TSHMeasurement& measurement) override {
    ++controls_read;
    if (edit) {
      edit(measurement);
      edit = nullptr;
    }
    return controls_error;
  }
  void Busy(bool busy) override { busy_depth += busy ? 1 : -1; }
  std::string ChooseSetSavePath(const std::string& proposed, const std::string&) override {
    proposed_set = proposed;
    return save_path;
  }
  bool ChooseCalibrationFrames(std::string& single_dark, TOrvoCalibFiles& lists,
                               const std::string&) override {
    if (!frames_confirmed) return false;
    single_dark = frames_single_dark;
    lists = frames_lists;
    return true;
  }

  bool WriteInteractiveJobOutputs(std::string& error) override {
    ++job_outputs;
    error = job_output_error;
    return error.empty();
  }

  const std::string& LastStatus() const {
    static const std::string none;
    return statuses.empty() ? none : statuses.back();
  }
  bool Said(const std::string& text) const {
    return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
  }
  // Forgets what was said and shown so far.
  void Clear() {
    statuses.clear();
    warnings.clear();
    errors.clear();
    questions.clear();
  }

  std::vector<std::string> statuses;
  std::vector<TBox> warnings;
  std::vector<TBox> errors;
  std::vector<TBox> questions;
  bool confirm_answer = true;
  TSaveAnswer save_answer = TSaveAnswer::Cancel;
  std::function<void(TSHMeasurement&)> edit;
  std::string controls_error;
  int controls_read = 0;  // how often the session took the controls into its record
  int busy_depth = 0;
  std::string save_path;
  std::string proposed_set;
  bool frames_confirmed = false;
  std::string frames_single_dark;
  TOrvoCalibFiles frames_lists;
  int job_outputs = 0;
  std::string job_output_error;
};

// A noise-free camera with 15 lenslets across a pupil placed off the image centre and off the
// lenslet grid, two measurement images with their own seeing tilts.
inline TSimParams SmallSimParams() {
  TSimParams p = DefaultSimParams();
  TSimGeometry& g = p.Geometry;
  g.Width = 480;
  g.Height = 480;
  g.PupilX = 241.6;
  g.PupilY = 236.3;
  g.PupilR = 228;
  g.OffsetX = -4.2;
  g.OffsetY = 8.9;
  TSimCamera& c = p.Camera;
  c.ReadNoiseAdu = 0;
  c.GainEPerAdu = 0;
  c.DarkCurrentAduPerS = 0;
  c.HotPixels = 0;
  c.Vignetting = 0;
  p.Spot.SigmaPx = 2.2;
  p.Images = 2;
  p.TiltJitterNm = 40;
  p.ZernikeNm.assign(13, 0.0);
  p.ZernikeNm[5] = 60;   // astigmatism
  p.ZernikeNm[8] = 45;   // coma x
  p.ZernikeNm[12] = 30;  // spherical
  return p;
}

// The simulated set of SmallSimParams, written once per test program and removed at its end.
inline const std::filesystem::path& SharedSetFolder() {
  struct Written {
    testing::TestFolder folder{"session_set"};
    Written() {
      EXPECT_EQ(WriteSimulatedSet(SmallSimParams(), folder.path().string()).SetFile,
                "measurement.shset");
    }
  };
  static const Written set;
  return set.folder.path();
}

inline std::string SharedSetFile() { return (SharedSetFolder() / "measurement.shset").string(); }

// A scratch folder per test.
class SessionTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // The simulated set of SmallSimParams, written once and copied into this test's folder
  // `name`; returns the path of its set file.
  std::string CopySimulatedSet(const std::string& name) {
    const std::filesystem::path shared = SharedSetFolder();
    std::filesystem::copy(shared, dir_ / name, std::filesystem::copy_options::recursive);
    return (dir_ / name / "measurement.shset").string();
  }

  testing::TestFolder dir_;
};

}  // namespace orvo::test

#pragma once

#include <string>
#include <vector>

#include "calibration/calibration_masters.h"
#include "common/image_types.h"
#include "shcore/evaluation.h"
#include "shcore/lattice.h"
#include "shcore/parameters.h"

namespace orvo {

// The calibration frames of a measurement; the masters and their status are a cache only.
struct TSHDarkFrame {
  bool Enabled = false;       // apply the frames to the measurement images
  bool MastersBuilt = false;  // Masters and Status are current (not stored)
  std::string File;           // the single dark frame, full path, empty when none
  bool ForReference = false;  // apply the frames to the reference image too
  TOrvoCalibFiles Files;      // further dark, flat, flat-dark and bias frames
  TOrvoCalibMasters Masters;  // not stored
  std::string Status;         // error of the master build, empty when fine (not stored)
};

struct TSHImageItem {
  std::string FileName;  // full path
  bool Enabled = true;
  // Everything below is prepared or evaluated from the file and never stored.
  bool Loaded = false;  // prepared without error: Info and SaturationLevel are the file's
  TDoubleImage Plane;   // the prepared plane, kept by one entry at most (the one shown)
  double SaturationLevel = 0;
  std::string Info;
  std::string LoadError;
  TSHImageEval Eval;
};

using TSHImageItems = std::vector<TSHImageItem>;

inline constexpr int kMaxSetImages = 200;

struct TSHMeasurement {
  std::string Title;
  TSHSensor Sensor;
  TSHSystem System;
  TSHOptions Options;
  TSHCalSource CalSource = csImage;
  std::string RefImageFile;  // full path, empty when none
  std::string CalFile;       // full path, empty when none
  TSHDarkFrame Dark;
  TSHImageItems Images;  // at most kMaxSetImages
};

// Default parameters, the reference from an image, no files, calibration frames off.
TSHMeasurement NewMeasurement();

int EnabledImageCount(const TSHMeasurement& measurement);

}  // namespace orvo

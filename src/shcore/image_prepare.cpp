// Preparing image files into planes, with the measurement's cached calibration masters.
#include "shcore/image_prepare.h"

#include "calibration/calibration_apply.h"
#include "calibration/calibration_lists.h"
#include "imageio/image_load.h"
#include "imageio/image_stats.h"
#include "imageio/raster.h"

namespace orvo {

namespace {

// Affects only the wording of the description, not how the masters are applied.
bool DarkOnly(const TOrvoCalibMasters& masters) {
  return masters.HasDark && !masters.HasFlat && !masters.HasBias;
}

// The rest of preparing once the file is loaded into `image` (`loaded` false: with the reason
// in `load_error`).
TPreparedImage PrepareLoaded(bool loaded, TOrvoRawImage&& image, std::string&& load_error,
                             const std::string& file, int channel_mode,
                             const TOrvoCalibMasters* masters, int threads) {
  TPreparedImage result;
  result.Error = std::move(load_error);
  if (!loaded) return result;
  // Read before ExtractChannel, which receives the image as an rvalue and may leave nothing usable
  // in it.
  const bool is_colour = image.IsColour;
  result.SaturationLevel = image.MaxValue;
  result.Info = std::move(image.Info);
  int used_mode = 0;
  if (!ExtractChannel(std::move(image), channel_mode, result.Plane, used_mode)) {
    // Starting afresh drops the saturation level and description already copied from the file.
    result = TPreparedImage();
    result.Error = "No image data.";
    return result;
  }
  if (is_colour) result.Info += ", channel " + ChannelName(used_mode);
  if (masters) {
    std::string error;
    // Takes the channel that was really extracted, which may differ from the requested mode. The
    // file name is needed even though the pixels are already loaded, because the exposure time is
    // looked up by it.
    if (!ApplyCalibration(result.Plane, *masters, is_colour, used_mode, result.SaturationLevel,
                          ImageExposureTime(file), error)) {
      // Only the plane is cleared; the description and saturation level stay filled, so callers
      // have to go by Ok.
      result.Plane = TDoubleImage();
      result.Error = "Dark frame: " + error + ".";
      return result;
    }
    result.Info +=
        DarkOnly(*masters) ? ", dark subtracted" : ", calibrated (" + masters->Summary + ")";
  }
  // Runs after calibration, so it works on and counts the pixels that still stand out once the
  // masters have been applied.
  const int hot = RemoveHotPixels(result.Plane, 8, threads);
  if (hot >= 1) result.Info += ", " + std::to_string(hot) + " hot pixels";
  result.Ok = true;
  return result;
}

}  // namespace

TPreparedImage PrepareImage(const std::string& file, int channel_mode,
                            const TOrvoCalibMasters* masters, TDoubleImage memory, int threads) {
  TOrvoRawImage image;
  // The spare plane enters as the image's R plane, where the loader can reuse its memory.
  image.R = std::move(memory);
  std::string error;
  const bool loaded = LoadRawImage(file, image, error);
  return PrepareLoaded(loaded, std::move(image), std::move(error), file, channel_mode, masters,
                       threads);
}

TPreparedImage PrepareImage(TGreySamples&& samples, const std::string& file, int channel_mode,
                            const TOrvoCalibMasters* masters, TDoubleImage memory, int threads) {
  if (samples.Values.empty()) {
    return PrepareImage(file, channel_mode, masters, std::move(memory), threads);
  }
  TOrvoRawImage image;
  std::string error;
  const bool loaded = LoadGreySamples(std::move(samples), image, error, std::move(memory));
  return PrepareLoaded(loaded, std::move(image), std::move(error), file, channel_mode, masters,
                       threads);
}

// The pointer refers to the masters inside the measurement, so it lasts no longer than that
// object, and ResetPreparedImages empties what it points to. The status is kept with the masters,
// so later calls report the same error without building again.
const TOrvoCalibMasters* DarkMasters(TSHMeasurement& measurement, std::string& error) {
  TSHDarkFrame& dark = measurement.Dark;
  error.clear();
  // Null with an empty error means "no calibration wanted", so callers must test the error and not
  // the pointer.
  if (!dark.Enabled) return nullptr;
  if (!dark.MastersBuilt) {
    const TOrvoCalibFiles files = MergeCalibFiles(dark.File, dark.Files);
    if (CalibFileCount(files) == 0) {
      dark.Masters = TOrvoCalibMasters();
      dark.Status = "Dark frame: choose the file.";
    } else {
      const std::string build_error = BuildCalibMasters(files, dark.Masters);
      dark.Status = build_error.empty() ? "" : "Dark frame: " + build_error;
    }
    // A failed build counts as built too, so that it is not retried for every image.
    dark.MastersBuilt = true;
  }
  error = dark.Status;
  return error.empty() ? &dark.Masters : nullptr;
}

// Needed after a change of the calibration files or the channel: DarkMasters and PrepareImageItem
// otherwise keep answering from what they built with the old settings.
void ResetPreparedImages(TSHMeasurement& measurement) {
  TSHDarkFrame& dark = measurement.Dark;
  dark.MastersBuilt = false;
  dark.Masters = TOrvoCalibMasters();
  dark.Status.clear();
  for (TSHImageItem& item : measurement.Images) {
    item.Loaded = false;
    item.Plane = TDoubleImage();
    item.Info.clear();
    item.LoadError.clear();
  }
}

std::string PrepareImageItem(TSHMeasurement& measurement, int index) {
  if (index < 0 || index >= static_cast<int>(measurement.Images.size())) {
    return "No measurement image " + std::to_string(index + 1) + ".";
  }
  // Loaded alone is not enough: preparing another entry empties this one's plane but leaves its
  // flag set, and the image must then be read again.
  if (measurement.Images[index].Loaded && !measurement.Images[index].Plane.empty()) return "";
  measurement.Images[index].LoadError.clear();
  std::string error;
  const TOrvoCalibMasters* masters = DarkMasters(measurement, error);
  if (error.empty()) {
    // Prepared into a local first, so that a failure leaves the planes of the other entries in
    // place.
    TPreparedImage prepared =
        PrepareImage(measurement.Images[index].FileName, measurement.Options.Channel, masters);
    if (prepared.Ok) {
      // One plane at a time: a list of many images must not hold them all.
      for (TSHImageItem& other : measurement.Images) other.Plane = TDoubleImage();
      TSHImageItem& item = measurement.Images[index];
      item.Plane = std::move(prepared.Plane);
      item.SaturationLevel = prepared.SaturationLevel;
      item.Info = std::move(prepared.Info);
      item.Loaded = true;
      return "";
    }
    error = prepared.Error;
  }
  // Reached by failed masters as well as by a failed image, so a calibration error is recorded on
  // the entry too.
  TSHImageItem& item = measurement.Images[index];
  item.Loaded = false;
  item.LoadError = error;
  item.Plane = TDoubleImage();
  return error;
}

TPreparedImage PrepareReferenceImage(TSHMeasurement& measurement, int threads) {
  const TOrvoCalibMasters* masters = nullptr;
  // When the frames are meant for the reference but switched off, DarkMasters returns null without
  // an error and the image is prepared uncalibrated. Nothing is cached here; each call loads the
  // file again.
  if (measurement.Dark.ForReference) {
    TPreparedImage failed;
    masters = DarkMasters(measurement, failed.Error);
    if (!failed.Error.empty()) return failed;
  }
  return PrepareImage(measurement.RefImageFile, measurement.Options.Channel, masters, {}, threads);
}

int FirstUsableImage(TSHMeasurement& measurement, std::string& message) {
  // Stays as the answer only when no entry is enabled; otherwise the last failure replaces it. The
  // search goes through PrepareImageItem, so the entry found also holds its plane on return.
  message = "No enabled measurement image.";
  for (int k = 0; k < static_cast<int>(measurement.Images.size()); ++k) {
    if (!measurement.Images[k].Enabled) continue;
    const std::string error = PrepareImageItem(measurement, k);
    if (error.empty()) {
      message.clear();
      return k;
    }
    message = error;
  }
  return -1;
}

}  // namespace orvo

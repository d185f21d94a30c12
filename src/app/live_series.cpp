/*
 * Keeps a rolling set of evaluated frames and a combined wavefront analysis of them. MakeLiveSetup
 * gathers once what the frames share; EvaluateLiveFrame turns a file into an evaluation without
 * touching the series, and AddLiveFrame puts the evaluation into it. AddLiveFrame and
 * SetLiveCapacity both trim the set and then run Reanalyse, so Result matches Frames after either
 * call. LiveScatter works on a finished result alone.
 */
#include "app/live_series.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/system_wavefront_file.h"
#include "shcore/image_prepare.h"

namespace orvo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kDefocusMode = 4;

// The result is cleared first, so an empty set leaves a default result and not the figures of
// frames that are gone. The numbers passed along are positions in the rolling set, so a frame's
// number shifts down when the oldest leaves. The basis cache lives in the series and is handed to
// each analysis.
void Reanalyse(TLiveSeries& series, const TLiveSetup& setup) {
  series.Result = TSHResult();
  if (series.Frames.empty()) return;
  TSHImageEvals evals;
  TIntArray numbers;
  for (size_t k = 0; k < series.Frames.size(); ++k) {
    evals.push_back(series.Frames[k].Eval);
    numbers.push_back(static_cast<int32_t>(k));
  }
  const TSHMeasurement& m = setup.Measurement;
  AnalyzeWavefront(series.Result, m.Sensor, m.System, m.Options, setup.Reference, evals, numbers,
                   &series.Bases, m.Options.SubtractSystem ? &setup.Stand : nullptr);
}

// Capacity must not be negative: the cast would make it a huge number and nothing would be
// dropped.
void DropBeyondCapacity(TLiveSeries& series) {
  while (series.Frames.size() > static_cast<size_t>(series.Capacity)) series.Frames.pop_front();
}

}  // namespace

TLiveSetup MakeLiveSetup(const TSHMeasurement& measurement, const TSHReference& reference,
                         std::string& error) {
  // Success is read from this text further down, so a message left over from the caller would look
  // like a failure.
  error.clear();
  TLiveSetup setup;
  setup.Measurement = measurement;
  setup.Measurement.Images.clear();
  setup.Reference = reference;
  if (!reference.Valid) {
    error = "Live view needs a valid reference - load the reference image or file first.";
    return setup;
  }
  // The masters are built here, once, so that the frames in work only read them.
  DarkMasters(setup.Measurement, error);
  if (!error.empty()) return setup;
  const TSHOptions& options = setup.Measurement.Options;
  if (!options.SubtractSystem) return setup;
  if (options.SystemFile.empty()) {
    error = "No system wavefront file chosen to subtract.";
  } else if (ReadSystemWavefront(options.SystemFile, setup.Stand, error)) {
    error =
        SystemWavefrontMismatch(setup.Stand, setup.Measurement.Sensor, setup.Measurement.System);
  }
  return setup;
}

TSHImageEval EvaluateLiveFrame(const TLiveSetup& setup, const std::string& file,
                               TSpotField& field) {
  const TSHDarkFrame& dark = setup.Measurement.Dark;
  // The masters are borrowed from the setup, not copied, so the setup must stay alive and
  // unchanged while a frame is evaluated.
  const TOrvoCalibMasters* masters = dark.Enabled ? &dark.Masters : nullptr;
  const TSHOptions& options = setup.Measurement.Options;
  const TPreparedImage prepared = PrepareImage(file, options.Channel, masters);
  if (!prepared.Ok) {
    TSHImageEval eval;
    eval.ErrorText = prepared.Error;
    return eval;
  }
  return EvaluateImage(prepared.Plane, prepared.SaturationLevel, setup.Reference, options, field);
}

void AddLiveFrame(TLiveSeries& series, const TLiveSetup& setup, TLiveFrame frame) {
  const double time_s = frame.TimeS;
  series.Frames.push_back(std::move(frame));
  DropBeyondCapacity(series);
  Reanalyse(series, setup);
  const TSHResult& r = series.Result;
  // When the analysis fails, the new frame stays in the rolling set and takes part in the next
  // one, but the history gets no point.
  if (!r.Valid) return;
  // Index 4 exists from five modes on; with fewer, NaN marks the figure as not given, where a zero
  // would read as perfect focus.
  const double defocus = r.ModeCount > kDefocusMode ? r.CoefNm[kDefocusMode] : kNaN;
  series.History.push_back({time_s, r.RmsNm, defocus, r.AstigNm, r.ComaNm});
  if (series.History.size() > kMaxLiveHistory) series.History.erase(series.History.begin());
}

void SetLiveCapacity(TLiveSeries& series, const TLiveSetup& setup, int capacity) {
  // A request for 0 becomes 1 and one for 80 becomes 50. Raising the capacity brings no dropped
  // frame back, so the result then stands as it is.
  series.Capacity = std::clamp(capacity, kMinLiveFrames, kMaxLiveFrames);
  const size_t before = series.Frames.size();
  DropBeyondCapacity(series);
  if (series.Frames.size() != before) Reanalyse(series, setup);
}

std::vector<std::string> LiveFiles(const TLiveSeries& series) {
  std::vector<std::string> files;
  for (const TLiveFrame& frame : series.Frames) files.push_back(frame.File);
  return files;
}

TLiveScatter LiveScatter(const TSHResult& result) {
  TLiveScatter scatter;
  double pv = 0, pv2 = 0, rms = 0, rms2 = 0;
  const size_t n = std::min(result.ImagePvNm.size(), result.ImageRmsNm.size());
  for (size_t k = 0; k < n; ++k) {
    // A frame counts when both figures are finite, so the PV and RMS means rest on the same
    // frames.
    if (!std::isfinite(result.ImagePvNm[k]) || !std::isfinite(result.ImageRmsNm[k])) continue;
    ++scatter.Frames;
    pv += result.ImagePvNm[k];
    pv2 += result.ImagePvNm[k] * result.ImagePvNm[k];
    rms += result.ImageRmsNm[k];
    rms2 += result.ImageRmsNm[k] * result.ImageRmsNm[k];
  }
  if (scatter.Frames == 0) return scatter;
  const double count = scatter.Frames;
  scatter.PvMeanNm = pv / count;
  scatter.RmsMeanNm = rms / count;
  // As the reliability rates the scatter of a set's images: the spread of these frames.
  scatter.PvSdNm = std::sqrt(std::max(0.0, pv2 / count - scatter.PvMeanNm * scatter.PvMeanNm));
  scatter.RmsSdNm = std::sqrt(std::max(0.0, rms2 / count - scatter.RmsMeanNm * scatter.RmsMeanNm));
  return scatter;
}

}  // namespace orvo

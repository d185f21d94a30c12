// The measurement-level steps of an evaluation: the reference from its source, every image
// against it, and the valid evaluations.
#include "shcore/measurement_evaluation.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/platform_memory.h"
#include "imageio/image_load.h"
#include "shcore/calibration_file.h"
#include "shcore/image_prepare.h"
#include "shcore/spots.h"

namespace orvo {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

std::string BareName(const std::string& file) {
  return std::filesystem::path(file).filename().string();
}

TSHReference Failed(std::string& message, std::string text) {
  TSHReference reference;
  reference.ErrorText = text;
  message = std::move(text);
  return reference;
}

TSHReference IdealGridReference(TSHMeasurement& measurement, std::string& message) {
  const int first = FirstUsableImage(measurement, message);
  if (first < 0) return Failed(message, message);
  const TSHImageItem& item = measurement.Images[first];
  TSHReference reference = ReferenceFromIdealGrid(
      item.Plane, item.SaturationLevel, measurement.Sensor, SpotOptionsFrom(measurement.Options));
  if (!reference.Valid) return Failed(message, "Ideal grid: " + reference.ErrorText);
  return reference;
}

}  // namespace

TSHReference ReferenceForMeasurement(TSHMeasurement& measurement, std::string& message,
                                     TDoubleImage* picture) {
  message.clear();
  const std::string sensor = ValidateSensor(measurement.Sensor);
  if (!sensor.empty()) return Failed(message, sensor);

  if (measurement.CalSource == csFile) {
    if (measurement.CalFile.empty()) return Failed(message, "Choose the calibration file.");
    // The file's sensor values go into a scratch copy: they do not change the measurement.
    TSHSensor scratch = measurement.Sensor;
    bool has_sensor = false;
    TSHReference reference;
    std::string error;
    if (!ReadCalibrationFile(measurement.CalFile, scratch, has_sensor, reference, error)) {
      return Failed(message, "Calibration file: " + error);
    }
    if (reference.Valid) return reference;
    reference = IdealGridReference(measurement, message);
    if (reference.Valid) {
      reference.SourceText = "calibration file " + BareName(measurement.CalFile) + " (no spots), " +
                             reference.SourceText;
    }
    return reference;
  }

  if (measurement.CalSource == csIdealGrid) return IdealGridReference(measurement, message);

  if (measurement.RefImageFile.empty()) {
    return Failed(message, "Choose the reference (calibration) image.");
  }
  TPreparedImage prepared =
      PrepareReferenceImage(measurement, std::min(omp_get_max_threads(), kMaxThreadsPerImage));
  if (!prepared.Ok) return Failed(message, "Reference image: " + prepared.Error);
  const TSpotOptions options = SpotOptionsFrom(measurement.Options);
  const std::string name = BareName(measurement.RefImageFile);
  TSHReference reference;
  if (picture != nullptr) {
    reference = ReferenceFromImage(prepared.Plane, prepared.SaturationLevel, measurement.Sensor,
                                   options, name);
    *picture = std::move(prepared.Plane);
  } else {
    reference = ReferenceFromImage(std::move(prepared.Plane), prepared.SaturationLevel,
                                   measurement.Sensor, options, name);
  }
  if (!reference.Valid) return Failed(message, "Reference image: " + reference.ErrorText);
  return reference;
}

uint64_t ReadAheadBytes(int width, int height) {
  return static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0)) *
         sizeof(uint16_t);
}

uint64_t ProjectedImageBytes(int width, int height) {
  // Measured on 16-bit monochrome frames of 1280 x 960 and 5472 x 3648: the prepared plane,
  // which the spot field takes over for its signal, the field's smoothed plane, and its masks,
  // background model and selections, about 4 bytes a pixel and 8 MiB besides (its buffers
  // per thread and tile).
  constexpr uint64_t kSmoothed = sizeof(*std::declval<TSpotField&>().Smoothed.data());
  constexpr uint64_t kBytesPerPixel = sizeof(double) + kSmoothed + 4;
  constexpr uint64_t kBytesBesides = 8 * kMiB;
  const uint64_t pixels =
      static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0));
  return pixels == 0 ? 0 : pixels * kBytesPerPixel + kBytesBesides;
}

TImageWorkPlan PlanImageWork(int threads, int images, int width, int height, uint64_t budget,
                             uint64_t room) {
  TImageWorkPlan plan;
  threads = std::max(threads, 1);
  images = std::max(images, 1);
  const uint64_t per_image = std::max<uint64_t>(ProjectedImageBytes(width, height), 1);
  const uint64_t fit = std::max<uint64_t>(budget / per_image, 1);
  plan.Workers = static_cast<int>(std::min<uint64_t>(std::min(threads, images), fit));
  plan.Threads = std::min(threads, plan.Workers * kMaxThreadsPerImage);
  // The next file's samples beside each image in work: within the budget, or for a single image
  // beyond it, as long as the memory at hand holds them. Worth it where a worker has three
  // threads or more: with two, measuring on one while the other reads is no faster than
  // reading first and measuring on both.
  const uint64_t ahead = per_image + ReadAheadBytes(width, height);
  const bool room_ahead =
      plan.Workers == 1 ? room == 0 || ahead <= room : plan.Workers * ahead <= budget;
  plan.ReadAhead = plan.Threads >= 3 * plan.Workers && images > plan.Workers && room_ahead;
  return plan;
}

int WorkerThreads(const TImageWorkPlan& plan, int worker) {
  return plan.Threads / plan.Workers + (worker < plan.Threads % plan.Workers ? 1 : 0);
}

namespace {

// An enabled entry as a worker sees it.
struct TImageWork {
  int Index = 0;
  std::string FileName;
  const TDoubleImage* Plane = nullptr;  // the entry's own plane when it is prepared already
  double SaturationLevel = 0;           // of that plane
};

// What a worker hands back for one image.
struct TImageOutcome {
  bool Prepared = false;  // prepared from its file here: Info and SaturationLevel are new
  std::string Error;      // preparing failed
  std::string Info;
  double SaturationLevel = 0;
  TDoubleImage Plane;  // only for the entry that keeps its plane
  TSHImageEval Eval;
  std::exception_ptr Failure;
};

// The shared, read-only inputs of every image.
struct TImageInputs {
  const TSHReference& Reference;
  const TSHOptions& Options;
  const TOrvoCalibMasters* Masters;
  const std::string& MastersError;
  int KeepPlane;
  bool CopyKeptPlane;  // the entry that keeps its plane gets a copy instead of a second reading
  TEarlyReads* Early;
};

// The samples of the entry's file that were read early, waited for; empty where none were. Each
// entry's are taken by one thread, once.
TGreySamples TakeEarly(TEarlyReads* early, int index) {
  if (early == nullptr || index >= static_cast<int>(early->Samples.size()) ||
      !early->Samples[index].valid()) {
    return {};
  }
  try {
    return early->Samples[index].get();
  } catch (...) {
    // Loading the file at its turn says what went wrong.
    return {};
  }
}

// The samples of an image's file read ahead of its turn, as far as it comes to be prepared at
// all (empty for files other than plain grey PNGs: they are loaded at their turn).
TGreySamples ReadStep(const TImageWork& work, const TImageInputs& in,
                      const std::atomic<bool>& cancel) {
  if (cancel || work.Plane != nullptr || !in.MastersError.empty()) return {};
  TGreySamples early = TakeEarly(in.Early, work.Index);
  return early.Values.empty() ? ReadGreySamples(work.FileName) : std::move(early);
}

// The image prepared into a plane that takes over `memory` (unless it is prepared already)
// and measured on `threads` threads in the worker's `field`, which takes the plane over for its
// signal. Returns the plane's storage for the worker's next image.
TDoubleImage MeasureStep(TGreySamples&& samples, const TImageWork& work, const TImageInputs& in,
                         const std::atomic<bool>& cancel, TSpotField& field, TDoubleImage memory,
                         int threads, TImageOutcome& out) {
  // A stop drops the image here rather than after its longest step.
  if (cancel) return memory;
  try {
    if (work.Plane != nullptr) {
      out.Eval = EvaluateImage(*work.Plane, work.SaturationLevel, in.Reference, in.Options, field,
                               threads);
      return memory;
    }
    if (!in.MastersError.empty()) {
      out.Error = in.MastersError;
      return memory;
    }
    TPreparedImage prepared = PrepareImage(std::move(samples), work.FileName, in.Options.Channel,
                                           in.Masters, std::move(memory), threads);
    if (!prepared.Ok) {
      out.Error = std::move(prepared.Error);
      return std::move(prepared.Plane);
    }
    out.Prepared = true;
    out.Info = std::move(prepared.Info);
    out.SaturationLevel = prepared.SaturationLevel;
    if (in.CopyKeptPlane && work.Index == in.KeepPlane) out.Plane = prepared.Plane;
    out.Eval = EvaluateImageInPlace(std::move(prepared.Plane), prepared.SaturationLevel,
                                    in.Reference, in.Options, field, threads);
  } catch (...) {
    out.Failure = std::current_exception();
  }
  return std::move(field.Signal);
}

// Unless it was copied, the entry that keeps its plane gets it prepared once more after its
// evaluation, into the storage of the worker's plane (the field's signal has overwritten the
// first one): for a large frame cheaper at the peak than a third full-size plane beside the
// field. `samples` were read for it meanwhile, or are empty.
void KeepPlane(TGreySamples&& samples, const TImageWork& work, const TImageInputs& in, int threads,
               TDoubleImage& plane, TImageOutcome& out) {
  try {
    TPreparedImage prepared = PrepareImage(std::move(samples), work.FileName, in.Options.Channel,
                                           in.Masters, std::move(plane), threads);
    if (prepared.Ok) out.Plane = std::move(prepared.Plane);
  } catch (...) {
    out.Failure = std::current_exception();
  }
}

// first() on this thread while second() runs on a thread of its own, or one after the other
// where no thread is to be had. Not a parallel region of two: first()'s own regions would be
// nested in it, and libgomp starts and ends fresh threads for every nested region. Neither may
// throw.
template <typename First, typename Second>
void OnTwoThreads(const First& first, const Second& second) {
  std::thread helper;
  try {
    helper = std::thread(second);
  } catch (const std::system_error&) {
    first();
    second();
    return;
  }
  first();
  helper.join();
}

// One worker's images, one after the other on `threads` threads: take() hands out the next
// image's place in `works` (-1: none left), deliver(n, outcome) takes its outcome and returns
// false to end the work. With read_ahead the next image's file is read on one of the threads
// while the current image is measured on the others. The worker's spot field and plane serve
// one image after the other, so that it touches fresh memory for its first image only.
template <typename Take, typename Deliver>
void WorkOnImages(const std::vector<TImageWork>& works, const TImageInputs& in,
                  const std::atomic<bool>& cancel, int threads, bool read_ahead, const Take& take,
                  const Deliver& deliver) {
  TSpotField field;
  TDoubleImage plane;    // the plane of the image before, lent to the next one
  TGreySamples current;  // the samples of image n, when they were read ahead
  int n = take();
  while (n >= 0) {
    if (current.Values.empty()) current = TakeEarly(in.Early, works[n].Index);
    const int m = read_ahead ? take() : -1;
    TGreySamples next;
    TImageOutcome out;
    const auto measure = [&](int measure_threads) {
      plane = MeasureStep(std::move(current), works[n], in, cancel, field, std::move(plane),
                          measure_threads, out);
    };
    // The entry that keeps its plane comes last: meanwhile the reading thread reads its file
    // once more.
    const bool keeps =
        works[n].Index == in.KeepPlane && works[n].Plane == nullptr && !in.CopyKeptPlane;
    TGreySamples again;
    if (m >= 0) {
      OnTwoThreads([&] { measure(threads - 1); }, [&] { next = ReadStep(works[m], in, cancel); });
    } else if (keeps && read_ahead) {
      OnTwoThreads([&] { measure(threads - 1); }, [&] { again = ReadStep(works[n], in, cancel); });
    } else {
      measure(threads);
    }
    if (keeps && out.Prepared && !cancel) {
      KeepPlane(std::move(again), works[n], in, threads, plane, out);
    }
    if (!deliver(n, std::move(out))) return;
    n = read_ahead ? m : take();
    current = std::move(next);
  }
}

// Puts an image's outcome into its entry, as preparing the entry and evaluating it would.
void StoreOutcome(TSHImageItem& item, TImageOutcome& out) {
  if (!out.Error.empty()) {
    item.Loaded = false;
    item.LoadError = out.Error;
    item.Plane = TDoubleImage();
    item.Eval.ErrorText = std::move(out.Error);
    return;
  }
  if (out.Prepared) {
    item.Loaded = true;
    item.LoadError.clear();
    item.Info = std::move(out.Info);
    item.SaturationLevel = out.SaturationLevel;
  }
  if (!out.Plane.empty()) item.Plane = std::move(out.Plane);
  item.Eval = std::move(out.Eval);
}

// Three quarters of the memory at hand (0: unknown): the rest is the program's and what others
// start meanwhile.
uint64_t RunRoom(const TEvaluationRun& run) {
  const uint64_t available = run.MemoryBytes > 0 ? run.MemoryBytes : AvailableMemoryBytes();
  return available / 4 * 3;
}

// Empty when one image of width x height pixels fits into the room (RunRoom), else why not.
std::string MemoryProblem(uint64_t room, int width, int height, const std::string& file) {
  const uint64_t per_image = ProjectedImageBytes(width, height);
  if (room == 0 || per_image <= room) return "";
  return std::filesystem::path(file).filename().string() + ": " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels need about " +
         std::to_string((per_image + kMiB - 1) / kMiB) + " MiB to evaluate, more than the " +
         std::to_string(room / kMiB) + " MiB of memory at hand.";
}

// True when the entry holds its prepared plane, which it is then evaluated from.
bool HasPreparedPlane(const TSHImageItem& item) { return item.Loaded && !item.Plane.empty(); }

// The enabled entries in the order the workers take them: in list order, with the one that
// keeps its plane last, so that its worker need not take a new plane for another image while
// that one is kept.
std::vector<int> WorkOrder(const TSHImageItems& items, int keep_plane) {
  std::vector<int> order;
  for (int k = 0; k < static_cast<int>(items.size()); ++k) {
    if (items[k].Enabled) order.push_back(k);
  }
  std::stable_partition(order.begin(), order.end(), [&](int k) { return k != keep_plane; });
  return order;
}

// What the images in work may take, never more than the memory at hand allows either.
uint64_t RunBudget(const TEvaluationRun& run, uint64_t room) {
  const uint64_t budget = run.BudgetBytes > 0 ? run.BudgetBytes : kImageBudgetBytes;
  return room > 0 ? std::min(budget, room) : budget;
}

int RunThreads(const TEvaluationRun& run) {
  return run.Threads > 0 ? run.Threads : omp_get_max_threads();
}

}  // namespace

TEarlyReads ReadImagesEarly(const TSHMeasurement& measurement, const TEvaluationRun& run) {
  TEarlyReads early;
  const TSHImageItems& items = measurement.Images;
  const std::vector<int> order = WorkOrder(items, run.KeepPlane);
  int width = 0;
  int height = 0;
  const uint64_t room = RunRoom(run);
  if (order.empty() || !ReadPngSize(items[order[0]].FileName, width, height) ||
      !MemoryProblem(room, width, height, items[order[0]].FileName).empty()) {
    return early;
  }
  const int threads = RunThreads(run);
  const TImageWorkPlan plan = PlanImageWork(threads, static_cast<int>(order.size()), width, height,
                                            RunBudget(run, room), room);
  // The reference is built meanwhile on up to kMaxThreadsPerImage threads.
  const int readers = std::min(plan.Workers, std::max(threads - kMaxThreadsPerImage, 1));
  early.Samples.resize(items.size());
  for (int r = 0; r < readers; ++r) {
    const TSHImageItem& item = items[order[r]];
    if (HasPreparedPlane(item)) continue;
    try {
      early.Samples[order[r]] =
          std::async(std::launch::async, [file = item.FileName] { return ReadGreySamples(file); });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the workers read the files themselves
    }
  }
  return early;
}

int EvaluateAllImages(TSHMeasurement& measurement, const TSHReference& reference,
                      const TEvaluationRun& run) {
  TSHImageItems& items = measurement.Images;
  for (TSHImageItem& item : items) item.Eval = TSHImageEval();
  const std::vector<int> order = WorkOrder(items, run.KeepPlane);
  const int count = static_cast<int>(order.size());
  if (count == 0) return 0;

  // The masters are built here, once, and shared by every worker.
  std::string masters_error;
  const TOrvoCalibMasters* masters = DarkMasters(measurement, masters_error);

  // Every image must have the reference's size. Without one known, the first image tells it:
  // prepared here, it is then evaluated from its plane.
  const int first = *std::min_element(order.begin(), order.end());
  int width = reference.Width;
  int height = reference.Height;
  if (width < 1 || height < 1) {
    const bool prepared = masters_error.empty() && PrepareImageItem(measurement, first).empty();
    width = prepared ? items[first].Plane.width() : 0;
    height = prepared ? items[first].Plane.height() : 0;
  }
  const uint64_t room = RunRoom(run);
  const std::string memory_error = MemoryProblem(room, width, height, items[first].FileName);
  if (!memory_error.empty()) {
    for (const int k : order) items[k].Eval.ErrorText = memory_error;
    return 0;
  }
  const uint64_t budget = RunBudget(run, room);
  const TImageWorkPlan plan = PlanImageWork(RunThreads(run), count, width, height, budget, room);
  // A small frame's copy takes less than the budget's margin and less time than reading and
  // preparing its file again (a frame of 1280 x 960 took 27 ms to prepare, 5 ms to copy).
  const uint64_t plane_bytes =
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * sizeof(double);
  const bool copy_kept = plane_bytes <= budget / 16;
  const TImageInputs inputs{reference,     measurement.Options, masters,  masters_error,
                            run.KeepPlane, copy_kept,           run.Early};

  std::vector<TImageWork> works;
  for (const int k : order) {
    TImageWork work{k, items[k].FileName, nullptr, 0};
    if (HasPreparedPlane(items[k])) {
      work.Plane = &items[k].Plane;
      work.SaturationLevel = items[k].SaturationLevel;
    }
    works.push_back(std::move(work));
  }
  // Planes that no worker evaluates from go before the workers take memory of their own.
  for (int k = 0; k < static_cast<int>(items.size()); ++k) {
    if (k != run.KeepPlane && !items[k].Enabled) items[k].Plane = TDoubleImage();
  }

  int valid = 0;
  std::vector<TImageOutcome> outcomes(count);
  std::vector<char> ready(count, 0);
  std::atomic<int> next = 0;
  std::atomic<bool> cancel = false;
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable finished;

  // Image n reported to the caller, which may give up here.
  const auto report = [&](int n) { return !run.Progress || run.Progress(n + 1, count); };
  // Image n into its entry; false when its worker failed, which ends the evaluation.
  const auto gather = [&](int n) {
    TImageOutcome& out = outcomes[n];
    if (out.Failure) {
      failure = out.Failure;
      return false;
    }
    TSHImageItem& item = items[works[n].Index];
    StoreOutcome(item, out);
    if (item.Eval.Valid) ++valid;
    // A plane prepared before the run is no longer needed once its image is evaluated.
    if (works[n].Index != run.KeepPlane) item.Plane = TDoubleImage();
    return true;
  };
  // The calling thread works on the images itself, reporting before each one and gathering
  // after it.
  const auto in_order = [&] {
    int n = 0;
    bool going = true;
    WorkOnImages(
        works, inputs, cancel, plan.Threads, plan.ReadAhead,
        [&] { return going && n < count && report(n) ? n++ : -1; },
        [&](int k, TImageOutcome&& out) {
          outcomes[k] = std::move(out);
          going = gather(k);
          return going;
        });
  };
  // The calling thread reports and gathers in image order while the workers evaluate.
  const auto gather_all = [&] {
    for (int n = 0; n < count && report(n); ++n) {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return ready[n] != 0; });
      lock.unlock();
      if (!gather(n)) break;
    }
  };
  // Each worker takes the next image in list order; once the caller gave up, the images left
  // are handed back at once, unevaluated.
  const auto work = [&](int threads) {
    WorkOnImages(
        works, inputs, cancel, threads, plan.ReadAhead && threads > 1,
        [&] {
          const int n = next++;
          return n < count ? n : -1;
        },
        [&](int n, TImageOutcome&& out) {
          if (out.Failure) cancel = true;
          const std::lock_guard lock(mutex);
          outcomes[n] = std::move(out);
          ready[n] = 1;
          finished.notify_all();
          return true;
        });
  };
  // Runs on the calling thread; an exception of the progress callback leaves the workers to
  // finish and is thrown on.
  const auto guarded = [&](const auto& step) {
    try {
      step();
    } catch (...) {
      failure = std::current_exception();
    }
    cancel = true;
  };

  // The workers are threads of their own rather than a parallel region, so that their parallel
  // regions are not nested: libgomp starts and ends fresh threads for every nested region (a
  // job of five images started 140 of them), while a thread's own regions reuse its team.
  std::vector<std::thread> workers;
  if (plan.Workers > 1) {
    try {
      for (int w = 0; w < plan.Workers; ++w) workers.emplace_back(work, WorkerThreads(plan, w));
    } catch (const std::system_error&) {
      // Fewer threads than planned: those started take all the images between them.
    }
  }
  if (workers.empty()) {
    in_order();
  } else {
    guarded(gather_all);
    for (std::thread& worker : workers) worker.join();
  }
  // Only the entry shown keeps a plane, whether it was evaluated from it or prepared anew.
  for (int k = 0; k < static_cast<int>(items.size()); ++k) {
    if (k != run.KeepPlane) items[k].Plane = TDoubleImage();
  }
  if (failure) std::rethrow_exception(failure);
  return valid;
}

TSHCollectedEvals CollectEvaluations(const TSHMeasurement& measurement) {
  TSHCollectedEvals collected;
  for (int k = 0; k < static_cast<int>(measurement.Images.size()); ++k) {
    const TSHImageItem& item = measurement.Images[k];
    if (!item.Enabled || !item.Eval.Valid) continue;
    collected.Evals.push_back(item.Eval);
    collected.Indices.push_back(k);
  }
  return collected;
}

}  // namespace orvo

/*
 * Decodes camera RAW files through a LibRaw that is opened at run time instead of linked, so the
 * program also starts without it. One binding is made on first use and shared by all reads; its
 * error text tells whether the entry points may be called. A read opens a TRawSession over the
 * file's bytes, checks the claimed sensor size, unpacks, collects the camera data, and then copies
 * the Bayer mosaic or falls back to LibRaw's own RGB processing. The exposure query stops after
 * opening, since it needs no pixels.
 */
#include "imageio/camera_raw.h"

#include <libraw/libraw.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/platform_files.h"
#include "common/platform_library.h"
#include "common/platform_paths.h"
#include "common/text.h"
#include "imageio/image_limits.h"
#include "imageio/image_load.h"

namespace orvo {

namespace {

// Larger than the RAW file of any camera with a plane within kMaxImagePlanePixels; the file is
// held in memory while LibRaw decodes it.
constexpr uint64_t kMaxRawFileBytes = uint64_t{1} << 30;

// LibRaw's failures to open or unpack a file: its own texts ("Input/output error") do not say
// that the file, not the program, is at fault.
std::string DamagedText(const std::string& libraw_text) {
  return "damaged or not a camera RAW file (" + libraw_text + ")";
}

// The entry points, typed from LibRaw's own declarations so that a changed signature fails to
// compile instead of misbehaving at run time.
struct TLibRawApi {
  decltype(&libraw_init) init = nullptr;
  decltype(&libraw_open_buffer) open_buffer = nullptr;
  decltype(&libraw_unpack) unpack = nullptr;
  decltype(&libraw_raw2image) raw2image = nullptr;
  decltype(&libraw_dcraw_process) dcraw_process = nullptr;
  decltype(&libraw_get_iwidth) get_iwidth = nullptr;
  decltype(&libraw_get_iheight) get_iheight = nullptr;
  decltype(&libraw_get_color_maximum) get_color_maximum = nullptr;
  decltype(&libraw_close) close = nullptr;
  decltype(&libraw_dcraw_make_mem_image) dcraw_make_mem_image = nullptr;
  decltype(&libraw_dcraw_clear_mem) dcraw_clear_mem = nullptr;
  decltype(&libraw_strerror) strerror = nullptr;
  decltype(&libraw_get_iparams) get_iparams = nullptr;
  decltype(&libraw_get_imgother) get_imgother = nullptr;
  decltype(&libraw_set_output_bps) set_output_bps = nullptr;
  decltype(&libraw_set_no_auto_bright) set_no_auto_bright = nullptr;
  decltype(&libraw_set_output_color) set_output_color = nullptr;
  decltype(&libraw_set_gamma) set_gamma = nullptr;
  decltype(&libraw_set_user_mul) set_user_mul = nullptr;
  decltype(&libraw_version) version = nullptr;
};

// Either every pointer in `api` is set and `error` is empty, or `error` holds the reason and
// `handle` and the pointers are null. Checking `error` is therefore enough before any call.
struct TLibRawBinding {
  void* handle = nullptr;
  TLibRawApi api;
  std::string error;  // empty when bound
};

// A filled `error` makes every later call return at once. BindLibRaw can so list its entries
// without testing each result, and the message names the first missing one.
template <typename F>
bool BindEntry(void* handle, const char* name, F& target, std::string& error) {
  if (!error.empty()) return false;
  void* symbol = SharedLibrarySymbol(handle, name);
  if (symbol == nullptr) {
    error = std::string("LibRaw without ") + name;
    return false;
  }
  target = reinterpret_cast<F>(symbol);
  return true;
}

// Only a candidate that cannot be opened leads on to the next. Once one opens, the search is over,
// and a missing entry point in it is an error even if a later candidate would have had it.
TLibRawBinding BindLibRaw(const TStringArray& candidates) {
  TLibRawBinding binding;
  for (const std::string& candidate : candidates) {
    std::error_code ec;
    const bool has_folder = candidate.find('/') != std::string::npos;
    // A candidate with a slash must be an existing regular file. A bare library name skips this
    // test because the system's loader searches its own folders for it.
    if (has_folder && !std::filesystem::is_regular_file(candidate, ec)) continue;
    binding.handle = OpenSharedLibrary(candidate);
    if (binding.handle != nullptr) break;
  }
  if (binding.handle == nullptr) {
    std::string list;
    for (const std::string& candidate : candidates) list += (list.empty() ? "" : ", ") + candidate;
    binding.error = "LibRaw not found (" + list + ")";
    return binding;
  }
  void* h = binding.handle;
  TLibRawApi& a = binding.api;
  std::string& e = binding.error;
  BindEntry(h, "libraw_init", a.init, e);
  BindEntry(h, "libraw_open_buffer", a.open_buffer, e);
  BindEntry(h, "libraw_unpack", a.unpack, e);
  BindEntry(h, "libraw_raw2image", a.raw2image, e);
  BindEntry(h, "libraw_dcraw_process", a.dcraw_process, e);
  BindEntry(h, "libraw_get_iwidth", a.get_iwidth, e);
  BindEntry(h, "libraw_get_iheight", a.get_iheight, e);
  BindEntry(h, "libraw_get_color_maximum", a.get_color_maximum, e);
  BindEntry(h, "libraw_close", a.close, e);
  BindEntry(h, "libraw_dcraw_make_mem_image", a.dcraw_make_mem_image, e);
  BindEntry(h, "libraw_dcraw_clear_mem", a.dcraw_clear_mem, e);
  BindEntry(h, "libraw_strerror", a.strerror, e);
  BindEntry(h, "libraw_get_iparams", a.get_iparams, e);
  BindEntry(h, "libraw_get_imgother", a.get_imgother, e);
  BindEntry(h, "libraw_set_output_bps", a.set_output_bps, e);
  BindEntry(h, "libraw_set_no_auto_bright", a.set_no_auto_bright, e);
  BindEntry(h, "libraw_set_output_color", a.set_output_color, e);
  BindEntry(h, "libraw_set_gamma", a.set_gamma, e);
  BindEntry(h, "libraw_set_user_mul", a.set_user_mul, e);
  BindEntry(h, "libraw_version", a.version, e);
  // Pointers into a closed library would dangle, so the entries bound before the failure are
  // cleared together with the handle.
  if (!e.empty()) {
    CloseSharedLibrary(h);
    binding.handle = nullptr;
    binding.api = TLibRawApi();
  }
  return binding;
}

const TLibRawBinding& Binding() {
  // The static lives until the process ends, so the `api` reference a TRawSession keeps stays
  // valid. A failed binding is kept as well, and no later call tries again.
  static const TLibRawBinding binding = BindLibRaw(CameraRawLibraryCandidates());
  return binding;
}

std::string Message(const TLibRawApi& api, int code) {
  const char* text = api.strerror(code);
  return text != nullptr ? text : "error " + std::to_string(code);
}

// Owns the file's bytes and the LibRaw handle reading them; the bytes must outlive the handle.
class TRawSession {
 public:
  explicit TRawSession(const TLibRawApi& api) : api_(api) {}
  // Two copies would both close the same LibRaw handle.
  TRawSession(const TRawSession&) = delete;
  TRawSession& operator=(const TRawSession&) = delete;
  ~TRawSession() {
    // The destructor's body runs before the members are destroyed, so LibRaw is closed while
    // `bytes_` still exists.
    if (data_ != nullptr) api_.close(data_);
  }

  bool Open(const std::string& file, std::string& error) {
    if (!ReadInputFile(file, kMaxRawFileBytes, bytes_, error)) return false;
    if (bytes_.empty()) {
      error = "empty file";
      return false;
    }
    data_ = api_.init(0);
    if (data_ == nullptr) {
      error = "LibRaw: libraw_init failed";
      return false;
    }
    // LibRaw reads from this buffer instead of copying it, so `bytes_` must not change from here
    // on. When the open fails, `data_` stays set and the destructor still closes the handle.
    const int code = api_.open_buffer(data_, bytes_.data(), bytes_.size());
    if (code != 0) {
      error = DamagedText("LibRaw: " + Message(api_, code));
      return false;
    }
    return true;
  }

  libraw_data_t* data() const { return data_; }

 private:
  const TLibRawApi& api_;
  std::string bytes_;
  libraw_data_t* data_ = nullptr;
};

// Needs only an opened file, not an unpacked one, which is what CameraRawExposureTime relies on.
void ReadCameraInfo(const TLibRawApi& api, libraw_data_t* data, TOrvoCameraRaw& raw) {
  raw.ExposureTime = std::nan("");
  raw.Iso = std::nan("");
  if (const libraw_imgother_t* other = api.get_imgother(data)) {
    // A shutter time or ISO speed of 0 or less is no usable value, so the field keeps its NaN.
    if (other->shutter > 0) raw.ExposureTime = other->shutter;
    if (other->iso_speed > 0) raw.Iso = other->iso_speed;
  }
  if (const libraw_iparams_t* params = api.get_iparams(data)) {
    // Make and model are fixed-size arrays; strnlen keeps the read inside them even when no
    // terminating zero is present.
    const std::string_view make =
        TrimControls(std::string_view(params->make, strnlen(params->make, sizeof(params->make))));
    const std::string_view model = TrimControls(
        std::string_view(params->model, strnlen(params->model, sizeof(params->model))));
    raw.Camera = TrimControls(std::string(make) + " " + std::string(model));
  }
}

// The colour index of the filter word at (row, col), as dcraw and LibRaw define it.
int FilterColour(unsigned filters, int row, int col) {
  // The word holds 16 two-bit colours, covering 8 rows of 2 columns. For 0x94949494 the shifts at
  // (0,0), (0,1), (1,0) and (1,1) are 0, 2, 4 and 6, which give the colours 0, 1, 1 and 2, or RGGB
  // with the letters "RGBG".
  return static_cast<int>((filters >> (2 * (((2 * row) & 14) | (col & 1)))) & 3);
}

// Bayer path: copies the mosaic when the filter word names one of the four patterns.
bool ReadMosaic(const TLibRawApi& api, libraw_data_t* data, unsigned filters,
                std::string_view cdesc, TOrvoCameraRaw& raw, std::string& error) {
  // Spreads the unpacked sensor values over data->image, four channels per pixel, without
  // interpolating. The width and height read below are those of this array, so they also give its
  // row stride.
  int code = api.raw2image(data);
  if (code != 0) {
    error = "LibRaw raw2image: " + Message(api, code);
    return false;
  }
  const int width = api.get_iwidth(data);
  const int height = api.get_iheight(data);
  if (data->image == nullptr || width < 1 || height < 1) {
    error = "LibRaw: no image data";
    return false;
  }
  std::string pattern;
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 2; ++col) {
      const auto c = static_cast<size_t>(FilterColour(filters, row, col));
      // Colour 3 is the second green. When the description has only three letters, as in "RGB", it
      // has no letter of its own and counts as G.
      const char letter = c < cdesc.size() ? cdesc[c] : 'G';
      // Lower-case letters are raised to upper case, 'g' (103) to 'G' (71), so that the comparison
      // below needs only one spelling.
      pattern += letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 32) : letter;
    }
  }
  if (pattern != "RGGB" && pattern != "BGGR" && pattern != "GRBG" && pattern != "GBRG") {
    return true;  // not a plain Bayer cell: the caller processes the image instead
  }
  raw.Mosaic = TDoubleImage(width, height);
  for (int y = 0; y < height; ++y) {
    double* out = raw.Mosaic.row(y);
    const ushort(*in)[4] = data->image + static_cast<size_t>(y) * static_cast<size_t>(width);
    // Along a row the colour depends only on whether the column is even or odd, so two lookups
    // serve the whole row. In an RGGB cell row 0 takes channels 0 and 1, and row 1 takes channels
    // 1 and 2.
    const int even = FilterColour(filters, y, 0);
    const int odd = FilterColour(filters, y, 1);
    for (int x = 0; x < width; ++x) out[x] = in[x][(x & 1) ? odd : even];
  }
  raw.Pattern = pattern;
  // Set only once the mosaic is filled; ReadCameraRaw reads this flag to decide whether the image
  // still needs processing.
  raw.IsBayer = true;
  raw.Width = width;
  raw.Height = height;
  return true;
}

// Every other sensor: LibRaw's own processing into linear 16-bit RGB in the camera's colours.
bool ReadProcessed(const TLibRawApi& api, libraw_data_t* data, TOrvoCameraRaw& raw,
                   std::string& error) {
  // All of these settings must come before dcraw_process, which applies them. A gamma power and
  // slope of 1 keep the values linear, no automatic brightening keeps the scale independent of the
  // picture's content, colour space 0 leaves the camera's own colours, and multipliers of 1 keep
  // the channels free of white balance.
  api.set_output_bps(data, 16);
  api.set_gamma(data, 0, 1.0f);
  api.set_gamma(data, 1, 1.0f);
  api.set_no_auto_bright(data, 1);
  api.set_output_color(data, 0);
  for (int i = 0; i < 4; ++i) api.set_user_mul(data, i, 1.0f);
  int code = api.dcraw_process(data);
  if (code != 0) {
    error = "LibRaw process: " + Message(api, code);
    return false;
  }
  code = 0;
  // The returned image is a separate block that LibRaw allocated, so each path below that has it
  // must release it with dcraw_clear_mem.
  libraw_processed_image_t* image = api.dcraw_make_mem_image(data, &code);
  if (image == nullptr) {
    error = "LibRaw image: " + Message(api, code);
    return false;
  }
  const size_t width = image->width;
  const size_t height = image->height;
  const size_t k = image->colors;
  // The loops below trust these numbers, so the buffer must hold all the samples: 6000 x 4000
  // pixels of 3 colours need 144,000,000 bytes. A larger buffer is accepted.
  if (image->bits != 16 || k < 1 || width < 1 || height < 1 ||
      image->data_size < width * height * k * 2) {
    api.dcraw_clear_mem(image);
    error = "LibRaw: unexpected output image";
    return false;
  }
  raw.R = TDoubleImage(static_cast<int>(width), static_cast<int>(height));
  // The copies only give G and B the size of R; every value is overwritten below.
  raw.G = raw.R;
  raw.B = raw.R;
  // Missing colours repeat the last one present. One colour gives the indices 0, 0, 0 and so a
  // grey image, two give 0, 1, 1, and three or more give 0, 1, 2, with a fourth colour left out.
  const size_t g_at = k < 3 ? k - 1 : 1;
  const size_t b_at = k < 4 ? k - 1 : 2;
  for (size_t y = 0; y < height; ++y) {
    double* r_row = raw.R.row(static_cast<int>(y));
    double* g_row = raw.G.row(static_cast<int>(y));
    double* b_row = raw.B.row(static_cast<int>(y));
    for (size_t x = 0; x < width; ++x) {
      const unsigned char* pixel = image->data + ((y * width + x) * k) * 2;
      auto sample = [pixel](size_t i) {
        uint16_t v;
        // The data is a plain byte array, so each sample is copied out instead of being read
        // through a uint16_t pointer, which would break the aliasing rules.
        std::memcpy(&v, pixel + 2 * i, 2);
        return static_cast<double>(v);
      };
      r_row[x] = sample(0);
      g_row[x] = sample(g_at);
      b_row[x] = sample(b_at);
    }
  }
  api.dcraw_clear_mem(image);
  // Replaces the sensor maximum that ReadCameraRaw stored earlier, since the samples now use the
  // 16-bit output scale.
  raw.MaxValue = 65535;
  raw.Width = static_cast<int32_t>(width);
  raw.Height = static_cast<int32_t>(height);
  return true;
}

}  // namespace

TStringArray CameraRawLibraryCandidates() {
  // Only the soname of the headers this file was compiled with: the structures read from the
  // library must have the layout those headers describe.
  const std::string soname = "libraw.so." + std::to_string(LIBRAW_SHLIB_CURRENT);
  TStringArray candidates;
  const std::filesystem::path folder = ProgramFolder();
  // With an empty program folder the joined paths would be relative and would pick up a library
  // from the current directory.
  if (!folder.empty()) {
    candidates.push_back((folder / "lib" / soname).string());
    candidates.push_back((folder / soname).string());
  }
  candidates.push_back(soname);
  // LibRaw's reentrant build has the same interface under another name, and some systems may
  // install only that one.
  candidates.push_back("libraw_r.so." + std::to_string(LIBRAW_SHLIB_CURRENT));
  return candidates;
}

// Works on a binding of its own, so a probe neither fills nor changes the one that Binding()
// keeps.
std::string ProbeLibRaw(const TStringArray& candidates) {
  TLibRawBinding binding = BindLibRaw(candidates);
  CloseSharedLibrary(binding.handle);
  return binding.error;
}

bool LoadLibRaw() { return Binding().error.empty(); }

bool ReadCameraRaw(const std::string& file, TOrvoCameraRaw& raw, std::string& error) {
  // Cleared first so that a reused object shows nothing of an earlier file, even when this read
  // fails at once.
  raw = TOrvoCameraRaw();
  error.clear();
  const TLibRawBinding& binding = Binding();
  if (!binding.error.empty()) {
    error = binding.error;
    return false;
  }
  const TLibRawApi& api = binding.api;
  TRawSession session(api);
  if (!session.Open(file, error)) return false;
  libraw_data_t* data = session.data();
  // The sensor size the file claims, before LibRaw unpacks (allocates) anything for it.
  error = ImageSizeProblem(data->sizes.raw_width, data->sizes.raw_height);
  if (!error.empty()) return false;
  const int code = api.unpack(data);
  if (code != 0) {
    error = DamagedText("LibRaw unpack: " + Message(api, code));
    return false;
  }
  ReadCameraInfo(api, data, raw);
  // Valid for the mosaic path; ReadProcessed overwrites it with its own maximum.
  raw.MaxValue = api.get_color_maximum(data);

  const libraw_iparams_t* params = api.get_iparams(data);
  const unsigned filters = params != nullptr ? params->filters : 0;
  const std::string_view cdesc = params != nullptr
                                     ? std::string_view(params->cdesc, strnlen(params->cdesc, 5))
                                     : std::string_view();
  // The filter words 0, 1 and 9 are special values in LibRaw and do not pack a repeating colour
  // cell, so FilterColour must not be applied to them. Without parameters the word is 0, which
  // also leads to the processed path.
  const bool bayer = filters != 0 && filters != 1 && filters != 9 && params != nullptr &&
                     params->colors == 3 && cdesc.size() >= 3;
  bool ok = true;
  if (bayer) ok = ReadMosaic(api, data, filters, cdesc, raw, error);
  // Also reached when ReadMosaic succeeded but found a cell that is not one of the four Bayer
  // patterns; IsBayer is then still false.
  if (ok && !raw.IsBayer) ok = ReadProcessed(api, data, raw, error);
  // By now the camera data and MaxValue are filled in, so a failure resets `raw` and the caller
  // never gets a partial result.
  if (!ok) {
    const std::string message = error;
    raw = TOrvoCameraRaw();
    error = message;
  }
  return ok;
}

double CameraRawExposureTime(const std::string& file) {
  const double unknown = std::nan("");
  // Asked first, so that other files neither cause LibRaw to be loaded nor are read into memory.
  if (!IsCameraRawFile(file)) return unknown;
  const TLibRawBinding& binding = Binding();
  if (!binding.error.empty()) return unknown;
  TRawSession session(binding.api);
  std::string error;
  if (!session.Open(file, error)) return unknown;
  TOrvoCameraRaw raw;
  // Runs without unpacking the sensor data, which keeps the query much cheaper than ReadCameraRaw.
  ReadCameraInfo(binding.api, session.data(), raw);
  return raw.ExposureTime;
}

}  // namespace orvo

// Reading a full-size 16-bit camera frame from XISF, uncompressed, zlib and lz4hc with byte
// shuffling, and the bilinear demosaic of a mosaic of that size as a ratio to one memcpy of its
// three output planes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "imageio/debayer.h"
#include "imageio/xisf.h"

namespace orvo {
namespace {

constexpr int kWidth = 5472;
constexpr int kHeight = 3648;
constexpr size_t kDataPosition = 4096;

using Bytes = std::vector<uint8_t>;

// Noise on a background with a grid of spots, little-endian UInt16, so the codecs see the
// entropy of a real frame.
const Bytes& FrameSamples() {
  static const Bytes samples = [] {
    Bytes bytes(static_cast<size_t>(kWidth) * kHeight * 2);
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 30);
    size_t i = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double dx = (x % 30) - 15, dy = (y % 30) - 15;
        const double v = 1000 + 30000 * std::exp(-(dx * dx + dy * dy) / 4.5) + noise(rng);
        const auto s = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
        bytes[i++] = static_cast<uint8_t>(s);
        bytes[i++] = static_cast<uint8_t>(s >> 8);
      }
    }
    return bytes;
  }();
  return samples;
}

// Byte i of every item first, for i = 0 .. item_size - 1 (the XISF "+sh" layout).
Bytes Shuffle(const Bytes& in, size_t item_size) {
  const size_t n = in.size() / item_size;
  Bytes out(in.size());
  for (size_t i = 0; i < item_size; ++i) {
    for (size_t k = 0; k < n; ++k) out[i * n + k] = in[k * item_size + i];
  }
  std::copy(in.begin() + static_cast<std::ptrdiff_t>(n * item_size), in.end(),
            out.begin() + static_cast<std::ptrdiff_t>(n * item_size));
  return out;
}

void PutLength(Bytes& out, size_t length) {
  for (; length >= 255; length -= 255) out.push_back(255);
  out.push_back(static_cast<uint8_t>(length));
}

void PutSequence(Bytes& out, const uint8_t* literals, size_t literal_count, size_t offset,
                 size_t match) {
  const size_t match_code = match == 0 ? 0 : match - 4;
  out.push_back(static_cast<uint8_t>((std::min<size_t>(literal_count, 15) << 4) |
                                     std::min<size_t>(match_code, 15)));
  if (literal_count >= 15) PutLength(out, literal_count - 15);
  out.insert(out.end(), literals, literals + literal_count);
  if (match == 0) return;
  out.push_back(static_cast<uint8_t>(offset));
  out.push_back(static_cast<uint8_t>(offset >> 8));
  if (match_code >= 15) PutLength(out, match_code - 15);
}

// A greedy LZ4 block compressor: one hash table of 4-byte prefixes, the first match found is
// taken and extended. The block format is the one lz4hc writes (the codec name only says how
// hard the writer searched); like liblz4 it ends with at least 5 literals.
Bytes Lz4Compress(const Bytes& in) {
  constexpr int kHashBits = 16;
  constexpr size_t kMinEnd = 12;  // no match starts in the last 12 bytes
  std::vector<uint32_t> table(size_t{1} << kHashBits, 0);
  auto hash = [&](size_t pos) {
    uint32_t v;
    std::memcpy(&v, in.data() + pos, 4);
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  Bytes out;
  out.reserve(in.size() / 2);
  size_t anchor = 0;
  size_t pos = 0;
  while (in.size() > kMinEnd && pos < in.size() - kMinEnd) {
    const uint32_t h = hash(pos);
    const size_t candidate = table[h];
    table[h] = static_cast<uint32_t>(pos);
    if (candidate < pos && pos - candidate <= 65535 &&
        std::memcmp(in.data() + candidate, in.data() + pos, 4) == 0) {
      size_t match = 4;
      const size_t limit = in.size() - 5 - pos;
      while (match < limit && in[candidate + match] == in[pos + match]) ++match;
      PutSequence(out, in.data() + anchor, pos - anchor, pos - candidate, match);
      pos += match;
      anchor = pos;
    } else {
      ++pos;
    }
  }
  PutSequence(out, in.data() + anchor, in.size() - anchor, 0, 0);
  return out;
}

Bytes ZlibCompress(const Bytes& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 6) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  out.resize(size);
  return out;
}

// A monolithic XISF file of one UInt16 image whose data block is attached at byte 4096.
Bytes XisfFile(const std::string& compression_attributes, const Bytes& block) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xisf version=\"1.0\"><Image geometry=\"" +
      std::to_string(kWidth) + ":" + std::to_string(kHeight) +
      ":1\" sampleFormat=\"UInt16\" colorSpace=\"Gray\" " + compression_attributes +
      " location=\"attachment:" + std::to_string(kDataPosition) + ":" +
      std::to_string(block.size()) + "\"/></xisf>";
  Bytes file(kDataPosition, 0);
  std::memcpy(file.data(), "XISF0100", 8);
  for (int i = 0; i < 4; ++i) file[8 + i] = static_cast<uint8_t>(xml.size() >> (8 * i));
  std::memcpy(file.data() + 16, xml.data(), xml.size());
  file.resize(kDataPosition + block.size());
  std::memcpy(file.data() + kDataPosition, block.data(), block.size());
  return file;
}

// The three files, written once and removed at exit.
struct XisfFiles {
  std::map<std::string, std::string> paths;
  std::map<std::string, double> block_bytes;
  ~XisfFiles() {
    std::error_code ec;
    for (const auto& [kind, path] : paths) std::filesystem::remove(path, ec);
  }
};

XisfFiles& Files() {
  static XisfFiles files;
  if (!files.paths.empty()) return files;
  const Bytes& samples = FrameSamples();
  const std::string size = std::to_string(samples.size());
  const Bytes zlib = ZlibCompress(samples);
  const Bytes lz4 = Lz4Compress(Shuffle(samples, 2));
  const std::map<std::string, Bytes> contents = {
      {"none", XisfFile("", samples)},
      {"zlib", XisfFile("compression=\"zlib:" + size + "\"", zlib)},
      {"lz4hc+sh", XisfFile("compression=\"lz4hc+sh:" + size + ":2\"", lz4)},
  };
  files.block_bytes = {{"none", static_cast<double>(samples.size())},
                       {"zlib", static_cast<double>(zlib.size())},
                       {"lz4hc+sh", static_cast<double>(lz4.size())}};
  const auto stamp = std::to_string(std::random_device()());
  for (const auto& [kind, bytes] : contents) {
    std::string name = kind;
    std::replace(name.begin(), name.end(), '+', '_');
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("orvo_xisf_bench_" + name + "_" + stamp + ".xisf"))
                                 .string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    files.paths[kind] = path;
  }
  return files;
}

// Every sample of the file as the writer stored it.
bool ReadsBack(const std::string& file, std::string& error) {
  TXisfImage image;
  if (!ReadXisfImage(file, image, error)) return false;
  const Bytes& samples = FrameSamples();
  const double* values = image.Planes[0].data();
  for (size_t i = 0; i < image.Planes[0].size(); ++i) {
    if (values[i] != samples[2 * i] + 256.0 * samples[2 * i + 1]) {
      error = "sample " + std::to_string(i) + " differs";
      return false;
    }
  }
  return true;
}

void BM_ReadXisfImage(benchmark::State& state, const char* kind) {
  XisfFiles& files = Files();
  const std::string& file = files.paths.at(kind);
  std::string error;
  if (!ReadsBack(file, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    TXisfImage image;
    ReadXisfImage(file, image, error);
    benchmark::DoNotOptimize(image.Planes[0].data());
  }
  const double sample_bytes = static_cast<double>(FrameSamples().size());
  state.counters["block_ratio"] = files.block_bytes.at(kind) / sample_bytes;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample_bytes));
}
BENCHMARK_CAPTURE(BM_ReadXisfImage, uncompressed, "none")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadXisfImage, zlib, "zlib")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadXisfImage, lz4hc_sh, "lz4hc+sh")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

const TDoubleImage& Mosaic() {
  static const TDoubleImage mosaic = [] {
    const Bytes& samples = FrameSamples();
    TDoubleImage plane(kWidth, kHeight);
    for (size_t i = 0; i < plane.size(); ++i) {
      plane.data()[i] = samples[2 * i] + 256.0 * samples[2 * i + 1];
    }
    return plane;
  }();
  return mosaic;
}

// Seconds for one memcpy of three planes of the mosaic's size into buffers already touched,
// the best of ten.
double ThreePlaneMemcpySeconds() {
  static const double seconds = [] {
    const TDoubleImage& src = Mosaic();
    const size_t bytes = src.size() * sizeof(double);
    std::vector<double> dst(3 * src.size(), 1.0);
    double best = 1e9;
    for (int i = 0; i < 10; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int p = 0; p < 3; ++p) std::memcpy(dst.data() + p * src.size(), src.data(), bytes);
      benchmark::DoNotOptimize(dst.data());
      best = std::min(best,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  }();
  return seconds;
}

// Seconds to allocate three zeroed planes of the mosaic's size, the best of five: the page faults
// of fresh output planes are part of every demosaic and of no memcpy into touched buffers.
double ThreePlaneAllocSeconds() {
  static const double seconds = [] {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      TDoubleImage r(kWidth, kHeight), g(kWidth, kHeight), b(kWidth, kHeight);
      benchmark::DoNotOptimize(r.data());
      benchmark::DoNotOptimize(g.data());
      benchmark::DoNotOptimize(b.data());
      best = std::min(best,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  }();
  return seconds;
}

void BM_Demosaic(benchmark::State& state) {
  const TDoubleImage& mosaic = Mosaic();
  const double memcpy_seconds = ThreePlaneMemcpySeconds();
  for (auto _ : state) {
    TDoubleImage r, g, b;
    if (!Demosaic(mosaic, "RGGB", 0, 0, odmBilinear, r, g, b)) {
      state.SkipWithError("demosaic failed");
      return;
    }
    benchmark::DoNotOptimize(r.data());
    benchmark::DoNotOptimize(g.data());
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["memcpy_ratio"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * memcpy_seconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["memcpy_ms"] = memcpy_seconds * 1e3;
  state.counters["plane_alloc_ms"] = ThreePlaneAllocSeconds() * 1e3;
}
BENCHMARK(BM_Demosaic)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvo

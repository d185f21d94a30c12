#include "app/system_wavefront_file.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/platform_files.h"
#include "common/text.h"
#include "report/wft_import.h"

namespace orvo {
namespace {

using Json = nlohmann::json;

// A result.json holds some kilobytes per image; this leaves room for the largest sets.
constexpr uint64_t kMaxJsonBytes = 64ull * 1024 * 1024;
// More terms than the highest order any analysis fits (order 10, 66 modes) with room to spare;
// the cap keeps a damaged index from asking for a huge vector.
constexpr int kMaxTerms = 1000;

double NumberAt(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : NAN;
}

// Throws std::runtime_error with the reason when the document is no valid result.
TSystemWavefront FromResult(const Json& doc) {
  if (!doc.is_object() || doc.value("format", std::string()) != "OrvoWave result") {
    throw std::runtime_error("not an OrvoWave result.json.");
  }
  if (!doc.value("valid", false)) throw std::runtime_error("it holds no valid result.");
  TSystemWavefront w;
  const Json& parameters = doc.at("parameters");
  w.WavelengthNm = NumberAt(parameters.at("sensor"), "wavelength_nm");
  w.DiameterMm = NumberAt(parameters.at("system"), "diameter_mm");
  w.TestMode = parameters.at("system").at("test_mode").get<int>();
  const Json& terms = doc.at("zernike").at("terms");
  if (!terms.is_array() || terms.empty()) throw std::runtime_error("it holds no Zernike terms.");
  for (const Json& term : terms) {
    const int j = term.at("j").get<int>();
    if (j < 1 || j >= kMaxTerms) throw std::runtime_error("a Zernike term has no valid index.");
    const double coef = NumberAt(term, "circle_nm");
    const double sigma = NumberAt(term, "circle_sigma_nm");
    if (!std::isfinite(coef)) {
      throw std::runtime_error("Zernike term " + std::to_string(j) + " has no coefficient.");
    }
    const auto index = static_cast<size_t>(j);
    if (w.CircleCoefNm.size() <= index) {
      w.CircleCoefNm.resize(index + 1, 0.0);
      w.CircleSigmaNm.resize(index + 1, 0.0);
    }
    w.CircleCoefNm[index] = coef;
    w.CircleSigmaNm[index] = std::isfinite(sigma) ? sigma : 0.0;
  }
  return w;
}

}  // namespace

bool ReadSystemWavefront(const std::filesystem::path& path, TSystemWavefront& wavefront,
                         std::string& error) {
  if (EqualsIgnoreCase(path.extension().string(), ".wft")) return ReadWft(path, wavefront, error);
  std::string content;
  if (!ReadInputFile(path, kMaxJsonBytes, content, error)) return false;
  try {
    wavefront = FromResult(Json::parse(content));
  } catch (const std::exception& e) {
    // nlohmann's own messages name the key or the position that failed.
    error = path.filename().string() + ": " + e.what();
    return false;
  }
  wavefront.File = path.string();
  return true;
}

}  // namespace orvo

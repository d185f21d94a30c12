#pragma once

// result.json: the whole result of a job in one JSON document for scripts, beside result.ini.

#include <filesystem>
#include <string>
#include <vector>

#include "optics/psf_mtf.h"
#include "shcore/lattice.h"
#include "shcore/measurement.h"
#include "shcore/result.h"

namespace orvo {

// What the document is made of besides the analysis itself.
struct TResultJsonContext {
  std::string Version;             // the program's version text
  std::string JobFile;             // the job's set file
  std::string Time;                // "yyyy-mm-dd hh:nn:ss", local time
  std::vector<std::string> Files;  // the job's outputs written before it, relative names
};

// The document as UTF-8 text: parameters, reference, pupil, every image with its statistics,
// the Zernike terms with sigma and circle fit, the figures, the reliability with its reasons,
// the warnings and the files. A value that was not computed is null; bytes of texts that are no
// valid UTF-8 become U+FFFD, so the text always parses.
std::string ResultJsonText(const TSHMeasurement& measurement, const TSHReference& reference,
                           const TSHResult& result, const TOpticsResult& optics,
                           const TResultJsonContext& context);

// Writes the document through file + ".tmp" and an atomic replace; throws std::runtime_error.
void WriteResultJson(const std::filesystem::path& file, const TSHMeasurement& measurement,
                     const TSHReference& reference, const TSHResult& result,
                     const TOpticsResult& optics, const TResultJsonContext& context);

}  // namespace orvo

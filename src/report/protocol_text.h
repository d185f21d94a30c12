#pragma once

// The text protocol of one analysis: the written record that the protocol file, the protocol
// window and the PDF protocol show.

#include <string>
#include <vector>

#include "common/image_types.h"
#include "optics/psf_mtf.h"
#include "shcore/lattice.h"
#include "shcore/measurement.h"
#include "shcore/result.h"

namespace orvo {

// The protocol lines, none of them holding a line break. The date line shows the local time of
// the call. Free texts (title, paths, file names, messages) come out with every control
// character replaced by a blank and every byte that is not valid UTF-8 by U+FFFD, so that no
// input can split a line or a table cell.
TStringArray BuildProtocolText(const TSHMeasurement& measurement, const TSHReference& reference,
                               const TSHResult& result, const TOpticsResult& optics,
                               const std::string& version);

// The cells of the Zernike table, one row per mode from j = 1: n, m, term, coef, sigma, waves,
// circle fit, and "removed" in an eighth cell for the modes left out of the map.
std::vector<TStringArray> ZernikeTableRows(const TSHMeasurement& measurement,
                                           const TSHResult& result);

// The lines as the protocol file holds them: CR LF after every line, the last included.
std::string ProtocolFileText(const TStringArray& lines);

}  // namespace orvo

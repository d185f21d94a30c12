#pragma once

#include <string>
#include <string_view>

#include "calibration/calibration_masters.h"
#include "common/ini_document.h"

namespace orvo {

// The single dark file of a set (trimmed, when not empty) in front of the dark list.
TOrvoCalibFiles MergeCalibFiles(const std::string& single_dark, const TOrvoCalibFiles& lists);

// The inverse: the first dark becomes the single dark file.
void SplitCalibFiles(const TOrvoCalibFiles& merged, std::string& single_dark,
                     TOrvoCalibFiles& lists);

int CalibFileCount(const TOrvoCalibFiles& files);

// "not chosen", the bare name of a lone dark, or "dark 3, flat 5, flat dark 2 file(s)".
std::string CalibFilesSummary(const std::string& single_dark, const TOrvoCalibFiles& files);

// Stores the lists as Dark2.., Flat1.., FlatDark1.., Bias1.. in `section`, paths relative to
// `folder` when it is not empty.
void WriteCalibLists(IniDocument& ini, std::string_view section, const std::string& folder,
                     const TOrvoCalibFiles& files);

// Reads the lists back; relative paths are taken against `folder`, every path made absolute.
TOrvoCalibFiles ReadCalibLists(const IniDocument& ini, std::string_view section,
                               const std::string& folder);

}  // namespace orvo

/*
 * Converts the calibration file lists between their forms: a single dark plus lists, one merged
 * set of lists, a short text, and numbered INI keys. MergeCalibFiles and SplitCalibFiles move the
 * first dark in and out of the dark list. That dark has its own key elsewhere, so WriteCalibLists
 * and ReadCalibLists both number darks from 2 and must keep agreeing on it.
 */
#include "calibration/calibration_lists.h"

#include <filesystem>
#include <unordered_map>

#include "calibration/relative_paths.h"
#include "common/text.h"

namespace orvo {

namespace {

// Darks are numbered from 2: the set's single dark file has its own key.
int FirstNumber(TOrvoCalibKind kind) { return kind == ockDark ? 2 : 1; }

// Upper bound for the key numbers tried when reading; a list normally ends earlier, at its first
// missing key.
constexpr int kLastNumber = 9999;

}  // namespace

TOrvoCalibFiles MergeCalibFiles(const std::string& single_dark, const TOrvoCalibFiles& lists) {
  TOrvoCalibFiles merged = lists;
  const std::string dark(TrimControls(single_dark));
  if (!dark.empty()) merged[ockDark].insert(merged[ockDark].begin(), dark);
  return merged;
}

void SplitCalibFiles(const TOrvoCalibFiles& merged, std::string& single_dark,
                     TOrvoCalibFiles& lists) {
  lists = merged;
  // Cleared first so that an empty dark list does not leave the caller's old dark in place.
  single_dark.clear();
  if (!lists[ockDark].empty()) {
    single_dark = lists[ockDark].front();
    lists[ockDark].erase(lists[ockDark].begin());
  }
}

int CalibFileCount(const TOrvoCalibFiles& files) {
  size_t count = 0;
  for (const TStringArray& list : files) count += list.size();
  return static_cast<int>(count);
}

std::string CalibFilesSummary(const std::string& single_dark, const TOrvoCalibFiles& files) {
  const TOrvoCalibFiles merged = MergeCalibFiles(single_dark, files);
  const int count = CalibFileCount(merged);
  if (count == 0) return "not chosen";
  // Only a lone dark is shown by name; a lone flat gives "flat 1 file(s)".
  if (count == 1 && merged[ockDark].size() == 1) {
    return std::filesystem::path(merged[ockDark][0]).filename().string();
  }
  std::string text;
  for (TOrvoCalibKind kind : kCalibKinds) {
    if (merged[kind].empty()) continue;
    if (!text.empty()) text += ", ";
    text += AsciiLower(CalibKeyStem(kind)) + " " + std::to_string(merged[kind].size());
  }
  // The lowered key stem "flatdark" is split into two words for display; "flat 5" does not match
  // the search.
  const size_t flat_dark = text.find("flatdark");
  if (flat_dark != std::string::npos) text.replace(flat_dark, 8, "flat dark");
  return text + " file(s)";
}

void WriteCalibLists(IniDocument& ini, std::string_view section, const std::string& folder,
                     const TOrvoCalibFiles& files) {
  for (TOrvoCalibKind kind : kCalibKinds) {
    int number = FirstNumber(kind);
    for (const std::string& file : files[kind]) {
      // Three darks in the list become Dark2, Dark3 and Dark4.
      const std::string value = folder.empty() ? file : PathRelativeTo(file, folder);
      IniWrite(ini, section, CalibKeyStem(kind) + std::to_string(number++), value);
    }
  }
}

TOrvoCalibFiles ReadCalibLists(const IniDocument& ini, std::string_view section,
                               const std::string& folder) {
  // One pass over the section, so a long list costs no search per key.
  std::unordered_map<std::string, const std::string*> values;
  for (const IniSection& s : ini.Sections) {
    if (!EqualsIgnoreCase(s.Name, section)) continue;
    for (const IniEntry& e : s.Entries) {
      // Keys are lowered so that case does not matter, and emplace keeps the first of duplicate
      // keys. The pointers refer into `ini`, which stays unchanged during the call.
      if (!e.Key.empty()) values.emplace(AsciiLower(e.Key), &e.Value);
    }
    // Only the first section of this name is read.
    break;
  }
  TOrvoCalibFiles files;
  for (TOrvoCalibKind kind : kCalibKinds) {
    const std::string stem = AsciiLower(CalibKeyStem(kind));
    for (int number = FirstNumber(kind); number <= kLastNumber; ++number) {
      const auto found = values.find(stem + std::to_string(number));
      // A gap ends the list: Flat1, Flat2 and Flat4 yield two files. A blank value ends it in the
      // same way.
      if (found == values.end()) break;
      const std::string value(TrimControls(*found->second));
      if (value.empty()) break;
      files[kind].push_back(PathFromFolder(value, folder));
    }
  }
  return files;
}

}  // namespace orvo

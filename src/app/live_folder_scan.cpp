/*
 * Finds newly finished image files in a folder by comparing repeated looks at it.
 * StartLiveFolderScan records what is there as already taken; ScanLiveFolder then lists the folder
 * again, compares size and time stamp with the record in TLiveFolderScan, and hands out files that
 * have stayed unchanged long enough. The record is carried from look to look, so the same scan
 * object must be passed each time, with times from the same clock as at the start.
 */
#include "app/live_folder_scan.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <tuple>

#include "imageio/image_load.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;

struct TSeenFile {
  std::string Name;
  std::uintmax_t Size = 0;
  fs::file_time_type Time;
};

// The regular files of the folder; false with the reason when it cannot be listed.
bool ListFiles(const fs::path& folder, std::vector<TSeenFile>& files, std::string& error) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A file's own error is kept apart from the listing's, so one that vanishes midway is left out
    // instead of ending the look as a failure.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    TSeenFile file;
    file.Name = it->path().filename().string();
    file.Size = it->file_size(entry_ec);
    if (entry_ec) continue;  // gone between the listing and the look
    file.Time = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    files.push_back(std::move(file));
  }
  if (ec) {
    error = "The live folder cannot be read: " + folder.string() + " (" + ec.message() + ")";
    return false;
  }
  return true;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes beyond ASCII can be where char is signed.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool IsLiveImageName(const fs::path& file) {
  static const std::vector<std::string> kExtensions = {".fit", ".fits", ".fts", ".xisf", ".png",
                                                       ".tif", ".tiff", ".jpg", ".jpeg", ".bmp"};
  const std::string extension = Lower(file.extension().string());
  if (std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end()) {
    return true;
  }
  const std::vector<std::string>& raw = CameraRawExtensions();
  return std::find(raw.begin(), raw.end(), extension) != raw.end();
}

TLiveFolderScan StartLiveFolderScan(const fs::path& folder, double now_s) {
  TLiveFolderScan scan;
  scan.Folder = folder;
  std::vector<TSeenFile> files;
  std::string ignored;
  ListFiles(folder, files, ignored);
  for (const TSeenFile& file : files) {
    // Marked as taken, the file stays out until its size or time stamp changes; ScanLiveFolder
    // then starts a new state for it with Taken false.
    scan.Files[file.Name] = TLiveFileState{file.Size, file.Time, now_s, true};
  }
  return scan;
}

TLiveScanResult ScanLiveFolder(TLiveFolderScan& scan, double now_s) {
  TLiveScanResult result;
  std::vector<TSeenFile> files;
  // Returning before the record is replaced keeps it through a failed look; with an emptied
  // record, files already taken would come back as new frames.
  if (!ListFiles(scan.Folder, files, result.Error)) return result;
  // Files that went away are forgotten, so the record never outgrows the folder.
  std::map<std::string, TLiveFileState> kept;
  std::vector<TSeenFile> complete;
  for (const TSeenFile& file : files) {
    const auto old = scan.Files.find(file.Name);
    const bool unchanged =
        old != scan.Files.end() && old->second.Size == file.Size && old->second.Time == file.Time;
    // A file new or written (again) since the last look is a candidate from now on.
    const TLiveFileState state_now{file.Size, file.Time, now_s, false};
    TLiveFileState state = unchanged ? old->second : state_now;
    // With SettleS at 0.2, a file first seen at 10.0 s is passed over at 10.1 s and taken at 10.3
    // s if nothing changed. A change found at 10.1 s restarts the wait from there. An empty file
    // is held back however long it stays so.
    if (unchanged && !state.Taken && state.Size > 0 && now_s - state.SeenAtS >= scan.SettleS) {
      state.Taken = true;
      if (IsLiveImageName(file.Name)) {
        complete.push_back(file);
      } else {
        result.Notes.push_back(file.Name + ": not an image file - skipped");
      }
    }
    kept[file.Name] = state;
  }
  scan.Files = std::move(kept);
  // Directory listings come in no particular order, so frames are put in order of writing, with
  // the name deciding between equal time stamps.
  std::sort(complete.begin(), complete.end(), [](const TSeenFile& a, const TSeenFile& b) {
    return std::tie(a.Time, a.Name) < std::tie(b.Time, b.Name);
  });
  for (const TSeenFile& file : complete) {
    result.Complete.push_back((scan.Folder / file.Name).string());
  }
  return result;
}

}  // namespace orvo

#pragma once

// The folder a camera program writes one file per frame into, looked at again and again: a file
// is taken as a frame once it is complete, that is when its size and time stamp stayed the same
// over two looks some time apart. The window looks whenever the folder's watcher reports a
// change and on a timer besides, since network folders often report nothing.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orvo {

// What a look saw of one file.
struct TLiveFileState {
  std::uintmax_t Size = 0;
  std::filesystem::file_time_type Time;
  double SeenAtS = 0;  // when the file was first seen with this size and time stamp
  bool Taken = false;  // handed out as a frame, skipped with a note, or there before the start
};

struct TLiveFolderScan {
  std::filesystem::path Folder;
  // The time a file's size must stay the same before it counts as complete: two looks closer
  // together than that could both fall into a pause of the program that writes it.
  double SettleS = 0.2;
  std::map<std::string, TLiveFileState> Files;  // by file name
};

struct TLiveScanResult {
  std::vector<std::string> Complete;  // full paths of the new complete frames, oldest first
  std::vector<std::string> Notes;     // files skipped, each named once
  std::string Error;                  // the folder cannot be read; empty when it could
};

// A scan of `folder` that leaves out the files there now: only frames written after the start
// are taken (a file there now that changes later counts as a new frame). Times are seconds on
// any steady clock.
TLiveFolderScan StartLiveFolderScan(const std::filesystem::path& folder, double now_s);

// One look at the folder. A file that is written again after it was taken (a camera program
// that keeps one file name) is taken again once it is complete.
TLiveScanResult ScanLiveFolder(TLiveFolderScan& scan, double now_s);

// True for the names of the image files the program reads (FITS, XISF, raster, camera RAW).
bool IsLiveImageName(const std::filesystem::path& file);

}  // namespace orvo

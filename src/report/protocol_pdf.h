#pragma once

// The PDF protocol: the text protocol's lines in Courier and then its pictures, two a page, on
// A4 with the standard fonts only, written beside the text file and its PNG pictures.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/image_types.h"

namespace orvo {

struct TPdfWriteResult {
  bool Ok = false;
  std::string Error;  // the failure's message when not Ok
};

struct TProtocolSaveResult {
  bool Ok = false;
  std::string Message;  // on success: "<text file> + <pdf name> (+ pictures)"
  std::string Error;    // the failure's message when not Ok
};

// Writes the text protocol to the given file and its pictures beside it as
// <file without extension>_<NAME>.png; throws on failure.
using TProtocolSaveRoutine = std::function<void(const std::filesystem::path& text_file)>;

// Runs `save` for `file` with the extension ".txt", reads that text back and writes it with the
// pictures of this save into `file` with the extension ".pdf". Every failure (the save routine's
// exceptions included) comes back as the result's Error; files written before it stay.
TProtocolSaveResult SaveProtocolPdf(const std::filesystem::path& file, const std::string& title,
                                    const TProtocolSaveRoutine& save);

// The PDF of a protocol: title, lines (trailing blanks removed, cut at 106 characters) and the
// pictures that exist and decode, two a page with their captions, every page with its footer.
// A plain 8-bit RGB PNG (as the protocol's pictures are) goes in with its own compressed stream,
// checked but not decoded; any other picture is decoded and compressed anew.
// The document is built in memory and then replaces the file in one step, so a failed write
// leaves an older PDF of that name as it was. Never throws.
TPdfWriteResult WriteProtocolPdf(const std::filesystem::path& pdf_file, const std::string& title,
                                 const TStringArray& lines,
                                 const std::vector<std::filesystem::path>& pictures);

// The pictures of a text protocol: the files <text file without extension>_*.png in its folder
// (the extension in any case, folders left out), sorted by name ignoring case, as full paths.
// With a start time, files last modified more than 2 seconds before it (left from an earlier
// save) are left out too.
std::vector<std::filesystem::path> ListProtocolPictures(
    const std::filesystem::path& text_file, std::optional<std::filesystem::file_time_type> start);

}  // namespace orvo

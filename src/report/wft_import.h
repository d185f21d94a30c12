#pragma once

// Reading a DFTFringe wavefront file (".wft", as WriteWft writes it) as a wavefront of the test
// stand.

#include <filesystem>
#include <string>

#include "shcore/system_wavefront.h"

namespace orvo {

// Reads the map (waves of the file's Lambda, turned into nm; first value line the top row), the
// cells inside the outside ellipse and outside an obstruction ellipse, the ellipse itself, DIAM
// and Lambda. False with a message naming the file in `error` for a file that is missing, too
// large, cut short or not a wavefront file.
bool ReadWft(const std::filesystem::path& path, TSystemWavefront& wavefront, std::string& error);

}  // namespace orvo

// orvowave-inspect: what the program sees in a file, as text or JSON.
#include <iostream>
#include <string>
#include <vector>

#include "inspect_commands.h"

namespace {

const char* kUsage =
    "usage: orvowave-inspect image FILE... [--json]\n"
    "       orvowave-inspect set FILE... [--json]\n"
    "  image   what the image loader returns: its description or error, size, colour,\n"
    "          full scale, exposure time and per plane minimum, maximum and mean\n"
    "  set     what the measurement set reader returns: parameters, reference, calibration\n"
    "          frames and images\n"
    "  --json  one JSON object per file instead of text\n"
    "exit code: 0 when every file was read, 1 when one was not, 2 for a usage error\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string command = args[0];
  bool json = false;
  std::vector<std::string> files;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else {
      files.push_back(args[i]);
    }
  }
  if (command == "image" && !files.empty()) return orvo::InspectImages(files, json);
  if (command == "set" && !files.empty()) return orvo::InspectSets(files, json);
  std::cerr << kUsage;
  return 2;
}

/*
 * Turns the command line into one simulated measurement folder: the parsed command supplies the
 * parameters and the folder, and the returned file names make up the summary line. Help wins over
 * any error text.
 */
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "sim/sim_options.h"
#include "sim/sim_set.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  orvo::TSimCommand command;
  const std::string error = orvo::ParseSimOptions(args, command);
  if (command.Help) {
    std::cout << orvo::SimHelpText();
    return 0;
  }
  if (!error.empty()) {
    std::cerr << "orvowave-sim: " << error << "\n";
    return 2;
  }
  try {
    // An exception ends with code 1, apart from code 2 for bad options.
    const orvo::TSimSetFiles files = orvo::WriteSimulatedSet(command.Params, command.Folder);
    std::cout << "Wrote " << files.Reference << ", " << files.Images.size() << " image(s), "
              << (files.Darks.empty() ? "" : "dark, flat and bias frames, ") << files.Truth
              << " and " << files.SetFile << " to " << command.Folder << "\n";
  } catch (const std::exception& e) {
    std::cerr << "orvowave-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

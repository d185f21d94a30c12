/*
 * Builds the host's TOrvoContract in one pass over the arguments, skipping any it does not know,
 * and settles Active and the Batch/Setup conflict after the pass.
 */
#include "host/contract.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/numbers.h"

namespace orvo {

namespace {

// The value of "--name=value" when the argument starts with exactly that option and "=".
std::optional<std::string> OptionValue(std::string_view arg, std::string_view option) {
  if (arg.size() > option.size() && arg.substr(0, option.size()) == option &&
      arg[option.size()] == '=') {
    return std::string(arg.substr(option.size() + 1));
  }
  return std::nullopt;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // The original text is kept when the path cannot be resolved, so one bad option does not stop
  // the parsing.
  return ec ? path : absolute.string();
}

}  // namespace

TOrvoContract ParseContract(const std::vector<std::string>& args) {
  TOrvoContract c;
  for (const std::string& arg : args) {
    if (auto job = OptionValue(arg, "--job")) {
      c.JobFile = job->empty() ? std::string() : AbsolutePath(*job);
    } else if (auto out = OptionValue(arg, "--out")) {
      // An empty "--out=" keeps an earlier folder, whereas an empty "--job=" clears an earlier job
      // file.
      if (!out->empty()) {
        c.OutDir = AbsolutePath(*out);
        if (c.OutDir.back() != std::filesystem::path::preferred_separator) {
          c.OutDir += std::filesystem::path::preferred_separator;
        }
      }
    } else if (arg == "--batch") {
      c.Batch = true;
    } else if (arg == "--setup") {
      c.Setup = true;
    } else if (auto pid = OptionValue(arg, "--parent-pid")) {
      c.ParentPid = ParseIntOr(*pid, 0);
    }
  }
  c.Active = !c.JobFile.empty() || !c.OutDir.empty();
  // Done after the loop so that Batch wins whichever of the two options came first.
  if (c.Batch) c.Setup = false;
  return c;
}

}  // namespace orvo

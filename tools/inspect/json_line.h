#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orvo {

// One JSON object on one line. File names and texts from files need not be UTF-8; their
// invalid bytes become U+FFFD rather than stopping the program.
inline std::string JsonLine(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvo

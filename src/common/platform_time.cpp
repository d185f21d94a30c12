/*
 * Formats the current local time using the thread-safe conversion of the platform.
 */
#include "common/platform_time.h"

#include <ctime>

namespace orvo {

std::string LocalTimeText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &now) != 0) return "";
#else
  if (localtime_r(&now, &local) == nullptr) return "";
#endif
  char text[64];
  // strftime returns 0 when the text does not fit in 64 bytes.
  return std::strftime(text, sizeof text, format, &local) == 0 ? "" : text;
}

}  // namespace orvo

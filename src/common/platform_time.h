#pragma once

#include <string>

namespace orvo {

// The current local time in strftime's `format` ("%Y-%m-%d %H:%M"); empty when the system
// cannot tell it.
std::string LocalTimeText(const char* format);

}  // namespace orvo

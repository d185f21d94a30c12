#pragma once

#include "app/session_host.h"

namespace orvo {

// The hourglass for the life of a step, restored however the step ends.
class BusyCursor {
 public:
  explicit BusyCursor(TSessionHost& host) : host_(host) { host_.Busy(true); }
  ~BusyCursor() { host_.Busy(false); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  TSessionHost& host_;
};

}  // namespace orvo

#pragma once

#include "shcore/modal.h"

namespace orvo::testing {

// The bases depend only on the mask, so the tests of a program share them as a session would.
inline TZBasisCache& SharedBases() {
  static TZBasisCache cache;
  return cache;
}

}  // namespace orvo::testing

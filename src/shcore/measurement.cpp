/*
 * Supplies a measurement's starting state and counts its switched-on images.
 */
#include "shcore/measurement.h"

#include <algorithm>

namespace orvo {

TSHMeasurement NewMeasurement() {
  TSHMeasurement m;
  m.Sensor = DefaultSensor();
  m.System = DefaultSystem();
  m.Options = DefaultOptions();
  m.CalSource = csImage;
  return m;
}

// Looks at the Enabled flag alone, so entries that failed to load count too.
int EnabledImageCount(const TSHMeasurement& measurement) {
  return static_cast<int>(std::count_if(measurement.Images.begin(), measurement.Images.end(),
                                        [](const TSHImageItem& item) { return item.Enabled; }));
}

}  // namespace orvo

#pragma once

// The bar chart of the Zernike coefficients of a result.

#include <QImage>
#include <QSize>
#include <string>

#include "shcore/result.h"

namespace orvo {

// One bar per mode from j = 3 (piston and tilts are left out) with its error line; removed modes
// are grey. A result that is not valid or has no mode beyond the tilts gives the title followed
// by ": no data". Needs a QGuiApplication.
QImage DrawZernikeBars(QSize size, const TSHResult& result, const std::string& title);

}  // namespace orvo

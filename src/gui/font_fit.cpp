#include "gui/font_fit.h"

#include <QApplication>
#include <QFont>
#include <cstdlib>

#include "common/numbers.h"

namespace orvo {

double FontFitFactor() {
  const char* text = std::getenv("ORVO_FONT_FIT");
  const double factor = text == nullptr ? 1.0 : ParseNumberOr(text, 1.0);
  // An absurd factor would make the window unusable rather than test it.
  return factor >= 1.03 && factor <= 4 ? factor : 1.0;
}

void InstallFontFit() {
  const double factor = FontFitFactor();
  if (factor == 1.0) return;
  QFont font = QApplication::font();
  font.setPointSizeF(font.pointSizeF() * factor);
  QApplication::setFont(font);
}

}  // namespace orvo

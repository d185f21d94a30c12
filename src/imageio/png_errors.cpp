/*
 * Keeps libpng's error text for the caller and ignores its warnings.
 */
#include "imageio/png_errors.h"

#include <cstdio>

namespace orvo {

void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<TPngErrorText*>(png_get_error_ptr(png));
  // Copied before the jump, cut to 255 characters.
  std::snprintf(error->Text, sizeof error->Text, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace orvo

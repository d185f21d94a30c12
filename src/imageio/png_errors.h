#pragma once

#include <png.h>

namespace orvo {

// libpng reports an error by a long jump back to the setjmp of the step that runs; its text
// waits here, so that no C++ object of that step lives across the jump.
struct TPngErrorText {
  char Text[256] = {};
};

// The handlers for png_create_read_struct and png_create_write_struct, with a TPngErrorText as
// their error pointer. Warnings (a damaged ancillary chunk, an odd colour profile) change no
// pixel and are dropped.
void OnPngError(png_structp png, png_const_charp message);
void OnPngWarning(png_structp png, png_const_charp message);

}  // namespace orvo

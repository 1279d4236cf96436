// Bitmap is header-only; this unit keeps the library non-empty while its parts arrive and
// checks that the header stands on its own.
#include "t88/page/bitmap.hpp"

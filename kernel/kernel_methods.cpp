// Placeholder translation unit until the kernel operations land.
#include "kernel/bitmap.hpp"

// Where a BITMAP's dots lie, decoded as the preview decodes them.
#pragma once

#include <cstddef>

#include "tools/preview/label_stream.h"

// The dots of a BITMAP: their bounds (inclusive; -1 when no dots) and count.
struct DotBox {
  long left = -1, top = -1, right = -1, bottom = -1;
  std::size_t dots = 0;
};

// Where the dots of a BITMAP lie (a 0 bit is a dot, by IsDot).
DotBox FindDots(const BitmapCommand& bitmap);

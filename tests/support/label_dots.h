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

// Checks (gtest) that bitmap is a 4 x 6 in label at 203 dpi whose dots fill
// the rectangle of the test documents (x 203..608, y 203..405), each edge
// within tolerance dots.
void ExpectRectangleBitmap(const BitmapCommand& bitmap, long tolerance);

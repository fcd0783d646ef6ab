#include "tests/support/label_dots.h"

// Walks every column of every row, widening the box around each dot.
DotBox FindDots(const BitmapCommand& bitmap)
{
  DotBox box;
  for (long y = 0; y < bitmap.rows; ++y) {
    for (long x = 0; x < bitmap.widthBytes * 8; ++x) {
      if (!IsDot(bitmap, x, y))
        continue;
      ++box.dots;
      if (box.left < 0 || x < box.left) box.left = x;
      if (x > box.right) box.right = x;
      if (box.top < 0) box.top = y;
      box.bottom = y;
    }
  }
  return box;
}

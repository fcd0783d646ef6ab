#include "tests/support/label_dots.h"

#include <gtest/gtest.h>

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

void ExpectRectangleBitmap(const BitmapCommand& b, long tolerance)
{
  EXPECT_EQ(b.widthBytes, 102);
  EXPECT_EQ(b.rows, 1218);
  const DotBox box = FindDots(b);
  EXPECT_NEAR(box.left, 203, tolerance);
  EXPECT_NEAR(box.right, 608, tolerance);
  EXPECT_NEAR(box.top, 203, tolerance);
  EXPECT_NEAR(box.bottom, 405, tolerance);
  // Each edge may move by tolerance: the count by that much of each side.
  const double slack = 2.0 * static_cast<double>(tolerance) * (406.0 + 203.0);
  EXPECT_NEAR(static_cast<double>(box.dots), 406.0 * 203.0, slack);
}

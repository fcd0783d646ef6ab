/*
 * Turns a parsed label into pixels: the size becomes dots, the buffer starts white, and the
 * bitmaps are drawn in stream order, because each may combine with what earlier ones left.
 * Rotation and mirroring then act on the whole picture.
 */
#include "tools/preview/render.h"

#include <algorithm>
#include <cmath>

long MillimetresToDots(double mm, int dpi)
{
  // An inch is 25.4 mm: 102 mm at 203 dpi is 815.2, so 815 dots.
  return std::lround(mm * dpi / 25.4);
}

namespace {

// Draws one BITMAP's dots. Dots past the label's edges are counted, not drawn.
void DrawBitmap(const BitmapCommand& b, long originX, long originY, LabelImage& image)
{
  for (long row = 0; row < b.rows; ++row) {
    const long y = originY + b.y + row;
    const bool rowInside = y >= 0 && y < image.height;
    for (long col = 0; col < b.widthBytes * 8; ++col) {
      const bool dot = IsDot(b, col, row);
      const long x = originX + b.x + col;
      if (!rowInside || x < 0 || x >= image.width) {
        image.outsideDots += dot;
        continue;
      }
      unsigned char& pixel = image.pixels[static_cast<std::size_t>(y) * image.width + x];
      // Mode 0 also writes the white dots, erasing what lay beneath. The other modes change a
      // pixel only where the bitmap has a dot; XOR turns black back to white (255 - 0).
      if (b.mode == 0)
        pixel = dot ? 0 : 255;
      else if (dot)
        pixel = b.mode == 1 ? 0 : static_cast<unsigned char>(255 - pixel);
    }
  }
}

}  // namespace

bool RenderLabel(const PrintedLabel& label, int dpi, LabelImage& image)
{
  const long width = MillimetresToDots(label.setup.widthMm, dpi);
  const long height = MillimetresToDots(label.setup.heightMm, dpi);
  // Multiplied as doubles so that the product cannot overflow a long; checked before image is
  // changed.
  if (width < 1 || height < 1 ||
      static_cast<double>(width) * static_cast<double>(height) > static_cast<double>(kMaxLabelDots))
    return false;

  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
  image.blackDots = 0;
  image.outsideDots = 0;
  for (const BitmapCommand& b : label.bitmaps)
    DrawBitmap(b, label.setup.referenceX, label.setup.referenceY, image);

  // Rows lie end to end, so reversing the whole buffer swaps rows and columns at once: in a 3 x 2
  // picture index 0, top left, moves to 5, bottom right.
  if (label.setup.direction == 1)
    std::reverse(image.pixels.begin(), image.pixels.end());  // rotated by 180 degrees
  if (label.setup.mirror == 1)
    for (long y = 0; y < height; ++y)
      std::reverse(image.pixels.begin() + y * width, image.pixels.begin() + (y + 1) * width);

  // Counted from the finished pixels, so overlapping dots count once and dots erased by a later
  // bitmap not at all.
  image.blackDots = static_cast<std::size_t>(std::count(image.pixels.begin(), image.pixels.end(), 0));
  return true;
}

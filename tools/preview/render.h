// Draws a printed label as the printer would: white label, dots black.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/preview/label_stream.h"

// The largest label picture drawn, in dots (a 4 x 80 in label at 600 dpi).
inline constexpr std::size_t kMaxLabelDots = std::size_t{120} << 20;

struct LabelImage {
  long width = 0;                     // dots
  long height = 0;
  std::vector<unsigned char> pixels;  // 0 black, 255 white, row by row
  std::size_t blackDots = 0;
  std::size_t outsideDots = 0;        // bitmap dots that fell outside the label
};

// The label's size in dots at dpi: SIZE's millimetres, rounded to the nearest dot.
long MillimetresToDots(double mm, int dpi);

// Draws label at dpi into image. Returns false (image untouched) when the
// label is larger than kMaxLabelDots.
bool RenderLabel(const PrintedLabel& label, int dpi, LabelImage& image);

// PWG raster documents written with libcups' own writer, for the printer
// application's tests and benchmark.
#pragma once

#include <string>

// One page kind: its size, resolution, color space and what is drawn on it.
struct PwgPageKind {
  int width = 10160;           // hundredths of millimetres
  int length = 15240;
  int dpi = 203;
  const char* type = "sgray_8";  // "sgray_8" (0 black) or "black_8" (0 white)
  int pattern = 0;             // 0: bands and a gradient crossing gray 160; 1: white
  unsigned overrideWidth = 0;  // when non-zero, the header claims these pixels
  unsigned overrideHeight = 0;
  unsigned copies = 1;         // NumCopies in the header
};

// Writes pages pages of that kind to path as a PWG raster; false on failure.
// A header with override sizes is written with no pixel data after it.
bool WritePwgRaster(const std::string& path, const PwgPageKind& kind, int pages);

// The gray value (0 black) of pixel x, y of a page of the given pattern.
unsigned char PatternGray(int pattern, unsigned x, unsigned y);

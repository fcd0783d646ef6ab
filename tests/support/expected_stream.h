// What the filter must write for a page: the command block, built from the
// settings and the page's pixels, for byte-for-byte comparison in tests.
#pragma once

#include <string>

#include "tools/rastergen/raster_writer.h"

// The settings a command block is written from.
struct LabelSetup {
  int width = 60, height = 40, mediaTracking = 0, speed = 4, darkness = 7;
  int horizontal = 0, vertical = 0;
};

// The command block for one page; bitmap is what the printer gets.
std::string Block(const LabelSetup& s, int bytesPerRow, int rows, int copies, const std::string& bitmap);

// The bitmap the printer gets for page when its first rowsRead rows were
// read: dots (gray <= 160) as 0 bits, everything else 1.
std::string ExpectedBitmap(const GrayPage& page, unsigned rowsRead);

// The block for a page read whole.
std::string PageBlock(const LabelSetup& s, const GrayPage& page);

// A page with a deterministic mix of levels, around the threshold too.
GrayPage PatternPage(unsigned bytesPerLine, unsigned height, unsigned seed = 1);

// A minimal PPD that libcups opens, followed by extra lines
// ("*DefaultDarkness: 12\n" ...).
std::string MinimalPpd(const std::string& extra);

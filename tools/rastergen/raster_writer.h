// Writes CUPS raster streams with libcups' own writer, for tests and samples.
#pragma once

#include <string>
#include <vector>

#include <cups/raster.h>

// One page of 8-bit gray: bytesPerLine pixels by height rows, 0 black.
struct GrayPage {
  unsigned bytesPerLine = 0;
  unsigned height = 0;
  unsigned copies = 1;
  unsigned dpi = 203;
  std::vector<unsigned char> pixels;  // bytesPerLine x height, row by row
};

// A white page of the given size.
GrayPage WhitePage(unsigned bytesPerLine, unsigned height, unsigned copies = 1);

// The header libcups writes for page: one gray channel, 8 bits, white 255.
cups_page_header2_t GrayHeader(const GrayPage& page);

// The raster stream of pages, uncompressed (CUPS_RASTER_WRITE) or compressed
// (CUPS_RASTER_WRITE_COMPRESSED).
std::string WriteRaster(const std::vector<GrayPage>& pages, cups_mode_t mode);

// Writes a stream made of raw headers and pixel rows: for headers that a
// GrayPage cannot express. rows[i] holds the pixels written after headers[i].
std::string WriteRawRaster(const std::vector<cups_page_header2_t>& headers,
                           const std::vector<std::vector<unsigned char>>& rows, cups_mode_t mode);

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

// A kind of page that is not one 8-bit gray channel, chunked: the filter
// refuses it with an ERROR line that says what its header says.
struct RefusedPageKind {
  const char* name;  // in file names: "unsupported-NAME.ras"
  unsigned bitsPerColor;
  unsigned bitsPerPixel;
  cups_cspace_t space;
  cups_order_t order;
  const char* says;  // the filter's words after "ERROR: Unsupported raster data: "
};

// The kinds the tests and the fuzz seeds use, one row each.
inline constexpr RefusedPageKind kRefusedPageKinds[] = {
    {"1-bit", 1, 1, CUPS_CSPACE_W, CUPS_ORDER_CHUNKED,
     "cupsBitsPerColor=1 cupsBitsPerPixel=1 cupsColorSpace=W cupsColorOrder=chunked"},
    {"2-bit", 2, 2, CUPS_CSPACE_SW, CUPS_ORDER_CHUNKED,
     "cupsBitsPerColor=2 cupsBitsPerPixel=2 cupsColorSpace=SW cupsColorOrder=chunked"},
    {"4-bit", 4, 4, CUPS_CSPACE_W, CUPS_ORDER_CHUNKED,
     "cupsBitsPerColor=4 cupsBitsPerPixel=4 cupsColorSpace=W cupsColorOrder=chunked"},
    {"16-bit", 16, 16, CUPS_CSPACE_W, CUPS_ORDER_CHUNKED,
     "cupsBitsPerColor=16 cupsBitsPerPixel=16 cupsColorSpace=W cupsColorOrder=chunked"},
    {"rgb", 8, 24, CUPS_CSPACE_RGB, CUPS_ORDER_CHUNKED,
     "cupsBitsPerColor=8 cupsBitsPerPixel=24 cupsColorSpace=RGB cupsColorOrder=chunked"},
    {"srgb", 8, 24, CUPS_CSPACE_SRGB, CUPS_ORDER_CHUNKED,
     "cupsBitsPerColor=8 cupsBitsPerPixel=24 cupsColorSpace=sRGB cupsColorOrder=chunked"},
    {"cmyk", 8, 32, CUPS_CSPACE_CMYK, CUPS_ORDER_CHUNKED,
     "cupsBitsPerColor=8 cupsBitsPerPixel=32 cupsColorSpace=CMYK cupsColorOrder=chunked"},
    {"k", 8, 8, CUPS_CSPACE_K, CUPS_ORDER_CHUNKED,
     "cupsBitsPerColor=8 cupsBitsPerPixel=8 cupsColorSpace=K cupsColorOrder=chunked"},
    {"banded", 8, 8, CUPS_CSPACE_W, CUPS_ORDER_BANDED,
     "cupsBitsPerColor=8 cupsBitsPerPixel=8 cupsColorSpace=W cupsColorOrder=banded"},
    {"planar-rgb", 8, 8, CUPS_CSPACE_RGB, CUPS_ORDER_PLANAR,
     "cupsBitsPerColor=8 cupsBitsPerPixel=8 cupsColorSpace=RGB cupsColorOrder=planar"},
};

// The header of a page of kind with the line length of page: its width
// follows from its depth.
cups_page_header2_t RefusedHeader(const GrayPage& page, const RefusedPageKind& kind);

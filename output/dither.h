// Ordered dithering: 8-bit gray lines to 1-bit rows that keep shades, for
// photographs and light colours that the fixed threshold of dots.h would
// drop or blacken. A pixel's threshold depends on its row and column alone,
// so lines can be dithered one at a time, in any order, without state.
// Imaging only; it knows nothing of the command stream.
#pragma once

#include <cstddef>

// Side of the square threshold matrix, tiled over the page.
inline constexpr std::size_t kDitherSize = 16;

// The threshold at (row, x), 1 to 255: the pixel is a dot when its gray is
// below it. Over one tile the 256 cells spread evenly, so a flat gray g
// gets (255 - g) / 255 of its pixels as dots to within 1/256; 255 is never a
// dot and 0 always is.
unsigned char DitherThreshold(std::size_t row, std::size_t x);

// Packs pixels gray bytes (0 is black) of page line row into (pixels + 7) / 8
// bytes of out in the printer's polarity, as PackRow with flip 0xFF: a 0 bit
// is a dot, the leftmost pixel in the high bit, and padding bits past the
// end of the line white (1). out is written, never read.
void DitherRow(const unsigned char* gray, std::size_t pixels, std::size_t row, unsigned char* out);

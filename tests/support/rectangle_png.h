// Gray PNG files for the tests, and the 4 x 6 in picture of a rectangle
// that the print tests send.
#pragma once

#include <string>
#include <vector>

// The rectangle picture's size: 4 x 6 in at 203 dpi.
inline constexpr unsigned kRectangleWidth = 812;
inline constexpr unsigned kRectangleHeight = 1218;

// Writes width x height gray pixels (one byte each, 0 black) as an 8-bit gray PNG.
bool WriteGrayPngPixels(const std::string& path, unsigned width, unsigned height,
                        const unsigned char* pixels);

// The 4 x 6 in picture (812 x 1218 gray pixels, white) with a black
// rectangle at 203..608 by 203..405.
std::vector<unsigned char> RectanglePixels();

// Writes the rectangle picture as a gray PNG; false on failure.
bool WriteRectanglePng(const std::string& path);

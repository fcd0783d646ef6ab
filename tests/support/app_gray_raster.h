// Gray pictures for the printer application's tests: written as PWG
// rasters with libcups' writer or as JPEGs with libjpeg, and read back from
// the device's command stream as dots (IsDot of label_stream.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/preview/label_stream.h"

// A gray picture, one byte a pixel (0 black), rows of width bytes.
struct GrayPicture {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

// A picture of bands across its width, each bandRows high: band i has gray
// grays[i], and the picture is width wide.
GrayPicture BandsPicture(unsigned width, unsigned bandRows, const std::vector<int>& grays);

// Writes pages copies of picture as an sgray_8 PWG raster at dpi, its
// media the picture's size; false on failure.
bool WriteGrayPwg(const std::string& path, const GrayPicture& picture, int dpi, int pages = 1);

// Writes picture as a gray JPEG of quality, with its density at dpi (none when dpi is 0).
bool WriteGrayJpeg(const std::string& path, const GrayPicture& picture, int dpi, int quality);

// Writes picture as an 8-bit gray PNG.
bool WriteGrayPng(const std::string& path, const GrayPicture& picture);

// Hundredths of millimetres of dots at dpi, rounded.
int HundredthsMm(unsigned dots, int dpi);

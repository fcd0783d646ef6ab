// PNG and JPEG files for the tests, written a row at a time with libpng and
// libjpeg, so that a test can make a picture of any size, kind and content
// without holding it.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

// Fills row (its size already set) with the bytes of line y of the picture.
using PictureRow = std::function<void(unsigned y, std::vector<unsigned char>& row)>;

// A PNG's header: size, bit depth, color type, interlacing, palette.
struct PngHeader {
  unsigned width = 0, height = 0;
  int bitDepth = 8;
  int colorType = PNG_COLOR_TYPE_GRAY;
  bool interlaced = false;  // Adam7: each row is asked for once a pass
  std::vector<png_color> palette;
};

// Writes the PNG at path; false on failure.
bool WritePngRows(const std::string& path, const PngHeader& header, const PictureRow& row);

// A JPEG's header: size, components and their color space, progression,
// resolution (dots per inch, 0 for none) and quality (0: libjpeg's default).
struct JpegHeader {
  unsigned width = 0, height = 0;
  int components = 1;
  J_COLOR_SPACE colorSpace = JCS_GRAYSCALE;
  bool progressive = false;
  int dpi = 0;
  int quality = 0;
};

// Writes the JPEG at path; false on failure.
bool WriteJpegRows(const std::string& path, const JpegHeader& header, const PictureRow& row);

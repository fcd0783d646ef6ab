#include "tests/support/rectangle_png.h"

#include <png.h>

#include <cstddef>
#include <cstring>

// Hands the pixels to libpng's simplified writer as one gray channel.
bool WriteGrayPngPixels(const std::string& path, unsigned width, unsigned height,
                        const unsigned char* pixels)
{
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_GRAY;
  return png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr) != 0;
}

// Fills the page white and the rectangle black.
std::vector<unsigned char> RectanglePixels()
{
  std::vector<unsigned char> pixels(static_cast<std::size_t>(kRectangleWidth) * kRectangleHeight, 255);
  for (unsigned y = 203; y < 406; ++y)
    for (unsigned x = 203; x < 609; ++x)
      pixels[static_cast<std::size_t>(y) * kRectangleWidth + x] = 0;
  return pixels;
}

// Writes RectanglePixels at its size.
bool WriteRectanglePng(const std::string& path)
{
  const std::vector<unsigned char> pixels = RectanglePixels();
  return WriteGrayPngPixels(path, kRectangleWidth, kRectangleHeight, pixels.data());
}

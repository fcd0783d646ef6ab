#include "app/png_document.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>

namespace {

// Closes a stdio file.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Frees libpng's simplified reader.
struct ImageFreer {
  void operator()(png_image* image) const { png_image_free(image); }
};

// The big-endian 32-bit number at bytes.
unsigned long BigEndian32(const unsigned char* bytes)
{
  return (static_cast<unsigned long>(bytes[0]) << 24) | (static_cast<unsigned long>(bytes[1]) << 16) |
         (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
}

// The resolution in pixels per inch that the pHYs chunk before the image
// data gives, or 0.
int ReadPngPpi(std::FILE* file)
{
  unsigned char chunk[8];
  if (std::fseek(file, 8, SEEK_SET) != 0)
    return 0;
  for (int chunks = 0; chunks < 64 && std::fread(chunk, 1, 8, file) == 8; ++chunks) {
    const unsigned long length = BigEndian32(chunk);
    if (std::memcmp(chunk + 4, "IDAT", 4) == 0 || length > (1ul << 24))
      return 0;
    if (std::memcmp(chunk + 4, "pHYs", 4) == 0 && length == 9) {
      unsigned char phys[9];
      if (std::fread(phys, 1, 9, file) != 9 || phys[8] != 1)
        return 0;  // unit 1: pixels per metre
      return static_cast<int>(std::lround(BigEndian32(phys) * 0.0254));
    }
    if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0)
      return 0;
  }
  return 0;
}

}  // namespace

bool ReadPngDocument(const std::string& path, std::size_t maxPixels, PngDocument& document,
                     std::string& why)
{
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    why = "Unable to open the PNG document.";
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, file.get())) {
    why = std::string("The document is not a readable PNG image: ") + image.message + ".";
    return false;
  }
  std::unique_ptr<png_image, ImageFreer> reader(&image);
  if (image.width == 0 || image.height == 0 ||
      static_cast<std::size_t>(image.width) > maxPixels / image.height) {
    why = "The PNG image (" + std::to_string(image.width) + " x " + std::to_string(image.height) +
          " pixels) is too large to print.";
    return false;
  }
  image.format = PNG_FORMAT_GRAY;
  document.width = image.width;
  document.height = image.height;
  document.gray.assign(static_cast<std::size_t>(image.width) * image.height, 255);
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&image, &white, document.gray.data(), 0, nullptr)) {
    why = std::string("The PNG image cannot be read: ") + image.message + ".";
    document.gray.clear();
    return false;
  }
  document.ppi = ReadPngPpi(file.get());
  return true;
}

/*
 * Builds gray test pictures in memory and writes them out as PWG raster, JPEG or PNG. The three
 * writers take the same packed rows, so row y starts at byte y times width, with no padding. The
 * PWG writer drives libcups itself; the other two hand the pixels to shared helpers.
 */
#include "tests/support/app_gray_raster.h"

#include <algorithm>

#include "tests/support/picture_files.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <cups/raster.h>
#include <jpeglib.h>

#include "tests/support/rectangle_png.h"

GrayPicture BandsPicture(unsigned width, unsigned bandRows, const std::vector<int>& grays)
{
  // Row y takes grays[y / bandRows]: with bandRows 10, rows 0 to 9 have the first gray and row 10
  // starts the second. A bandRows of 0 gives an empty picture.
  GrayPicture picture;
  picture.width = width;
  picture.height = bandRows * static_cast<unsigned>(grays.size());
  picture.pixels.resize(static_cast<std::size_t>(width) * picture.height);
  for (unsigned y = 0; y < picture.height; ++y)
    for (unsigned x = 0; x < width; ++x)
      picture.pixels[static_cast<std::size_t>(y) * width + x] =
          static_cast<unsigned char>(grays[y / bandRows]);
  return picture;
}

int HundredthsMm(unsigned dots, int dpi)
{
  // Adding half the divisor rounds to the nearest: 2 dots at 300 dpi give (5080 + 150) / 300 = 17.
  // dpi must not be 0.
  return static_cast<int>((dots * 2540L + dpi / 2) / dpi);
}

bool WriteGrayPwg(const std::string& path, const GrayPicture& picture, int dpi, int pages)
{
  pwg_media_t media{};
  media.width = HundredthsMm(picture.width, dpi);
  media.length = HundredthsMm(picture.height, dpi);
  const std::string name = "custom_test_" + std::to_string(media.width) + "x" +
                           std::to_string(media.length);
  // media.pwg points into name, so name must live until the header is filled in.
  media.pwg = name.c_str();
  cups_page_header2_t header;
  if (!cupsRasterInitPWGHeader(&header, &media, "sgray_8", dpi, dpi, "one-sided", nullptr))
    return false;
  // The header's size is the picture's, whatever the rounding of the media.
  header.cupsWidth = picture.width;
  header.cupsHeight = picture.height;
  header.cupsBytesPerLine = picture.width;
  header.NumCopies = 1;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
  bool ok = raster != nullptr;
  for (int page = 0; ok && page < pages; ++page) {
    ok = cupsRasterWriteHeader2(raster, &header) != 0;
    for (unsigned y = 0; ok && y < picture.height; ++y)
      ok = cupsRasterWritePixels(
               raster, const_cast<unsigned char*>(picture.pixels.data()) +
                           static_cast<std::size_t>(y) * picture.width,
               picture.width) == picture.width;
  }
  if (raster != nullptr)
    cupsRasterClose(raster);
  // cupsRasterClose leaves fd open. close stands first in the condition so that it runs even after
  // a failed write.
  return close(fd) == 0 && ok;
}

bool WriteGrayJpeg(const std::string& path, const GrayPicture& picture, int dpi, int quality)
{
  JpegHeader header;
  header.width = picture.width;
  header.height = picture.height;
  header.dpi = dpi;
  header.quality = quality;
  return WriteJpegRows(path, header, [&](unsigned y, std::vector<unsigned char>& row) {
    std::copy_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture.width, picture.width,
                row.begin());
  });
}

bool WriteGrayPng(const std::string& path, const GrayPicture& picture)
{
  return WriteGrayPngPixels(path, picture.width, picture.height, picture.pixels.data());
}

/*
 * Draws a synthetic gray test page and streams it to a file through the CUPS raster writer.
 * WritePwgRaster fills one header from the page kind and reuses it for each page, asking
 * PatternGray for the pixels row by row. The first failed step clears ok, which stops both loops
 * and becomes the result.
 */
#include "bench/app_pwg_raster.h"

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include <cups/cups.h>
#include <cups/raster.h>

namespace {

struct RasterCloser {
  void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};

}  // namespace

unsigned char PatternGray(int pattern, unsigned x, unsigned y)
{
  if (pattern == 1)
    return 255;
  // A frame, horizontal bands of gray levels around the threshold, and a
  // diagonal gradient: every dot decision from 0 to 255 appears.
  if (x < 8 || y < 8 || (x / 16 + y / 16) % 7 == 0)
    return 0;
  if ((y / 24) % 3 == 0)
    return static_cast<unsigned char>(150 + (x % 21));  // 150..170 around 160
  // The sum wraps at 256, so the gradient repeats: x 50, y 30 gives 300, stored as 44.
  return static_cast<unsigned char>((x * 3 + y * 5) & 0xFF);
}

bool WritePwgRaster(const std::string& path, const PwgPageKind& kind, int pages)
{
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    return false;
  bool ok = true;
  {
    // The inner block closes the raster stream before its descriptor; cupsRasterClose leaves fd
    // open.
    std::unique_ptr<cups_raster_t, RasterCloser> raster(cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG));
    pwg_media_t* media = pwgMediaForSize(kind.width, kind.length);
    cups_page_header2_t header;
    ok = raster && media &&
         cupsRasterInitPWGHeader(&header, media, kind.type, kind.dpi, kind.dpi, "one-sided",
                                 nullptr);
    if (ok) {
      header.NumCopies = kind.copies;
      if (kind.overrideWidth != 0) {
        header.cupsWidth = kind.overrideWidth;
        header.cupsHeight = kind.overrideHeight;
        header.cupsBytesPerLine = kind.overrideWidth;
        ok = cupsRasterWriteHeader2(raster.get(), &header);
      } else {
        const bool black = std::strcmp(kind.type, "black_8") == 0;
        // Both types hold one byte per pixel, so a byte index is also the pixel's x.
        std::vector<unsigned char> line(header.cupsBytesPerLine);
        for (int page = 0; ok && page < pages; ++page) {
          ok = cupsRasterWriteHeader2(raster.get(), &header);
          for (unsigned y = 0; ok && y < header.cupsHeight; ++y) {
            for (unsigned x = 0; x < header.cupsBytesPerLine; ++x) {
              const unsigned char gray = PatternGray(kind.pattern, x, y);
              // black_8 counts ink, not light: gray 0 is stored as 255.
              line[x] = black ? static_cast<unsigned char>(255 - gray) : gray;
            }
            ok = cupsRasterWritePixels(raster.get(), line.data(), header.cupsBytesPerLine) ==
                 header.cupsBytesPerLine;
          }
        }
      }
    }
  }
  // close comes first so that fd is released even when ok is already false.
  return close(fd) == 0 && ok;
}

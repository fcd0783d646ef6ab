// raster-floor: reads a CUPS raster from standard input line by line through
// cupsRasterOpen and cupsRasterReadPixels, as CUPS raster filters do, and
// does nothing else. The cost floor of that way of reading.

#include <vector>

#include <cups/raster.h>

int main()
{
  cups_raster_t* raster = cupsRasterOpen(0, CUPS_RASTER_READ);
  if (raster == nullptr)
    return 1;
  cups_page_header2_t header;
  std::vector<unsigned char> line;
  unsigned long long sum = 0;
  while (cupsRasterReadHeader2(raster, &header)) {
    line.resize(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) == 0)
        break;
      sum += line[0];
    }
  }
  cupsRasterClose(raster);
  return sum == 1 ? 2 : 0;  // keeps the reads from being optimised away
}

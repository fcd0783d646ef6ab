// app-pwggen: writes a PWG raster of N pages for the printer application's
// benchmark.
//   app-pwggen OUT PAGES [WIDTH LENGTH DPI]   (sizes in hundredths of mm)

#include <cstdio>
#include <cstdlib>

#include "bench/app_pwg_raster.h"

// Parses the command line and writes the raster.
int main(int argc, char* argv[])
{
  if (argc != 3 && argc != 6) {
    std::fprintf(stderr, "usage: app-pwggen OUT PAGES [WIDTH LENGTH DPI]\n");
    return 1;
  }
  PwgPageKind kind;
  if (argc == 6) {
    kind.width = std::atoi(argv[3]);
    kind.length = std::atoi(argv[4]);
    kind.dpi = std::atoi(argv[5]);
  }
  if (!WritePwgRaster(argv[1], kind, std::atoi(argv[2]))) {
    std::fprintf(stderr, "app-pwggen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

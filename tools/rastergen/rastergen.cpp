// rastergen: writes 8-bit gray CUPS raster files with libcups, for samples
// and benchmarks.
//
//   rastergen [--pages N] [--width-bytes W] [--height H] [--dpi D]
//             [--copies C] [--compressed] [--pattern label|white|black]
//             [--claim-height H] OUT
//
// --claim-height writes H as each header's height but only --height rows of
// pixels: a raster that lies about its size, for robustness checks.
//
// The label pattern is mostly white with black blocks laid out like lines of
// text, a barcode and a frame: what a shipping label looks like to the filter.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "tools/rastergen/raster_writer.h"

namespace {

struct Options {
  unsigned pages = 1;
  unsigned widthBytes = 812;
  unsigned height = 1218;
  unsigned dpi = 203;
  unsigned copies = 1;
  unsigned claimHeight = 0;
  bool compressed = false;
  std::string pattern = "label";
  std::string out;
};

// Paints a filled black rectangle, clipped to the page.
void FillBlack(GrayPage& page, unsigned x0, unsigned y0, unsigned w, unsigned h)
{
  for (unsigned y = y0; y < y0 + h && y < page.height; ++y)
    for (unsigned x = x0; x < x0 + w && x < page.bytesPerLine; ++x)
      page.pixels[static_cast<size_t>(y) * page.bytesPerLine + x] = 0;
}

// A label: a frame, a title bar, lines of "words", and a barcode.
void PaintLabel(GrayPage& page, unsigned seed)
{
  const unsigned w = page.bytesPerLine;
  const unsigned h = page.height;
  const unsigned margin = w / 20;
  FillBlack(page, margin, margin, w - 2 * margin, 4);
  FillBlack(page, margin, h - margin - 4, w - 2 * margin, 4);
  FillBlack(page, margin, margin, 4, h - 2 * margin);
  FillBlack(page, w - margin - 4, margin, 4, h - 2 * margin);
  FillBlack(page, margin + 20, margin + 20, w / 2, 40);

  unsigned state = seed * 2654435761u + 1;
  for (unsigned line = margin + 90; line + 24 < h * 2 / 3; line += 36) {
    unsigned x = margin + 20;
    while (true) {
      state = state * 1103515245u + 12345u;
      const unsigned word = 16 + (state >> 16) % 90;
      if (x + word > w - margin - 20)
        break;
      FillBlack(page, x, line, word, 22);
      x += word + 14;
    }
  }
  for (unsigned x = margin + 20; x + 6 < w - margin - 20; x += 9) {
    state = state * 1103515245u + 12345u;
    FillBlack(page, x, h * 2 / 3 + 40, 2 + (state >> 16) % 4, h / 6);
  }
}

bool ParseArgs(int argc, char* argv[], Options& opts)
{
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&](unsigned& field) {
      if (i + 1 >= argc)
        return false;
      field = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
      return true;
    };
    if (arg == "--pages") { if (!number(opts.pages)) return false; }
    else if (arg == "--width-bytes") { if (!number(opts.widthBytes)) return false; }
    else if (arg == "--height") { if (!number(opts.height)) return false; }
    else if (arg == "--dpi") { if (!number(opts.dpi)) return false; }
    else if (arg == "--copies") { if (!number(opts.copies)) return false; }
    else if (arg == "--claim-height") { if (!number(opts.claimHeight)) return false; }
    else if (arg == "--compressed") opts.compressed = true;
    else if (arg == "--pattern" && i + 1 < argc) opts.pattern = argv[++i];
    else if (arg.rfind("--", 0) == 0 || !opts.out.empty()) return false;
    else opts.out = arg;
  }
  return !opts.out.empty() && opts.widthBytes > 0 && opts.height > 0 && opts.dpi > 0 &&
         (opts.pattern == "label" || opts.pattern == "white" || opts.pattern == "black");
}

}  // namespace

int main(int argc, char* argv[])
{
  Options opts;
  if (!ParseArgs(argc, argv, opts)) {
    std::fputs("usage: rastergen [--pages N] [--width-bytes W] [--height H] [--dpi D] "
               "[--copies C] [--compressed] [--pattern label|white|black] [--claim-height H] OUT\n",
               stderr);
    return 2;
  }

  const int fd = open(opts.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "rastergen: cannot create %s\n", opts.out.c_str());
    return 1;
  }
  cups_raster_t* raster =
      cupsRasterOpen(fd, opts.compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE);
  bool ok = raster != nullptr;
  for (unsigned n = 0; ok && n < opts.pages; ++n) {
    GrayPage page = WhitePage(opts.widthBytes, opts.height, opts.copies);
    page.dpi = opts.dpi;
    if (opts.pattern == "label")
      PaintLabel(page, n);
    else if (opts.pattern == "black")
      std::memset(page.pixels.data(), 0, page.pixels.size());
    cups_page_header2_t header = GrayHeader(page);
    if (opts.claimHeight > 0)
      header.cupsHeight = opts.claimHeight;
    ok = cupsRasterWriteHeader2(raster, &header) &&
         cupsRasterWritePixels(raster, page.pixels.data(),
                               static_cast<unsigned>(page.pixels.size())) == page.pixels.size();
  }
  if (raster)
    cupsRasterClose(raster);
  if (close(fd) != 0 || !ok) {
    std::fprintf(stderr, "rastergen: cannot write %s\n", opts.out.c_str());
    return 1;
  }
  return 0;
}

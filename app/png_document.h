// PNG documents read for the printer application, a row at a time with
// libpng's row interface: each row, turned to 8-bit gray composed on
// white, is drawn onto the label as it is read, so that a job holds the
// label and a row or two whatever size the picture declares. A file that
// is not a PNG, or that ends before its last row, ends its job with a
// message and prints nothing.
#pragma once

#include <cstddef>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>

#include <png.h>

#include "app/image_canvas.h"

// libpng's reader of one PNG file, and what its header says.
struct PngReader {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::jmp_buf jump{};
  char message[200] = "";      // libpng's last error
  unsigned width = 0, height = 0;
  double xppi = 0, yppi = 0;   // from its pHYs chunk; 0 when it gives none
  bool interlaced = false;     // Adam7: its rows come in seven passes
  std::size_t rowBytes = 0;    // one row as read, 8-bit gray
};

// Closes the reader's file and frees libpng's structures.
struct PngReaderCloser {
  void operator()(PngReader* reader) const;
};
using PngReaderHandle = std::unique_ptr<PngReader, PngReaderCloser>;

// Opens the PNG file at path and reads its header. Null, with why (a
// sentence for the job's message), for a file that cannot be opened or is
// not a PNG.
PngReaderHandle OpenPngDocument(const std::string& path, std::string& why);

// The bytes the reader holds while it reads the picture (an interlaced one
// is held whole, its passes filling in the same rows).
std::size_t PngReadingBytes(const PngReader& reader);

// Reads every row of the picture onto canvas (started for width x height
// source pixels) and the file to its end. False, with why, when the file is
// damaged or ends early: the canvas is then not to be printed.
bool DrawPngDocument(PngReader& reader, ImageCanvas& canvas, std::string& why);

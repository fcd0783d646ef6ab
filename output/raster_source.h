// A buffered reader of the raster descriptor for cupsRasterOpenIO.
#pragma once

#include <cstddef>
#include <memory>
#include <sys/types.h>

#include <cups/raster.h>

#include "output/line_groups.h"

// A raster stream, closed when its owner goes.
struct RasterCloser {
  void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};
using RasterPtr = std::unique_ptr<cups_raster_t, RasterCloser>;

// Reads the descriptor in large blocks, so that reading a raster line costs a
// copy instead of a system call. Consumes exactly the bytes of the stream, in
// order, as libcups' own descriptor reader would.
struct RasterSource {
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;
  int fd = -1;
  std::size_t start = 0;     // first unread byte in data
  std::size_t end = 0;       // one past the last buffered byte
  std::size_t consumed = 0;  // bytes of the stream handed out so far
  unsigned char sync[4] = {};  // the stream's first four bytes, as far as consumed
  LineGroups groups;           // the line groups of the bytes consumed
  unsigned char data[kCapacity];
};

// Makes source read fd from its start. A pipe is asked to hold kCapacity
// bytes, so that the writer moves a block per wake-up; a pipe that cannot
// grow works as it is.
void OpenRasterSource(RasterSource& source, int fd);

// cups_raster_iocb_t: copies up to length bytes of the stream into buffer.
// Returns the count (at least 1), 0 at the end of the stream, -1 on error.
ssize_t ReadRasterSource(void* source, unsigned char* buffer, std::size_t length);

// Whether the stream's sync word (consumed already) is one of CUPS raster
// without compression, versions 1 and 3 in either byte order: the bytes
// after each page header are then the page's lines as they are.
bool RasterSourceIsUncompressed(const RasterSource& source);

// Consumes the next length bytes of the stream and returns where they are:
// in the buffer itself when they fit there (read in one run, so no copy is
// made), otherwise copied into spare (length bytes). Returns null when the
// stream ends or fails first; the bytes read up to then are consumed too.
const unsigned char* NextRasterBytes(RasterSource& source, std::size_t length, unsigned char* spare);

// A page of a compressed stream (version 2) whose lines the reader decodes
// itself, from its own buffer, in place of libcups: libcups copies each
// repeated line and each pixel of a run one at a time. The stream's codes
// are taken as libcups takes them.
struct CompressedPage {
  std::size_t lineBytes = 0;
  unsigned char fill = 0;               // what code 128 clears a line's rest to
  std::size_t repeatsLeft = 0;          // lines still to repeat the last one decoded
  const unsigned char* last = nullptr;  // the last line decoded
};

// Starts decoding the page that header (just read by libcups) begins:
// false, leaving the page to libcups, when its pixels are not a byte each.
// libcups reads a header straight from this reader when its own buffer is
// empty, which it stays while no page's lines are read through it: so a
// stream is decoded here from its first page on, or never.
bool StartCompressedPage(RasterSource& source, CompressedPage& page, const cups_page_header2_t& header);

// The page's next line: decoded into line, or, when the stream codes it as
// the line before again, that line (repeated set; nothing is copied). Null
// when the stream ends or fails before the line does.
const unsigned char* NextCompressedLine(RasterSource& source, CompressedPage& page, unsigned char* line,
                                        bool& repeated);


// A buffered reader of the raster descriptor for cupsRasterOpenIO.
#pragma once

#include <cstddef>
#include <memory>
#include <sys/types.h>

#include <cups/raster.h>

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
  std::size_t start = 0;  // first unread byte in data
  std::size_t end = 0;    // one past the last buffered byte
  unsigned char data[kCapacity];
};

// Makes source read fd from its start. A pipe is asked to hold kCapacity
// bytes, so that the writer moves a block per wake-up; a pipe that cannot
// grow works as it is.
void OpenRasterSource(RasterSource& source, int fd);

// cups_raster_iocb_t: copies up to length bytes of the stream into buffer.
// Returns the count (at least 1), 0 at the end of the stream, -1 on error.
ssize_t ReadRasterSource(void* source, unsigned char* buffer, std::size_t length);

// A buffered reader of the raster descriptor for cupsRasterOpenIO.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Reads the descriptor in large blocks, so that reading a raster line costs a
// copy instead of a system call. Consumes exactly the bytes of the stream, in
// order, as libcups' own descriptor reader would.
struct RasterSource {
  static constexpr std::size_t kCapacity = 64 * 1024;
  int fd = -1;
  std::size_t start = 0;  // first unread byte in data
  std::size_t end = 0;    // one past the last buffered byte
  unsigned char data[kCapacity];
};

// cups_raster_iocb_t: copies up to length bytes of the stream into buffer.
// Returns the count (at least 1), 0 at the end of the stream, -1 on error.
ssize_t ReadRasterSource(void* source, unsigned char* buffer, std::size_t length);

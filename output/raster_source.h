// A buffered reader of the raster descriptor for cupsRasterOpenIO.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Reads the descriptor in large blocks, so that reading a raster line costs a
// copy instead of a system call. Consumes exactly the bytes of the stream, in
// order, as libcups' own descriptor reader would.
struct RasterSource {
  static constexpr std::size_t kPipeCapacity = std::size_t{1} << 20;  // a pipe: 1 MiB
  static constexpr std::size_t kFileCapacity = std::size_t{64} << 10;   // anything else
  int fd = -1;
  std::size_t capacity = 0;  // how much of data is used: kPipeCapacity or kFileCapacity
  std::size_t start = 0;     // first unread byte in data
  std::size_t end = 0;       // one past the last buffered byte
  unsigned char data[kPipeCapacity];
};

// Makes source read fd from its start. A pipe is asked to hold kPipeCapacity
// bytes and read in blocks as large, so that the writer moves a block per
// wake-up; a pipe that cannot grow works as it is.
void OpenRasterSource(RasterSource& source, int fd);

// cups_raster_iocb_t: copies up to length bytes of the stream into buffer.
// Returns the count (at least 1), 0 at the end of the stream, -1 on error.
ssize_t ReadRasterSource(void* source, unsigned char* buffer, std::size_t length);

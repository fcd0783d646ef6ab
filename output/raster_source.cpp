#include "output/raster_source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One read(2) of at most length bytes, retried when a signal interrupts it.
ssize_t ReadOnce(int fd, unsigned char* buffer, std::size_t length)
{
  ssize_t got;
  do {
    got = read(fd, buffer, length);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

void OpenRasterSource(RasterSource& source, int fd)
{
  source.fd = fd;
  source.start = source.end = 0;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode))
    fcntl(fd, F_SETPIPE_SZ, static_cast<int>(RasterSource::kCapacity));
}

ssize_t ReadRasterSource(void* context, unsigned char* buffer, std::size_t length)
{
  RasterSource& source = *static_cast<RasterSource*>(context);
  if (length == 0)
    return 0;

  if (source.start == source.end) {
    // Large requests bypass the buffer; small ones refill it.
    if (length >= RasterSource::kCapacity)
      return ReadOnce(source.fd, buffer, length);
    const ssize_t got = ReadOnce(source.fd, source.data, RasterSource::kCapacity);
    if (got <= 0)
      return got;
    source.start = 0;
    source.end = static_cast<std::size_t>(got);
  }

  const std::size_t available = source.end - source.start;
  const std::size_t count = length < available ? length : available;
  std::memcpy(buffer, source.data + source.start, count);
  source.start += count;
  return static_cast<ssize_t>(count);
}

#include "output/raster_source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a refill reads for libcups' pieces of a compressed stream, at least.
constexpr std::size_t kSmallRefill = std::size_t{64} << 10;

// One read(2) of at most length bytes, retried when a signal interrupts it.
ssize_t ReadOnce(int fd, unsigned char* buffer, std::size_t length)
{
  ssize_t got;
  do {
    got = read(fd, buffer, length);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Notes count bytes at bytes as consumed, keeping the first four and
// following the stream's line groups.
void Consume(RasterSource& source, const unsigned char* bytes, std::size_t count)
{
  for (std::size_t i = 0; i < count && source.consumed + i < sizeof source.sync; ++i)
    source.sync[source.consumed + i] = bytes[i];
  source.consumed += count;
  FollowLineGroups(source.groups, bytes, count);
}

}  // namespace

void OpenRasterSource(RasterSource& source, int fd)
{
  source.fd = fd;
  source.start = source.end = source.consumed = 0;
  source.groups = LineGroups{};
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
    if (length >= RasterSource::kCapacity) {
      const ssize_t got = ReadOnce(source.fd, buffer, length);
      if (got > 0)
        Consume(source, buffer, static_cast<std::size_t>(got));
      return got;
    }
    // Lines without compression are taken from the buffer itself, whole;
    // libcups, which decodes the others, asks for a piece at a time, and a
    // buffer filled no further than that is touched no further (its pages
    // faulted in for nothing cost more than the reads). The first read,
    // before the stream's kind is known, is such a piece too.
    std::size_t refill = RasterSource::kCapacity;
    if (!RasterSourceIsUncompressed(source))
      refill = length < kSmallRefill ? kSmallRefill : length;
    const ssize_t got = ReadOnce(source.fd, source.data, refill);
    if (got <= 0)
      return got;
    source.start = 0;
    source.end = static_cast<std::size_t>(got);
  }

  const std::size_t available = source.end - source.start;
  const std::size_t count = length < available ? length : available;
  std::memcpy(buffer, source.data + source.start, count);
  Consume(source, source.data + source.start, count);
  source.start += count;
  return static_cast<ssize_t>(count);
}

bool RasterSourceIsUncompressed(const RasterSource& source)
{
  static constexpr const char* kWords[] = {"RaSt", "tSaR", "RaS3", "3SaR"};
  if (source.consumed < sizeof source.sync)
    return false;
  for (const char* word : kWords)
    if (std::memcmp(source.sync, word, sizeof source.sync) == 0)
      return true;
  return false;
}

const unsigned char* NextRasterBytes(RasterSource& source, std::size_t length, unsigned char* spare)
{
  if (length > RasterSource::kCapacity) {
    // Longer than the buffer: gathered piece by piece.
    for (std::size_t done = 0; done < length;) {
      const ssize_t got = ReadRasterSource(&source, spare + done, length - done);
      if (got <= 0)
        return nullptr;
      done += static_cast<std::size_t>(got);
    }
    return spare;
  }
  if (source.end - source.start < length) {
    // The unread rest moves to the front, and reads complete the run.
    std::memmove(source.data, source.data + source.start, source.end - source.start);
    source.end -= source.start;
    source.start = 0;
    while (source.end < length) {
      const ssize_t got = ReadOnce(source.fd, source.data + source.end, RasterSource::kCapacity - source.end);
      if (got <= 0) {
        Consume(source, source.data, source.end);
        source.start = source.end = 0;
        return nullptr;
      }
      source.end += static_cast<std::size_t>(got);
    }
  }
  const unsigned char* bytes = source.data + source.start;
  Consume(source, bytes, length);
  source.start += length;
  return bytes;
}

#include "output/raster_source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/page_path.h"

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
  // A stream not followed (all but compressed ones) costs no call a line.
  if (source.groups.state != LineGroups::State::kOff)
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
  // A request is filled whole while the stream has bytes: libcups reads a
  // short rest of a header through a buffer of its own, ahead of the
  // header's end, and its pages' lines could no longer be read here.
  std::size_t done = 0;
  while (done < length) {
    if (source.start == source.end) {
      // Large requests bypass the buffer; small ones refill it.
      if (length - done >= RasterSource::kCapacity) {
        const ssize_t got = ReadOnce(source.fd, buffer + done, length - done);
        if (got <= 0)
          return done > 0 ? static_cast<ssize_t>(done) : got;
        Consume(source, buffer + done, static_cast<std::size_t>(got));
        done += static_cast<std::size_t>(got);
        continue;
      }
      // Lines without compression are taken from the buffer itself, whole;
      // libcups, which decodes the others, asks for a piece at a time, and a
      // buffer filled no further than that is touched no further (its pages
      // faulted in for nothing cost more than the reads). The first read,
      // before the stream's kind is known, is such a piece too.
      std::size_t refill = RasterSource::kCapacity;
      if (!RasterSourceIsUncompressed(source))
        refill = length - done < kSmallRefill ? kSmallRefill : length - done;
      const ssize_t got = ReadOnce(source.fd, source.data, refill);
      if (got <= 0)
        return done > 0 ? static_cast<ssize_t>(done) : got;
      source.start = 0;
      source.end = static_cast<std::size_t>(got);
    }
    const std::size_t available = source.end - source.start;
    const std::size_t count = length - done < available ? length - done : available;
    std::memcpy(buffer + done, source.data + source.start, count);
    Consume(source, source.data + source.start, count);
    source.start += count;
    done += count;
  }
  return static_cast<ssize_t>(done);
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

namespace {

// Refills the empty buffer for the decoder; false at the stream's end or on
// an error.
bool RefillForDecoder(RasterSource& source)
{
  const ssize_t got = ReadOnce(source.fd, source.data, RasterSource::kCapacity);
  if (got <= 0)
    return false;
  source.start = 0;
  source.end = static_cast<std::size_t>(got);
  return true;
}

// Takes the stream's next byte into byte; false when there is none.
inline bool TakeByte(RasterSource& source, unsigned char& byte)
{
  if (source.start == source.end && !RefillForDecoder(source))
    return false;
  byte = source.data[source.start++];
  ++source.consumed;
  return true;
}

}  // namespace

bool StartCompressedPage(RasterSource& source, CompressedPage& page, const cups_page_header2_t& header)
{
  if (header.cupsBitsPerPixel > 8 || header.cupsBitsPerColor > 8)
    return false;
  // The decoder tells repeated lines itself.
  source.groups.state = LineGroups::State::kOff;
  page.lineBytes = header.cupsBytesPerLine;
  switch (RawValue(header.cupsColorSpace)) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_RGBW:
    case CUPS_CSPACE_ADOBERGB:
      page.fill = 0xFF;
      break;
    default:
      page.fill = 0x00;
      break;
  }
  page.repeatsLeft = 0;
  page.last = nullptr;
  return true;
}

const unsigned char* NextCompressedLine(RasterSource& source, CompressedPage& page, unsigned char* line,
                                        bool& repeated)
{
  if (page.repeatsLeft > 0 && page.last != nullptr) {
    --page.repeatsLeft;
    repeated = true;
    return page.last;
  }
  repeated = false;
  page.last = nullptr;
  unsigned char code = 0;
  if (!TakeByte(source, code))
    return nullptr;
  page.repeatsLeft = code;  // the lines after this one that repeat it
  for (std::size_t x = 0; x < page.lineBytes;) {
    if (!TakeByte(source, code))
      return nullptr;
    const std::size_t left = page.lineBytes - x;
    if (code == 128) {
      // The rest of the line is blank.
      std::memset(line + x, page.fill, left);
      x = page.lineBytes;
    } else if (code > 128) {
      // 257 - code bytes as they are, the line's end at the most.
      std::size_t count = 257u - code;
      if (count > left)
        count = left;
      while (count > 0) {
        if (source.start == source.end && !RefillForDecoder(source))
          return nullptr;
        const std::size_t available = source.end - source.start;
        const std::size_t piece = count < available ? count : available;
        std::memcpy(line + x, source.data + source.start, piece);
        source.start += piece;
        source.consumed += piece;
        x += piece;
        count -= piece;
      }
    } else {
      // The next byte, code + 1 times.
      std::size_t count = std::size_t{code} + 1;
      if (count > left)
        count = left;
      unsigned char value = 0;
      if (!TakeByte(source, value))
        return nullptr;
      std::memset(line + x, value, count);
      x += count;
    }
  }
  page.last = line;
  return line;
}


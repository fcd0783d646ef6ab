#include "output/line_groups.h"

#include <cstddef>
#include <cstring>

namespace {

// The 32-bit field of the collected header at offset, in host byte order.
std::uint32_t HeaderField(const LineGroups& groups, std::size_t offset)
{
  std::uint32_t value;
  std::memcpy(&value, groups.header + offset, sizeof value);
  return groups.swapped ? __builtin_bswap32(value) : value;
}

// Stops following the stream.
void Stop(LineGroups& groups)
{
  groups.state = LineGroups::State::kOff;
}

// Queues an entry for the reader; stops when the queue is full.
void Queue(LineGroups& groups, std::uint16_t entry)
{
  if (groups.tail - groups.head == LineGroups::kEntries) {
    Stop(groups);
    return;
  }
  groups.entries[groups.tail++ % LineGroups::kEntries] = entry;
}

// Takes the sync word in: version 2 is followed, in either byte order. Its
// bytes are the word as its writer stored it: "RaS2" from a big-endian one.
void TakeSync(LineGroups& groups)
{
  constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  if (std::memcmp(groups.header, "RaS2", 4) == 0) {
    groups.swapped = !kHostBigEndian;
  } else if (std::memcmp(groups.header, "2SaR", 4) == 0) {
    groups.swapped = kHostBigEndian;
  } else {
    Stop(groups);
    return;
  }
  groups.state = LineGroups::State::kHeader;
  groups.have = 0;
}

// Takes a whole page header in: its lines follow when it is 8-bit gray in
// one channel (one byte a pixel), the only pages read line by line.
void TakeHeader(LineGroups& groups)
{
  const std::uint32_t bitsPerColor = HeaderField(groups, offsetof(cups_page_header2_t, cupsBitsPerColor));
  const std::uint32_t bitsPerPixel = HeaderField(groups, offsetof(cups_page_header2_t, cupsBitsPerPixel));
  const std::uint32_t order = HeaderField(groups, offsetof(cups_page_header2_t, cupsColorOrder));
  const std::uint32_t lineBytes = HeaderField(groups, offsetof(cups_page_header2_t, cupsBytesPerLine));
  const std::uint32_t height = HeaderField(groups, offsetof(cups_page_header2_t, cupsHeight));
  if (bitsPerColor != 8 || bitsPerPixel != 8 || order != CUPS_ORDER_CHUNKED || lineBytes == 0 ||
      height == 0) {
    Stop(groups);
    return;
  }
  Queue(groups, 0);
  groups.lineBytes = lineBytes;
  groups.linesLeft = height;
  groups.state = LineGroups::State::kCount;
}

// Takes a line's repeat count byte in.
void TakeCount(LineGroups& groups, unsigned char byte)
{
  const std::size_t lines = std::size_t{byte} + 1;
  if (lines > groups.linesLeft) {
    Stop(groups);
    return;
  }
  Queue(groups, static_cast<std::uint16_t>(lines));
  groups.linesLeft -= lines;
  groups.lineLeft = groups.lineBytes;
  groups.state = LineGroups::State::kRun;
}

// After a run's pixel bytes: the next run, the next line or the next page.
void EndRun(LineGroups& groups)
{
  if (groups.lineLeft > 0) {
    groups.state = LineGroups::State::kRun;
  } else if (groups.linesLeft > 0) {
    groups.state = LineGroups::State::kCount;
  } else {
    groups.state = LineGroups::State::kHeader;
    groups.have = 0;
  }
}

// Follows the runs of the line being coded from bytes[i] on, to the end of
// the line or of the piece (count bytes); returns where it stopped. A run's
// code: 0 to 127 is one pixel repeated 1 to 128 times, 129 to 255 is 128 to
// 2 pixels as they are; 128 codes no run. The line's runs are most of what
// is followed, so they are followed in this one loop.
std::size_t FollowRuns(LineGroups& groups, const unsigned char* bytes, std::size_t i,
                       std::size_t count)
{
  std::size_t lineLeft = groups.lineLeft;
  while (i < count) {
    const unsigned char code = bytes[i];
    const std::size_t pixels = code < 128 ? std::size_t{code} + 1 : 257 - std::size_t{code};
    if (code == 128 || pixels > lineLeft) {
      Stop(groups);
      return count;
    }
    lineLeft -= pixels;
    const std::size_t data = code < 128 ? 1 : pixels;
    if (count - i - 1 < data) {
      // The run's pixel bytes go on in the next piece.
      groups.lineLeft = lineLeft;
      groups.dataLeft = data - (count - i - 1);
      groups.state = LineGroups::State::kData;
      return count;
    }
    i += 1 + data;
    if (lineLeft == 0) {
      groups.lineLeft = 0;
      EndRun(groups);
      return i;
    }
  }
  groups.lineLeft = lineLeft;
  return i;
}

}  // namespace

void FollowLineGroups(LineGroups& groups, const unsigned char* bytes, std::size_t count)
{
  std::size_t i = 0;
  while (i < count) {
    switch (groups.state) {
      case LineGroups::State::kSync:
      case LineGroups::State::kHeader: {
        const std::size_t size = groups.state == LineGroups::State::kSync ? 4 : sizeof groups.header;
        const std::size_t n = size - groups.have < count - i ? size - groups.have : count - i;
        std::memcpy(groups.header + groups.have, bytes + i, n);
        groups.have += n;
        i += n;
        if (groups.have == size) {
          if (groups.state == LineGroups::State::kSync)
            TakeSync(groups);
          else
            TakeHeader(groups);
        }
        break;
      }
      case LineGroups::State::kCount:
        TakeCount(groups, bytes[i++]);
        break;
      case LineGroups::State::kRun:
        i = FollowRuns(groups, bytes, i, count);
        break;
      case LineGroups::State::kData: {
        const std::size_t n = groups.dataLeft < count - i ? groups.dataLeft : count - i;
        groups.dataLeft -= n;
        i += n;
        if (groups.dataLeft == 0)
          EndRun(groups);
        break;
      }
      case LineGroups::State::kOff:
        return;
    }
  }
}

void StartLineGroupPage(LineGroups& groups)
{
  if (groups.state == LineGroups::State::kOff)
    return;
  if (groups.repeatsLeft != 0 || groups.head == groups.tail ||
      groups.entries[groups.head % LineGroups::kEntries] != 0) {
    Stop(groups);
    return;
  }
  ++groups.head;
}

bool NextLineStartsGroup(LineGroups& groups)
{
  if (groups.state == LineGroups::State::kOff)
    return false;
  if (groups.head == groups.tail || groups.entries[groups.head % LineGroups::kEntries] == 0) {
    Stop(groups);
    return false;
  }
  groups.repeatsLeft = groups.entries[groups.head++ % LineGroups::kEntries] - std::size_t{1};
  return false;
}

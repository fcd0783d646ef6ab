// The line groups of a compressed CUPS raster stream (version 2, the one
// CUPS filters are given): each line is coded with a count of the lines
// that repeat it, and the count says, before any pixel is compared, that a
// line read is the line before it again. Followed from the stream's bytes as
// they are handed to libcups, so that it costs a step per coded run, nothing
// per repeated line. Any stream it does not follow exactly (another version,
// a page that is not 8-bit gray, a run or a group past the end of its line
// or page, more groups ahead than it keeps) stops it, and every line counts
// as coded afresh from then on.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cups/raster.h>

struct LineGroups {
  // Entries kept between the stream's bytes and the reader's lines.
  static constexpr std::size_t kEntries = 4096;
  enum class State : unsigned char {
    kSync,    // reading the sync word
    kHeader,  // reading a page header
    kCount,   // next byte: a line's repeat count
    kRun,     // next byte: a run's code
    kData,    // passing over a run's pixel bytes
    kOff,     // not followed
  };
  State state = State::kSync;
  bool swapped = false;      // the stream's words are in the other byte order
  std::size_t have = 0;      // bytes of the sync word or header read so far
  std::size_t lineBytes = 0;  // bytes of a line on the page being read
  std::size_t linesLeft = 0;  // lines of that page not yet coded
  std::size_t lineLeft = 0;   // bytes of the line being coded not yet coded
  std::size_t dataLeft = 0;   // pixel bytes of the run still to pass over
  unsigned char header[sizeof(cups_page_header2_t)];
  // Between the stream and the reader, in stream order: 0 where a page
  // starts, else the number of lines of one group (1 to 256).
  std::uint16_t entries[kEntries];
  std::size_t head = 0;         // entries taken by the reader
  std::size_t tail = 0;         // entries made; tail - head are waiting
  std::size_t repeatsLeft = 0;  // lines of the reader's group still to come
};

// Follows count more bytes of the stream, the first four being its sync word.
void FollowLineGroups(LineGroups& groups, const unsigned char* bytes, std::size_t count);

// Tells groups that the reader has just read a page header: the lines of
// the page before must all have been read, or the stream is not followed.
void StartLineGroupPage(LineGroups& groups);

// NextLineRepeats for a line that starts a group: takes the group's entry.
bool NextLineStartsGroup(LineGroups& groups);

// Tells groups that the reader has read the next line of the page; true when
// the stream codes it as a repeat of the line before it. Inline: it is asked
// of every line, and most lines repeat.
inline bool NextLineRepeats(LineGroups& groups)
{
  if (groups.repeatsLeft > 0 && groups.state != LineGroups::State::kOff) {
    --groups.repeatsLeft;
    return true;
  }
  return NextLineStartsGroup(groups);
}

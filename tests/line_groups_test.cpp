// The line groups of a compressed raster: which lines the stream codes as
// repeats of the line before, followed in pieces of any size, and nothing
// claimed of a stream that is not followed exactly.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/line_groups.h"
#include "tools/rastergen/raster_writer.h"

namespace {

using Rows = std::vector<std::vector<unsigned char>>;

// What NextLineRepeats says of each line of each page, the stream followed
// in pieces of piece bytes; "r" for a repeat, "-" for a line coded afresh,
// "|" between pages.
std::string Follow(const std::string& stream, const std::vector<unsigned>& heights,
                   std::size_t piece)
{
  LineGroups groups;
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
  for (std::size_t at = 0; at < stream.size(); at += piece)
    FollowLineGroups(groups, bytes + at, std::min(piece, stream.size() - at));
  std::string said;
  for (unsigned height : heights) {
    StartLineGroupPage(groups);
    for (unsigned y = 0; y < height; ++y)
      said += NextLineRepeats(groups) ? 'r' : '-';
    said += '|';
  }
  return said;
}

// A page of rows of width gray bytes, the row numbered by pattern[y].
std::pair<cups_page_header2_t, std::vector<unsigned char>> Page(unsigned width,
                                                                  const std::string& pattern)
{
  GrayPage page = WhitePage(width, static_cast<unsigned>(pattern.size()));
  for (std::size_t y = 0; y < pattern.size(); ++y)
    for (unsigned x = 0; x < width; ++x)
      page.pixels[y * width + x] = static_cast<unsigned char>(x % 7 == 0 ? pattern[y] * 9 : 255);
  return {GrayHeader(page), page.pixels};
}

// A stream by libcups' writer of pages given as row patterns.
std::string Written(unsigned width, const std::vector<std::string>& pages, cups_mode_t mode)
{
  std::vector<cups_page_header2_t> headers;
  Rows rows;
  for (const std::string& pattern : pages) {
    auto [header, pixels] = Page(width, pattern);
    headers.push_back(header);
    rows.push_back(pixels);
  }
  return WriteRawRaster(headers, rows, mode);
}

// Lines that libcups' writer codes as repeats (equal to the line before)
// are told as repeats, on every page, however the stream is cut.
TEST(LineGroups, TellTheLinesTheStreamCodesAsRepeats)
{
  const std::string stream =
      Written(37, {"aaabaa", "abbbbbc", "z"}, CUPS_RASTER_WRITE_COMPRESSED);
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1800}, stream.size()}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(Follow(stream, {6, 7, 1}, piece), "-rr--r|--rrrr-|-|");
  }
}

// A group codes at most 256 lines: the 257th equal line is coded afresh.
TEST(LineGroups, AGroupHoldsAtMost256Lines)
{
  const std::string stream = Written(16, {std::string(300, 'a')}, CUPS_RASTER_WRITE_COMPRESSED);
  const std::string expected = "-" + std::string(255, 'r') + "-" + std::string(43, 'r') + "|";
  EXPECT_EQ(Follow(stream, {300}, 64), expected);
}

// The bytes of a version 2 stream of one page: sync word "2SaR" (written
// by a little-endian host), a header of lines lines of width bytes, data.
std::string HandMade(unsigned width, unsigned lines, const std::string& data,
                     unsigned bitsPerPixel = 8, bool bigEndian = false)
{
  cups_page_header2_t header{};
  header.cupsBitsPerColor = 8;
  header.cupsBitsPerPixel = bitsPerPixel;
  header.cupsBytesPerLine = width;
  header.cupsHeight = lines;
  header.cupsColorOrder = CUPS_ORDER_CHUNKED;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  if (bigEndian) {
    for (std::size_t offset : {offsetof(cups_page_header2_t, cupsBitsPerColor),
                               offsetof(cups_page_header2_t, cupsBitsPerPixel),
                               offsetof(cups_page_header2_t, cupsBytesPerLine),
                               offsetof(cups_page_header2_t, cupsHeight),
                               offsetof(cups_page_header2_t, cupsColorOrder)})
      std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                   bytes.begin() + static_cast<std::ptrdiff_t>(offset + 4));
  }
  return std::string(bigEndian ? "RaS2" : "2SaR") + bytes + data;
}

struct StreamCase {
  const char* label;
  std::string stream;
  unsigned lines;
  const char* said;
};

// Streams followed by the format's rules and streams that are not followed
// at all: no line of those is told as a repeat, though the bytes may say so.
TEST(LineGroups, StreamsNotFollowedExactlyTellNoRepeats)
{
  // 4-byte lines: a group of 2 lines (one run of 4 equal pixels), then a
  // line of 2 + 2 literal pixels.
  const std::string good = std::string("\x01\x03\x00", 3) + "\x00\xFF\x10\x20\xFF\x30\x40";
  // 200-byte lines: a group of 2 lines whose first run has code 128.
  const std::string code128 = "\x01\x80" + std::string(129, '\x10') + "\xBA" + std::string(71, '\x20');
  const StreamCase cases[] = {
      {"hand-made, followed", HandMade(4, 3, good), 3, "-r-|"},
      {"big-endian words", HandMade(4, 3, good, 8, true), 3, "-r-|"},
      {"uncompressed version 3", Written(4, {"aab"}, CUPS_RASTER_WRITE), 3, "---|"},
      {"a group past the page's end", HandMade(4, 1, std::string("\x01\x03\x00", 3)), 1, "-|"},
      {"run code 128", HandMade(200, 2, code128), 2, "--|"},
      {"a run past the line's end", HandMade(4, 2, std::string("\x01\x04\x00", 3)), 2, "--|"},
      {"literal run past the line's end",
       HandMade(4, 2, std::string("\x01\xFB\x01\x02\x03\x04\x05", 7)), 2, "--|"},
      {"not 8 bits a pixel", HandMade(4, 2, std::string("\x01\x03\x00", 3), 24), 2, "--|"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Follow(c.stream, {c.lines}, 5), c.said);
  }
}

// A reader that leaves lines of a page unread is no longer where the
// groups are: nothing more is told as a repeat.
TEST(LineGroups, APageLeftUnfinishedStopsTheTelling)
{
  const std::string stream = Written(8, {"aaaa", "aaaa"}, CUPS_RASTER_WRITE_COMPRESSED);
  LineGroups groups;
  FollowLineGroups(groups, reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
  StartLineGroupPage(groups);
  EXPECT_FALSE(NextLineRepeats(groups));
  EXPECT_TRUE(NextLineRepeats(groups));
  StartLineGroupPage(groups);  // two lines of the first page unread
  for (int y = 0; y < 4; ++y)
    EXPECT_FALSE(NextLineRepeats(groups)) << y;
}

}  // namespace

// The label writer: the command block to a sink, the page's packed buffer
// and its ceiling, and sinks that refuse bytes.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output/label_writer.h"
#include "tests/support/expected_stream.h"
#include "tests/support/memory_sink.h"

namespace {

// The arguments are stored after the built-in defaults, which would otherwise overwrite the
// tracking asked for.
LabelDoc Doc(int16_t tracking, int16_t horizontal = 0, int16_t vertical = 0)
{
  LabelDoc doc{};
  SetBuiltInDefaults(doc);
  doc.mediaTracking = tracking;
  doc.horizontal = horizontal;
  doc.vertical = vertical;
  return doc;
}

// A page of the given lines packed through the writer's line packer.
LabelPage Packed(size_t lineBytes, const std::vector<std::vector<unsigned char>>& lines)
{
  LabelPage page;
  EXPECT_TRUE(StartLabelPage(page, MeasurePage(lineBytes, lines.size())));
  // PackLabelLine gets a bare pointer without a length, so each line must hold at least lineBytes
  // bytes.
  for (size_t row = 0; row < lines.size(); ++row)
    PackLabelLine(page, row, lines[row].data());
  return page;
}

TEST(WriteLabel, WorkedExampleByteForByte)
{
  // A set bit is white and the first pixel is the highest bit. Four 0s and four 255s give 0x0F. In
  // the second byte 160 prints a dot and 161 does not, so 160, 161, 0, 255 give 0101, and the four
  // missing pixels are padded with 1s: 0x5F.
  const LabelPage page = Packed(12, {{0, 0, 0, 0, 255, 255, 255, 255, 160, 161, 0, 255},
                                     std::vector<unsigned char>(12, 255)});
  MemorySink sink;
  ASSERT_TRUE(WriteLabel(SinkFor(sink), Doc(1), page, 1));
  const std::string expected =
      "SIZE 60mm,40mm\r\nGAP 0.120,0.000\r\nSPEED 4\r\nDENSITY 7\r\nDIRECTION 0,0\r\n"
      "REFERENCE 0,0\r\nOFFSET 0.000\r\nSHIFT 0\r\nSET PEEL OFF\r\nSET CUTTER OFF\r\n"
      "SET PARTIAL_CUTTER OFF\r\nSET TEAR ON\r\nCLS\r\nBITMAP 0,0,2,2,1,"
      "\x0F\x5F\xFF\xFF\r\nPRINT 1,1\r\n";
  EXPECT_EQ(sink.bytes, expected);
}

TEST(WriteLabel, SettingsAndGeometryInEveryLine)
{
  struct Case {
    int16_t tracking, horizontal, vertical;
    size_t lineBytes, rows;
    int copies;
  };
  // The cases reach the ends of the 16-bit offsets, a negative tracking, and copy counts of 0 and
  // the largest int, beside line lengths that are not multiples of 8.
  const Case cases[] = {
      {0, 0, 0, 100, 3, 1},     {2, -5, 16, 1, 1, 0},  {3, 80, -80, 8, 2, 7},
      {-1, -32768, 32767, 17, 4, 2147483647},
  };
  for (const Case& c : cases) {
    LabelPage page;
    // No line is packed here, so the bitmap expected below is all white.
    ASSERT_TRUE(StartLabelPage(page, MeasurePage(c.lineBytes, c.rows)));
    MemorySink sink;
    ASSERT_TRUE(WriteLabel(SinkFor(sink), Doc(c.tracking, c.horizontal, c.vertical), page, c.copies));
    LabelSetup setup;
    setup.mediaTracking = c.tracking;
    setup.horizontal = c.horizontal;
    setup.vertical = c.vertical;
    // Rounds up to whole bytes: 100 pixels take 13 bytes, 17 take 3 and 1 takes 1.
    const int bytesPerRow = static_cast<int>((c.lineBytes + 7) / 8);
    const std::string white(static_cast<size_t>(bytesPerRow) * c.rows, '\xFF');
    EXPECT_EQ(sink.bytes, Block(setup, bytesPerRow, static_cast<int>(c.rows), c.copies, white))
        << "tracking " << c.tracking << ", " << c.lineBytes << " x " << c.rows;
  }
}

TEST(LabelRow, RowsNeverPackedPrintWhite)
{
  // Rows 1 and 3 of 5 packed black, out of a gap; the rest never touched.
  LabelPage page;
  // The untouched rows lie before the first packed row, between the two and after the last, so
  // each place where white must be filled in is covered.
  ASSERT_TRUE(StartLabelPage(page, MeasurePage(16, 5)));
  const std::vector<unsigned char> black(16, 0);
  PackLabelLine(page, 1, black.data());
  PackLabelLine(page, 3, black.data());
  MemorySink sink;
  ASSERT_TRUE(WriteLabel(SinkFor(sink), Doc(0), page, 1));
  std::string bitmap;
  for (const bool dots : {false, true, false, true, false})
    bitmap += std::string(2, dots ? '\x00' : '\xFF');
  EXPECT_EQ(sink.bytes, Block(LabelSetup{}, 2, 5, 1, bitmap));
}

TEST(StartLabelPage, RefusesEmptyAndOversizedPages)
{
  struct Case {
    size_t lineBytes, rows;
    bool accepted;
  };
  // The ceiling counts one byte per pixel after the width is rounded up to 8, not the packed
  // bytes: 8185 counts as 8192. In the last case, adding 7 to round up would itself wrap, to 6.
  const Case cases[] = {
      {0, 10, false}, {10, 0, false},
      {8192, kMaxPageBytes / 8192, true},        // exactly at the ceiling
      {8192, kMaxPageBytes / 8192 + 1, false},   // one row over it
      {8185, kMaxPageBytes / 8192 + 1, false},   // rounded up to 8 pixels, the same
      {65536, 65536, false},
      {~size_t{0}, ~size_t{0}, false},           // products that would wrap
  };
  for (const Case& c : cases) {
    LabelPage page;
    EXPECT_EQ(StartLabelPage(page, MeasurePage(c.lineBytes, c.rows)), c.accepted)
        << c.lineBytes << " x " << c.rows;
    // A refused page must hold no buffer, so a caller can tell the outcome from the pointer too.
    EXPECT_EQ(page.packed != nullptr, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(page.rowsStarted, 0u) << "a new page has no rows packed";
    }
  }
}

TEST(WriteLabel, StopsAtTheFirstRefusedWrite)
{
  // 1000 bytes of bitmap behind a head of under 300 bytes.
  const LabelPage page = Packed(800, std::vector<std::vector<unsigned char>>(10, std::vector<unsigned char>(800, 0)));
  // An unlimited run gives the full stream, both to find the capacity one byte short and to
  // compare the prefixes with.
  MemorySink whole;
  ASSERT_TRUE(WriteLabel(SinkFor(whole), Doc(1), page, 1));
  // Refused in the head, in the bitmap and in the PRINT line.
  for (const size_t capacity : {size_t{0}, size_t{10}, size_t{300}, whole.bytes.size() - 1}) {
    MemorySink sink;
    sink.capacity = capacity;
    EXPECT_FALSE(WriteLabel(SinkFor(sink), Doc(1), page, 1)) << capacity;
    EXPECT_LE(sink.bytes.size(), capacity);
    EXPECT_GE(sink.writes, 1);
    // Whatever a sink did accept must be the unchanged start of the full stream, with nothing
    // skipped or reordered.
    EXPECT_EQ(whole.bytes.compare(0, sink.bytes.size(), sink.bytes), 0);
  }
  MemorySink partial;
  partial.capacity = 300;  // the head fits, the bitmap does not
  EXPECT_FALSE(WriteLabel(SinkFor(partial), Doc(1), page, 1));
  // The head goes out as one write and the bitmap as the second, refused one; a third would be the
  // PRINT line sent after a failure.
  EXPECT_EQ(partial.writes, 2) << "nothing is written after a refusal";
}

TEST(DescriptorSink, ReportsTheErrorOfAFullDevice)
{
  // On Linux this device opens normally but fails each write with ENOSPC, so the error arises in
  // the write itself.
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  DescriptorSink sink{fd};
  const LabelPage page = Packed(8, {std::vector<unsigned char>(8, 0)});
  EXPECT_FALSE(WriteLabel(SinkFor(sink), Doc(1), page, 1));
  EXPECT_EQ(sink.error, ENOSPC);
  close(fd);
}

TEST(DescriptorSink, WritesLargeBlocksWholeThroughAPipe)
{
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // 8 MiB of bitmap: more than a pipe holds, so writes come back short.
  std::vector<std::vector<unsigned char>> lines(8192, std::vector<unsigned char>(8192, 0));
  const LabelPage page = Packed(8192, lines);
  std::string received;
  // The pipe must be drained while WriteLabel runs; with no reader it would fill up and the write
  // would block forever.
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
      received.append(buffer, static_cast<size_t>(n));
  });
  DescriptorSink sink{fds[1]};
  EXPECT_TRUE(WriteLabel(SinkFor(sink), Doc(1), page, 3));
  // The reader sees end of file only once the write end is closed, so closing it must come before
  // the join.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  MemorySink expected;
  ASSERT_TRUE(WriteLabel(SinkFor(expected), Doc(1), page, 3));
  EXPECT_EQ(received.size(), expected.bytes.size());
  // Compared as a bool so that a mismatch does not print megabytes of bitmap.
  EXPECT_TRUE(received == expected.bytes);
}

}  // namespace

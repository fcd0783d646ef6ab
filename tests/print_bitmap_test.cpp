// The page loop in-process: rasters written by libcups, read from a memory
// file, written to a memory sink; status lines to a memory stream.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/print_bitmap.h"
#include "tests/support/expected_stream.h"
#include "tests/support/memory_sink.h"
#include "tests/support/page_loop_run.h"
#include "tools/rastergen/raster_writer.h"

namespace {

// The built-in defaults: 60 x 40 mm, SPEED 4, DENSITY 7, continuous.
LabelDoc DefaultDoc()
{
  LabelDoc doc{};
  SetBuiltInDefaults(doc);
  return doc;
}

TEST(PrintBitmap, PagesOfEveryShapeInBothEncodings)
{
  const std::vector<std::vector<GrayPage>> jobs = {
      {PatternPage(12, 2)},
      {PatternPage(100, 7, 3)},                         // 13 packed bytes, 4 padding bits
      {PatternPage(1, 5, 4)},                           // one pixel a line
      {PatternPage(812, 40, 5), PatternPage(33, 3, 6)}, // pages of different sizes
      {WhitePage(64, 3, 0), WhitePage(64, 2, 5)},       // copies 0 and 5 as the header says
  };
  for (const cups_mode_t mode : {CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED}) {
    for (size_t j = 0; j < jobs.size(); ++j) {
      std::string expected, pages;
      for (size_t p = 0; p < jobs[j].size(); ++p) {
        expected += PageBlock(LabelSetup{}, jobs[j][p]);
        pages += "PAGE: " + std::to_string(p + 1) + " " + std::to_string(jobs[j][p].copies) + "\n";
      }
      const LoopRun run = RunLoop(WriteRaster(jobs[j], mode), DefaultDoc());
      EXPECT_EQ(run.result, kPrintDone) << "job " << j << ", mode " << mode;
      EXPECT_TRUE(run.out == expected) << "job " << j << ", mode " << mode;
      EXPECT_EQ(run.status, pages) << "job " << j;
    }
  }
}

TEST(PrintBitmap, ACutPageIsWrittenWholeWithWhiteRows)
{
  const GrayPage page = PatternPage(24, 10, 9);
  const std::string raster = WriteRaster({page}, CUPS_RASTER_WRITE);
  // The header is 1796 bytes; the cut leaves 4 whole lines and part of a fifth.
  const std::string cut = raster.substr(0, raster.size() - 24 * 6 + 5);
  const LoopRun run = RunLoop(cut, DefaultDoc());
  EXPECT_EQ(run.result, kPrintDone);
  EXPECT_EQ(run.out, Block(LabelSetup{}, 3, 10, 1, ExpectedBitmap(page, 4)));
  EXPECT_EQ(run.status, "PAGE: 1 1\n");
}

TEST(PrintBitmap, ACutPageAfterAFullOneKeepsNothingOfIt)
{
  // The second page reuses the first one's buffers: its rows that never
  // arrive must print white, not the first page's black.
  GrayPage black = WhitePage(24, 10);
  std::fill(black.pixels.begin(), black.pixels.end(), 0);
  const GrayPage second = PatternPage(24, 10, 3);
  const std::string raster = WriteRaster({black, second}, CUPS_RASTER_WRITE);
  const std::string cut = raster.substr(0, raster.size() - 24 * 7);
  const LoopRun run = RunLoop(cut, DefaultDoc());
  EXPECT_EQ(run.result, kPrintDone);
  EXPECT_EQ(run.out, PageBlock(LabelSetup{}, black) + Block(LabelSetup{}, 3, 10, 1, ExpectedBitmap(second, 3)));
}

TEST(PrintBitmap, AZeroHeightEndsTheJobSilently)
{
  const GrayPage first = PatternPage(16, 2, 1), second = PatternPage(16, 3, 2);
  cups_page_header2_t zero = GrayHeader(WhitePage(16, 1));
  zero.cupsHeight = 0;
  std::string raster = WriteRawRaster({GrayHeader(first), GrayHeader(second), zero, GrayHeader(first)},
                                      {first.pixels, second.pixels, {}, first.pixels},
                                      CUPS_RASTER_WRITE);
  const LoopRun run = RunLoop(raster, DefaultDoc());
  EXPECT_EQ(run.result, kPrintDone);
  EXPECT_EQ(run.out, PageBlock(LabelSetup{}, first) + PageBlock(LabelSetup{}, second));
  EXPECT_EQ(run.status, "PAGE: 1 1\nPAGE: 2 1\n");
}

TEST(PrintBitmap, ARefusedWriteEndsTheLoop)
{
  const std::vector<GrayPage> pages = {PatternPage(96, 50, 1), PatternPage(96, 50, 2),
                                       PatternPage(96, 50, 3)};
  const std::string first = PageBlock(LabelSetup{}, pages[0]);
  // Room for the first block and part of the second.
  const LoopRun run = RunLoop(WriteRaster(pages, CUPS_RASTER_WRITE), DefaultDoc(), first.size() + 400);
  EXPECT_EQ(run.result, kPrintWriteFailed);
  EXPECT_EQ(run.out.substr(0, first.size()), first);
  EXPECT_EQ(run.status, "PAGE: 1 1\nPAGE: 2 1\n") << "page 3 is never read";
}

TEST(PrintBitmap, CancelledBeforeAPageWritesNothingOfIt)
{
  volatile std::sig_atomic_t cancelled = 1;
  const LoopRun run = RunLoop(WriteRaster({PatternPage(16, 4)}, CUPS_RASTER_WRITE), DefaultDoc(),
                              std::string::npos, &cancelled);
  EXPECT_EQ(run.result, kPrintCancelled);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.writes, 0);
}

TEST(PrintBitmap, APageOverTheCeilingIsRefusedBeforeAnyByte)
{
  // The header claims 65536 x 65536; only a few lines follow.
  GrayPage small = WhitePage(64, 2);
  cups_page_header2_t huge = GrayHeader(small);
  huge.cupsWidth = huge.cupsBytesPerLine = 65536;
  huge.cupsHeight = 65536;
  const std::string raster = WriteRawRaster({GrayHeader(small), huge},
                                            {small.pixels, std::vector<unsigned char>(65536 * 3, 0)},
                                            CUPS_RASTER_WRITE);
  const LoopRun run = RunLoop(raster, DefaultDoc());
  EXPECT_EQ(run.result, kPrintOutOfMemory);
  EXPECT_EQ(run.out, PageBlock(LabelSetup{}, small));
  EXPECT_EQ(run.status, "PAGE: 1 1\nPAGE: 2 1\nERROR: Unable to allocate memory\n");
}

}  // namespace

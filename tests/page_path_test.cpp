// The one page path on both of its callers: the same raster through the
// filter's page loop and through the printer application's page steps.
// They print the same bytes but where their policies differ on purpose
// (black pages, pages cut short).

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/label_job.h"
#include "output/raster_source.h"
#include "tests/support/expected_stream.h"
#include "tests/support/memory_sink.h"
#include "tests/support/page_loop_run.h"
#include "tools/rastergen/raster_writer.h"

namespace {

// What the application made of a raster.
struct AppRun {
  std::string out;  // what the device got
  std::string why;  // the message of the first page that failed
  unsigned pagesWritten = 0;
};

// Prints raster as the application's driver does: each header starts a
// page, each line read is taken, the page ends with its block.
AppRun RunApp(const std::string& raster, const LabelDoc& doc)
{
  AppRun run;
  const int fd = memfd_create("raster", 0);
  EXPECT_EQ(write(fd, raster.data(), raster.size()), static_cast<ssize_t>(raster.size()));
  lseek(fd, 0, SEEK_SET);
  RasterPtr reader(cupsRasterOpen(fd, CUPS_RASTER_READ));
  LabelJob job;
  job.doc = doc;
  MemorySink sink;
  cups_page_header2_t header;
  unsigned page = 0;
  while (run.why.empty() && cupsRasterReadHeader2(reader.get(), &header)) {
    if (!StartJobPage(job, header, ++page, run.why))
      break;
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      if (cupsRasterReadPixels(reader.get(), line.data(), header.cupsBytesPerLine) !=
          header.cupsBytesPerLine)
        break;
      EXPECT_TRUE(TakeJobLine(job, y, line.data()));
    }
    EndJobPage(job, SinkFor(sink), run.why);
  }
  reader.reset();
  close(fd);
  run.out = sink.bytes;
  run.pagesWritten = job.pagesWritten;
  return run;
}

// A page's header with its color space and line length set.
cups_page_header2_t Header(const GrayPage& page, cups_cspace_t space, unsigned width)
{
  cups_page_header2_t header = GrayHeader(page);
  header.cupsColorSpace = space;
  header.cupsWidth = width;
  return header;
}

// The built-in defaults on labels with gaps.
LabelDoc Doc()
{
  LabelDoc doc{};
  SetBuiltInDefaults(doc);
  doc.mediaTracking = 1;
  return doc;
}

struct SharedCase {
  const char* label;
  cups_cspace_t space;
  unsigned width;  // cupsWidth; the line holds 24 bytes whatever it says
};

// Gray pages the two callers take alike print the same bytes on both,
// whatever the header's width says beside its line length.
TEST(PagePath, BothCallersPrintTheSameBytesForGrayPages)
{
  const GrayPage page = PatternPage(24, 9, 5);
  const SharedCase cases[] = {
      {"W", CUPS_CSPACE_W, 24},
      {"SW", CUPS_CSPACE_SW, 24},
      {"lines longer than the width", CUPS_CSPACE_SW, 16},
      {"lines shorter than the width", CUPS_CSPACE_W, 30},
  };
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string raster =
        WriteRawRaster({Header(page, c.space, c.width)}, {page.pixels}, CUPS_RASTER_WRITE);
    const LoopRun filter = RunLoop(raster, Doc());
    const AppRun app = RunApp(raster, Doc());
    ASSERT_EQ(filter.result, kPrintDone) << filter.status;
    EXPECT_EQ(app.why, "");
    EXPECT_EQ(app.pagesWritten, 1u);
    EXPECT_FALSE(filter.out.empty());
    EXPECT_TRUE(app.out == filter.out) << "app " << app.out.size() << " bytes, filter "
                                       << filter.out.size();
  }
}

// The application takes black_8 pages (0 is white), which it offers to IPP
// clients; the filter, whose PPD asks for W, refuses them. The black page
// prints as the same picture in W does on the filter.
TEST(PagePath, BlackPagesAreTheApplicationsAlone)
{
  const GrayPage page = PatternPage(24, 9, 7);
  GrayPage inverted = page;
  for (unsigned char& pixel : inverted.pixels)
    pixel = static_cast<unsigned char>(255 - pixel);
  const std::string black =
      WriteRawRaster({Header(inverted, CUPS_CSPACE_K, 24)}, {inverted.pixels}, CUPS_RASTER_WRITE);
  const LoopRun filter = RunLoop(black, Doc());
  EXPECT_EQ(filter.result, kPrintUnsupported);
  EXPECT_EQ(filter.out, "");
  const AppRun app = RunApp(black, Doc());
  EXPECT_EQ(app.why, "");
  EXPECT_TRUE(app.out == RunLoop(WriteRaster({page}, CUPS_RASTER_WRITE), Doc()).out);
}

// A page cut short: the filter prints what came and white for the rest (as
// CUPS filters do); the application refuses it whole, so that its client is
// told, and says where the raster ended.
TEST(PagePath, APageCutShortPrintsOnTheFilterAndIsRefusedByTheApplication)
{
  const GrayPage page = PatternPage(24, 10, 9);
  const std::string raster = WriteRaster({page}, CUPS_RASTER_WRITE);
  const std::string cut = raster.substr(0, raster.size() - 24 * 6);
  const LoopRun filter = RunLoop(cut, Doc());
  EXPECT_EQ(filter.result, kPrintDone);
  EXPECT_NE(filter.out, "");
  const AppRun app = RunApp(cut, Doc());
  EXPECT_EQ(app.out, "");
  EXPECT_EQ(app.pagesWritten, 0u);
  EXPECT_EQ(app.why, "Page 1 ends after line 4 of 10: the raster is cut short.");
}

}  // namespace

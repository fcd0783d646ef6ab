// The label preview: a raster through the built filter and the built preview
// comes back as the same dots; the parser stops a broken stream at the
// command that breaks it, and the preview says where in one line.

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_process.h"
#include "tools/preview/label_stream.h"
#include "tools/rastergen/raster_writer.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

// A decoded image: one byte a pixel, row after row without padding, so pixel (x, y) is gray[y *
// width + x] and 0 is a printed dot. The zero sizes remain if the file can't be opened as a PNG.
struct Png {
  long width = 0, height = 0;
  std::vector<unsigned char> gray;
};

// Reads a PNG back with libpng as 8-bit gray.
bool ReadPng(const std::string& path, Png& png)
{
  // libpng's simplified reader needs the struct zeroed and its version set before the first call.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return false;
  // The format is chosen after the header is read and before the buffer is sized: PNG_IMAGE_SIZE
  // depends on it, and libpng converts the pixels to it.
  image.format = PNG_FORMAT_GRAY;
  png.width = image.width;
  png.height = image.height;
  png.gray.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, png.gray.data(), 0, nullptr) != 0;
}

// Both programs run in a fresh directory per test, so the PNGs of one test can't satisfy another.
// Filter's standard output is the label stream that View takes as input.
class Preview : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { RemoveTree(dir_); }

  ProcessResult Filter(const std::string& options, const std::string& raster)
  {
    return RunProcess(FilterRun(KQ212_FILTER_TESTLOG, dir_, options, raster));
  }

  // The stream goes to standard input and the extra arguments follow the program name. Relative
  // PNG names land in dir_, where the tests look for them.
  ProcessResult View(const std::string& stream, std::vector<std::string> extra = {})
  {
    ProcessRun run;
    run.program = KQ212_PREVIEW;
    run.argv = {"kq212-preview"};
    run.argv.insert(run.argv.end(), extra.begin(), extra.end());
    run.stdinData = stream;
    run.workDir = dir_;
    return RunProcess(run);
  }

  std::string dir_;
};

// A page with marks in its corners and a diagonal: misplacement shows.
GrayPage MarkedPage(unsigned bytesPerLine, unsigned height)
{
  // Needs a height of at least 2, since the diagonal divides by height - 1. Later marks overwrite
  // earlier ones: the edge columns replace the diagonal's ends, then the top and bottom rows
  // replace the corners.
  GrayPage page = WhitePage(bytesPerLine, height);
  auto set = [&](unsigned x, unsigned y, unsigned char level) {
    page.pixels[static_cast<size_t>(y) * bytesPerLine + x] = level;
  };
  // The left edge alternates between 161 and 160, the two levels on either side of the black
  // threshold, so a threshold off by one shows up as wrong dots.
  for (unsigned y = 0; y < height; ++y) {
    set(y * (bytesPerLine - 1) / (height - 1), y, 0);
    set(0, y, static_cast<unsigned char>(y % 2 ? 160 : 161));
    set(bytesPerLine - 1, y, 90);
  }
  for (unsigned x = 0; x < bytesPerLine; ++x) {
    set(x, 0, 0);
    set(x, height - 1, static_cast<unsigned char>(x % 3 ? 200 : 20));
  }
  return page;
}

struct RoundTrip {
  const char* options;
  long labelWidth, labelHeight;  // dots at 203 dpi
  long x, y;                     // where the page's first pixel lands
};

TEST_F(Preview, FilteredRasterComesBackAsItsDots)
{
  // Dots are millimetres * 203 / 25.4, rounded: 60 mm gives 479.5, so 480, and 76 mm gives 607.4,
  // so 607. The third case pushes the page off the left and top edges; the last one off the right,
  // as 400 + 437 exceeds 791.
  const RoundTrip cases[] = {
      {"", 480, 320, 0, 0},                                              // 60 x 40 mm
      {"PageSize=w216h144 Horizontal=24 Vertical=16", 607, 408, 24, 16},  // 76 x 51 mm
      {"PageSize=w144h72 Horizontal=-20 Vertical=-7", 408, 200, -20, -7},
      {"PageSize=Custom.4x6in Horizontal=400", 791, 1191, 400, 0},       // 99 x 149 mm
  };
  // 437 pixels pack into 55 bytes with 3 bits left over, so padding printed as black would show as
  // extra dots.
  const GrayPage page = MarkedPage(437, 250);
  const std::string raster = WriteRaster({page}, CUPS_RASTER_WRITE_COMPRESSED);
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.options);
    const ProcessResult filtered = Filter(c.options, raster);
    ASSERT_EQ(filtered.exitStatus, 0);
    const ProcessResult shown = View(filtered.out);
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;

    Png png;
    ASSERT_TRUE(ReadPng(dir_ + "/label-1.png", png));
    ASSERT_EQ(png.width, c.labelWidth);
    ASSERT_EQ(png.height, c.labelHeight);
    size_t mismatches = 0, outside = 0;
    // Starts white over the whole label, so dots outside the page's area count as mismatches too.
    std::vector<bool> expected(static_cast<size_t>(png.width * png.height), false);
    for (unsigned y = 0; y < page.height; ++y) {
      for (unsigned x = 0; x < page.bytesPerLine; ++x) {
        // Levels up to 160 print black; lighter ones leave no dot and aren't counted as outside.
        if (page.pixels[static_cast<size_t>(y) * page.bytesPerLine + x] > 160)
          continue;
        const long lx = c.x + x, ly = c.y + y;
        if (lx < 0 || ly < 0 || lx >= png.width || ly >= png.height)
          ++outside;
        else
          expected[static_cast<size_t>(ly * png.width + lx)] = true;
      }
    }
    for (size_t i = 0; i < expected.size(); ++i)
      mismatches += (png.gray[i] == 0) != expected[i];
    EXPECT_EQ(mismatches, 0u);
    // The space after the number keeps a count such as 16 from matching 162.
    EXPECT_NE(shown.out.find(" outside=" + std::to_string(outside) + " "), std::string::npos)
        << shown.out;
  }
}

TEST_F(Preview, SummaryNamesEverySetting)
{
  GrayPage a = WhitePage(16, 4), b = WhitePage(16, 4);
  b.copies = 3;
  // Vertical=-8 puts the four rows at y -8 to -5, above the label. The black row's 16 dots are
  // therefore all outside and black stays 0.00%; the 3 copies don't multiply the count.
  std::fill(b.pixels.begin(), b.pixels.begin() + 16, 0);  // one black row of 16
  const ProcessResult filtered =
      Filter("MediaTracking=1 Darkness=12 PrintSpeed=30 Vertical=-8", WriteRaster({a, b}, CUPS_RASTER_WRITE));
  const ProcessResult shown = View(filtered.out, {"-o", "job"});
  EXPECT_EQ(shown.exitStatus, 0);
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(shown.out,
            "label 1: size=60x40mm dots=480x320 gap=0.120,0.000 speed=3 density=12 reference=0,0 "
            "copies=1 bitmap=0,-8:16x4 black=0.00% outside=0 png=job-1.png\n"
            "label 2: size=60x40mm dots=480x320 gap=0.120,0.000 speed=3 density=12 reference=0,0 "
            "copies=3 bitmap=0,-8:16x4 black=0.00% outside=16 png=job-2.png\n");
}

TEST_F(Preview, HandWrittenStreams)
{
  // No GAP, a REFERENCE, an unknown command, XOR drawing, and 300 dpi.
  const std::string stream =
      "SIZE 1,0.5\r\nSPEED 2\r\nDENSITY 9\r\nREFERENCE 10,5\r\nCODEPAGE 850\r\nCLS\r\n"
      "BITMAP 0,0,1,2,1,\x0F\xFF\r\nBITMAP 2,0,1,1,2,\x00\r\nPRINT 2,1\r\n"s;
  // A SIZE without a unit is in inches, so 1 x 0.5 at 300 dpi is 300 x 150 dots. PRINT 2,1 means
  // two sets of one copy, and the unknown CODEPAGE is reported without failing the run.
  const ProcessResult shown = View(stream, {"--dpi", "300"});
  ASSERT_EQ(shown.exitStatus, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "label 1: size=25.4x12.7mm dots=300x150 gap=none speed=2 density=9 reference=10,5 "
            "copies=1 sets=2 bitmap=0,0:8x2;2,0:8x1 black=0.02% outside=0 unknown=CODEPAGE "
            "png=label-1.png\n");
  Png png;
  ASSERT_TRUE(ReadPng(dir_ + "/label-1.png", png));
  // Row 5: dots at x 10..13 from the first bitmap, XORed by 12..19 of the second.
  std::string row;
  // REFERENCE 10,5 shifts both bitmaps. The second covers x 12 to 19 and clears the shared 12 and
  // 13, leaving 10, 11 and 14 to 19: 8 dots of 45000, the 0.02% above.
  for (long x = 8; x < 22; ++x)
    row += png.gray[5 * png.width + x] == 0 ? '#' : '.';
  EXPECT_EQ(row, "..##..######..");
}

struct BrokenStream {
  const char* name;
  std::string stream;
  int label;           // where the parser stops: the label being built,
  std::size_t offset;  // the byte offset of the command,
  const char* message; // and why
};

TEST(LabelStream, BrokenStreamsStopAtTheCommandThatBreaks)
{
  const std::string head = "SIZE 60mm,40mm\r\nGAP 0.000,0.000\r\nCLS\r\n";  // 38 bytes
  const std::string good = head + "BITMAP 0,0,1,1,1,\xFF\r\nPRINT 1,1\r\n";  // 69 bytes
  // Offsets count from the start of the stream, so a fault after good and head is at 69 + 38 =
  // 107. Two rows point elsewhere than at a command's start: a missing line end is reported where
  // the data stops, 38 + 17 + 1 = 56, and a missing PRINT at the end of the stream. The oversized
  // bitmap has no data at all, so its limit must be checked before its length.
  const BrokenStream cases[] = {
      {"truncated bitmap", head + "BITMAP 0,0,4,4,1," + std::string(10, '\xFF'), 1, 38,
       "BITMAP data truncated: 16 bytes expected, 10 present"},
      {"bitmap over the limit", good + head + "BITMAP 0,0,8192,100000,1,", 2, 107,
       "BITMAP of 8192 x 100000 bytes is outside the sane limit (64 MiB)"},
      {"bitmap head cut", head + "BITMAP 0,0,4", 1, 38, "the stream ends inside a BITMAP head"},
      {"bitmap numbers", head + "BITMAP 0,x,4,4,1,", 1, 38, "BITMAP has numbers that do not parse"},
      {"bitmap mode", head + "BITMAP 0,0,1,1,7,\xFF\r\n", 1, 38, "BITMAP mode 7 is not 0, 1 or 2"},
      {"data without line end", head + "BITMAP 0,0,1,1,1,\xFFPRINT 1,1\r\n", 1, 56,
       "BITMAP data is not followed by a line end"},
      {"speed word", "SIZE 60mm,40mm\r\nSPEED fast\r\n", 1, 16,
       "SPEED has arguments that do not parse: \"fast\""},
      {"size half", "SIZE 60mm\r\n", 1, 0, "SIZE has arguments that do not parse: \"60mm\""},
      {"size zero", "SIZE 0mm,40mm\r\n", 1, 0, "SIZE out of range: \"0mm,40mm\""},
      {"print copies", good + "PRINT 1,many\r\n", 2, 69,
       "PRINT has arguments that do not parse: \"1,many\""},
      {"print without size", "CLS\r\nPRINT 1,1\r\n", 1, 5,
       "PRINT before any SIZE: the label's size is unknown"},
      {"binary garbage", good + std::string("\x01\x02\x03\r\n"), 2, 69,
       "binary data where a command was expected"},
      {"not a command", "123 go\r\n", 1, 0, "not a command: \"123 go\""},
      {"line cut", good + "SIZE 60mm,4", 2, 69, "the stream ends inside a command line"},
      {"no print", good + head, 2, 107, "the stream ends before PRINT: this label is never printed"},
      {"endless line", std::string(5000, 'A') + "\r\n", 1, 0, "a line longer than 4096 bytes"},
  };
  for (const BrokenStream& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedStream parsed = ParseLabelStream(c.stream);
    // Must stop here when there is no error, because the next lines dereference it.
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(parsed.error->label, c.label);
    EXPECT_EQ(parsed.error->offset, c.offset);
    EXPECT_EQ(parsed.error->message, c.message);
    // Labels finished before the fault are kept; the one being built is not among them.
    EXPECT_EQ(parsed.labels.size(), static_cast<std::size_t>(c.label - 1));
  }
}

TEST_F(Preview, BrokenStreamGivesOneErrorLineAndStatusOne)
{
  const std::string good = "SIZE 10mm,10mm\r\nCLS\r\nBITMAP 0,0,1,1,1,\x7F\r\nPRINT 1,1\r\n";
  const ProcessResult r = View(good + "SPEED fast\r\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.signal, 0);
  // Comparing all of standard error proves there is just one line. The bad command starts right
  // after the good label, so its offset is that label's length.
  EXPECT_EQ(r.err, "kq212-preview: label 2, byte " + std::to_string(good.size()) +
                       ": SPEED has arguments that do not parse: \"fast\"\n");
}

TEST_F(Preview, LabelsBeforeAnErrorAreStillDrawn)
{
  const std::string good = "SIZE 10mm,10mm\r\nCLS\r\nBITMAP 0,0,1,1,1,\x7F\r\nPRINT 1,1\r\n";
  // The fault is in the third label: the first two are drawn, yet the exit status is still 1.
  const ProcessResult r = View(good + good + "PRINT x\r\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.out.find("label 2: "), std::string::npos);
  Png png;
  EXPECT_TRUE(ReadPng(dir_ + "/label-2.png", png));
  // 10 mm at 203 dpi is 79.9 dots, rounded to 80.
  EXPECT_EQ(png.width, 80);
}

TEST(LabelStream, IsDotReadsZeroBitsLeftmostInTheHighBit)
{
  BitmapCommand bitmap;
  bitmap.widthBytes = 2;
  bitmap.rows = 2;
  bitmap.data = "\x0F\xFE\xFF\x7F"sv;
  std::string dots;
  for (long row = 0; row < bitmap.rows; ++row) {
    for (long column = 0; column < 16; ++column)
      dots += IsDot(bitmap, column, row) ? '#' : '.';
    dots += '|';
  }
  // A clear bit is a dot: 0x0F gives four dots then four blanks, 0xFE a dot in its last column,
  // 0xFF none and 0x7F one in its first.
  EXPECT_EQ(dots, "####...........#|........#.......|");
}

TEST(LabelStream, EmptyStreamHasNoLabels)
{
  // No input is a valid job of no labels, unlike a stream that has commands but ends before PRINT.
  const ParsedStream parsed = ParseLabelStream("");
  EXPECT_TRUE(parsed.labels.empty());
  EXPECT_FALSE(parsed.error);
}

TEST(LabelStream, ImageBufferLastsUntilCls)
{
  // The sv suffix keeps the zero bytes, which would end a plain C string. PRINT leaves the image
  // in place, so the second label holds both bitmaps; after CLS the third holds none but still
  // counts as a label. SIZE, given once, serves all three.
  const ParsedStream parsed = ParseLabelStream(
      "SIZE 10mm,10mm\nCLS\nBITMAP 0,0,1,1,1,\x00\nPRINT 1\nBITMAP 8,0,1,1,1,\x00\nPRINT 1\nCLS\nPRINT 1\n"sv);
  ASSERT_FALSE(parsed.error) << parsed.error->message;
  ASSERT_EQ(parsed.labels.size(), 3u);
  EXPECT_EQ(parsed.labels[0].bitmaps.size(), 1u);
  EXPECT_EQ(parsed.labels[1].bitmaps.size(), 2u);
  EXPECT_EQ(parsed.labels[2].bitmaps.size(), 0u);
}

}  // namespace

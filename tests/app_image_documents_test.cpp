// PNG and JPEG documents read a row at a time onto a label: every kind of
// PNG becomes 8-bit gray on white, JPEGs decode at the smallest DCT
// scaling that covers the label, and a file that ends early is refused.

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include "app/image_canvas.h"
#include "app/jpeg_document.h"
#include "app/png_document.h"
#include "tests/support/picture_files.h"
#include "tests/support/run_process.h"

namespace {

class ImageDocuments : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { RemoveTree(dir_); }
  std::string dir_;
};

// A PNG to write: its libpng format and its rows, as libpng takes them.
struct PngFile {
  unsigned width, height;
  int bitDepth, colorType;
  bool interlaced;
  std::vector<unsigned char> rows;  // height rows of png_get_rowbytes bytes
  std::vector<png_color> palette;
};

// Writes png with libpng's full interface; false on failure.
bool WritePng(const std::string& path, const PngFile& png)
{
  PngHeader header;
  header.width = png.width;
  header.height = png.height;
  header.bitDepth = png.bitDepth;
  header.colorType = png.colorType;
  header.interlaced = png.interlaced;
  header.palette = png.palette;
  const std::size_t rowBytes = png.rows.size() / png.height;
  return WritePngRows(path, header, [&](unsigned y, std::vector<unsigned char>& row) {
    std::copy_n(png.rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes), rowBytes, row.begin());
  });
}

// The label's rows of a picture read 1:1 (one dot a pixel), or why it was refused.
std::vector<unsigned char> ReadPngOneToOne(const std::string& path, std::string& why)
{
  PngReaderHandle reader = OpenPngDocument(path, why);
  if (!reader)
    return {};
  ImageCanvas canvas;
  const long w = reader->width, h = reader->height;
  if (!StartImageCanvas(canvas, w, h, reader->width, reader->height, {false, w, h, 0, 0}) ||
      !DrawPngDocument(*reader, canvas, why))
    return {};
  return std::vector<unsigned char>(canvas.gray.get(), canvas.gray.get() + w * h);
}

struct PngCase {
  const char* name;
  PngFile file;
  std::vector<unsigned char> gray;  // what the label shows
};

const PngCase kPngCases[] = {
    {"Gray8", {3, 2, 8, PNG_COLOR_TYPE_GRAY, false, {0, 100, 255, 7, 8, 9}, {}}, {0, 100, 255, 7, 8, 9}},
    {"Gray16", {2, 1, 16, PNG_COLOR_TYPE_GRAY, false, {0xff, 0xff, 0x80, 0x80}, {}}, {255, 128}},
    {"Gray1", {8, 1, 1, PNG_COLOR_TYPE_GRAY, false, {0xa5}, {}}, {255, 0, 255, 0, 0, 255, 0, 255}},
    // Alpha 0 is white whatever the colour, opaque black is black.
    {"GrayAlpha", {2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, {0, 0, 0, 255}, {}}, {255, 0}},
    {"RgbAlpha", {3, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, {0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255}, {}},
     {255, 0, 255}},
    {"Rgb", {2, 1, 8, PNG_COLOR_TYPE_RGB, false, {0, 0, 0, 255, 255, 255}, {}}, {0, 255}},
    {"Palette2", {4, 1, 2, PNG_COLOR_TYPE_PALETTE, false, {0x1b}, {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}}},
     {0, 255, 0, 255}},
};

TEST_F(ImageDocuments, EveryKindOfPngBecomesGrayOnWhite)
{
  for (const PngCase& c : kPngCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name + ".png";
    ASSERT_TRUE(WritePng(path, c.file));
    std::string why;
    EXPECT_EQ(ReadPngOneToOne(path, why), c.gray) << why;
  }
}

// An interlaced picture (its rows come in seven passes) reads as the same
// picture does without interlacing, and is held whole while it does.
TEST_F(ImageDocuments, InterlacedPngReadsAsTheSamePicture)
{
  PngFile file{37, 23, 8, PNG_COLOR_TYPE_GRAY, false, {}, {}};
  for (unsigned i = 0; i < file.width * file.height; ++i)
    file.rows.push_back(static_cast<unsigned char>(i * 13));
  ASSERT_TRUE(WritePng(dir_ + "/plain.png", file));
  file.interlaced = true;
  ASSERT_TRUE(WritePng(dir_ + "/interlaced.png", file));
  std::string why;
  const std::vector<unsigned char> plain = ReadPngOneToOne(dir_ + "/plain.png", why);
  ASSERT_EQ(plain, file.rows) << why;
  EXPECT_EQ(ReadPngOneToOne(dir_ + "/interlaced.png", why), plain) << why;
  PngReaderHandle interlaced = OpenPngDocument(dir_ + "/interlaced.png", why);
  PngReaderHandle progressive = OpenPngDocument(dir_ + "/plain.png", why);
  ASSERT_TRUE(interlaced && progressive) << why;
  EXPECT_GE(PngReadingBytes(*interlaced), PngReadingBytes(*progressive) + 37u * 22u);
}

// A PNG cut anywhere after its header is refused, saying where it ended;
// a file that is no PNG is refused when opened.
TEST_F(ImageDocuments, CutPngIsRefused)
{
  PngFile file{300, 300, 8, PNG_COLOR_TYPE_GRAY, false, {}, {}};
  for (unsigned i = 0; i < file.width * file.height; ++i)
    file.rows.push_back(static_cast<unsigned char>((i * 2654435761u) >> 24));
  const std::string path = dir_ + "/noise.png";
  ASSERT_TRUE(WritePng(path, file));
  const auto size = std::filesystem::file_size(path);
  for (const double part : {0.5, 0.99}) {
    SCOPED_TRACE(part);
    std::filesystem::copy_file(path, dir_ + "/cut.png", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(dir_ + "/cut.png", static_cast<std::uintmax_t>(size * part));
    std::string why;
    EXPECT_TRUE(ReadPngOneToOne(dir_ + "/cut.png", why).empty());
    EXPECT_NE(why.find("The PNG image cannot be read to its end (after row "), std::string::npos) << why;
  }
  // Its last 12 bytes, the end chunk, gone.
  std::filesystem::copy_file(path, dir_ + "/noend.png", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(dir_ + "/noend.png", size - 12);
  std::string why;
  EXPECT_TRUE(ReadPngOneToOne(dir_ + "/noend.png", why).empty());
  EXPECT_NE(why.find("(after row 300 of 300)"), std::string::npos) << why;

  WriteFile(dir_ + "/text.png", "not a picture");
  EXPECT_FALSE(OpenPngDocument(dir_ + "/text.png", why));
  EXPECT_NE(why.find("not a readable PNG image"), std::string::npos) << why;
}

// Writes a width x height gray JPEG of noise; progressive when asked.
bool WriteNoiseJpeg(const std::string& path, unsigned width, unsigned height, bool progressive, int dpi)
{
  JpegHeader header;
  header.width = width;
  header.height = height;
  header.progressive = progressive;
  header.dpi = dpi;
  return WriteJpegRows(path, header, [&](unsigned y, std::vector<unsigned char>& row) {
    for (unsigned x = 0; x < width; ++x)
      row[x] = static_cast<unsigned char>(((x + width * y) * 2654435761u) >> 24);
  });
}

// The smallest DCT scaling whose rows still give a pixel for each dot.
TEST_F(ImageDocuments, JpegDecodesAtTheSmallestScalingThatCoversTheLabel)
{
  const std::string path = dir_ + "/noise.jpg";
  ASSERT_TRUE(WriteNoiseJpeg(path, 1600, 800, false, 300));
  const struct {
    long width, height;
    unsigned outputWidth, outputHeight;
  } cases[] = {
      {200, 100, 200, 100}, {201, 100, 400, 200}, {200, 101, 400, 200},
      {800, 400, 800, 400}, {801, 10, 1600, 800}, {3000, 1500, 1600, 800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::string why;
    JpegReaderHandle reader = OpenJpegDocument(path, why);
    ASSERT_TRUE(reader) << why;
    EXPECT_EQ(reader->xppi, 300);
    ASSERT_TRUE(StartJpegDocument(*reader, c.width, c.height, JpegReadingBytes(*reader), why)) << why;
    EXPECT_EQ(reader->outputWidth, c.outputWidth);
    EXPECT_EQ(reader->outputHeight, c.outputHeight);
    ImageCanvas canvas;
    ASSERT_TRUE(StartImageCanvas(canvas, c.width, c.height, reader->outputWidth, reader->outputHeight,
                                 {false, c.width, c.height, 0, 0}));
    EXPECT_TRUE(DrawJpegDocument(*reader, canvas, why)) << why;
    EXPECT_TRUE(ImageCanvasComplete(canvas));
  }
}

// A progressive JPEG holds all its coefficients while it decodes: they are
// counted, and a limit below them is refused rather than exceeded.
TEST_F(ImageDocuments, ProgressiveJpegIsCountedAndLimited)
{
  const std::string path = dir_ + "/progressive.jpg";
  ASSERT_TRUE(WriteNoiseJpeg(path, 1024, 512, true, 203));
  std::string why;
  JpegReaderHandle reader = OpenJpegDocument(path, why);
  ASSERT_TRUE(reader) << why;
  EXPECT_GE(reader->coefficientBytes, 1024u * 512u * 2u);
  EXPECT_LT(reader->coefficientBytes, 1024u * 512u * 3u);
  ASSERT_TRUE(StartJpegDocument(*reader, 128, 64, JpegReadingBytes(*reader), why)) << why;
  ImageCanvas canvas;
  ASSERT_TRUE(StartImageCanvas(canvas, 128, 64, reader->outputWidth, reader->outputHeight, {false, 128, 64, 0, 0}));
  EXPECT_TRUE(DrawJpegDocument(*reader, canvas, why)) << why;

  JpegReaderHandle limited = OpenJpegDocument(path, why);
  ASSERT_TRUE(limited) << why;
  EXPECT_FALSE(StartJpegDocument(*limited, 128, 64, 256 * 1024, why));
  EXPECT_NE(why.find("cannot be decoded"), std::string::npos) << why;
}

// Writes a width x 1 CMYK JPEG whose pixels are inks (as Adobe writes them,
// 255 meaning no ink).
bool WriteCmykJpeg(const std::string& path, const std::vector<unsigned char>& inks)
{
  JpegHeader header;
  header.width = static_cast<unsigned>(inks.size() / 4);
  header.height = 8;
  header.components = 4;
  header.colorSpace = JCS_CMYK;
  header.quality = 100;
  return WriteJpegRows(path, header, [&](unsigned, std::vector<unsigned char>& row) { row = inks; });
}

// A CMYK JPEG (libjpeg gives no gray for it) becomes gray by its inks:
// none is white, full black ink is black, whatever the rest.
TEST_F(ImageDocuments, CmykJpegBecomesGrayByItsInks)
{
  // Blocks of 8 pixels each: no ink, black ink alone, all four inks.
  std::vector<unsigned char> inks;
  for (const unsigned char value : {255, 0})
    for (int i = 0; i < 8; ++i)
      inks.insert(inks.end(), {255, 255, 255, value});
  for (int i = 0; i < 8; ++i)
    inks.insert(inks.end(), {0, 0, 0, 0});
  const std::string path = dir_ + "/cmyk.jpg";
  ASSERT_TRUE(WriteCmykJpeg(path, inks));
  std::string why;
  JpegReaderHandle reader = OpenJpegDocument(path, why);
  ASSERT_TRUE(reader) << why;
  ASSERT_TRUE(StartJpegDocument(*reader, 24, 8, JpegReadingBytes(*reader), why)) << why;
  ImageCanvas canvas;
  ASSERT_TRUE(StartImageCanvas(canvas, 24, 8, reader->outputWidth, reader->outputHeight, {false, 24, 8, 0, 0}));
  ASSERT_TRUE(DrawJpegDocument(*reader, canvas, why)) << why;
  const unsigned char* row = ImageCanvasRow(canvas, 4);
  EXPECT_GE(row[3], 250);
  EXPECT_LE(row[11], 5);
  EXPECT_LE(row[19], 5);
}

// A JPEG cut in its scan, or missing its end marker, which libjpeg only
// warns of, is refused, baseline or progressive.
TEST_F(ImageDocuments, CutJpegIsRefused)
{
  for (const bool progressive : {false, true}) {
    const std::string path = dir_ + "/noise.jpg";
    ASSERT_TRUE(WriteNoiseJpeg(path, 640, 480, progressive, 203));
    const auto size = std::filesystem::file_size(path);
    for (const std::uintmax_t cut : {size / 3, size - 2}) {
      SCOPED_TRACE(std::string(progressive ? "progressive" : "baseline") + " cut to " + std::to_string(cut));
      std::filesystem::copy_file(path, dir_ + "/cut.jpg", std::filesystem::copy_options::overwrite_existing);
      std::filesystem::resize_file(dir_ + "/cut.jpg", cut);
      std::string why;
      JpegReaderHandle reader = OpenJpegDocument(dir_ + "/cut.jpg", why);
      ASSERT_TRUE(reader) << why;
      ImageCanvas canvas;
      ASSERT_TRUE(StartJpegDocument(*reader, 640, 480, JpegReadingBytes(*reader), why)) << why;
      ASSERT_TRUE(StartImageCanvas(canvas, 640, 480, 640, 480, {false, 640, 480, 0, 0}));
      EXPECT_FALSE(DrawJpegDocument(*reader, canvas, why));
      EXPECT_NE(why.find("The JPEG image cannot be read to its end"), std::string::npos) << why;
    }
  }
}

}  // namespace

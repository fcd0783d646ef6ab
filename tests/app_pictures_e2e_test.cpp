// Pictures printed straight to the application, as phones and scripts
// send them: a PNG or JPEG whose shape differs from the label's is fitted
// whole onto it by default, turned when that makes it larger, and centred;
// print-scaling fill and none keep their meaning. And however large a
// picture declares itself, a job holds a few label-sized buffers: the
// server's peak memory (VmHWM) is measured around six at once.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include "tests/support/app_gray_raster.h"
#include "tests/support/app_server.h"
#include "tests/support/app_server_fixture.h"
#include "tests/support/picture_files.h"
#include "tests/support/label_dots.h"
#include "tools/preview/label_stream.h"

namespace {

class AppPictures : public AppServerTest {};

// A 4 x 6 in picture at 203 dpi, white, with a black 60-pixel square in
// each corner and a black bar along the middle of its top edge (x 306 to
// 505, y 0 to 29), which tells which way it was turned.
GrayPicture CornersPicture()
{
  GrayPicture picture{812, 1218, std::vector<unsigned char>(812u * 1218u, 255)};
  auto black = [&](unsigned x0, unsigned y0, unsigned w, unsigned h) {
    for (unsigned y = y0; y < y0 + h; ++y)
      std::memset(&picture.pixels[static_cast<std::size_t>(y) * 812 + x0], 0, w);
  };
  black(0, 0, 60, 60);
  black(752, 0, 60, 60);
  black(0, 1158, 60, 60);
  black(752, 1158, 60, 60);
  black(306, 0, 200, 30);
  return picture;
}

// Where the picture is expected on the 2 x 1 in label (406 x 203 dots).
enum class Expect {
  kFitTurned,   // turned a quarter counter-clockwise, 305 x 203 at x 50: every corner on the label
  kFillTurned,  // turned, 406 x 271 at y -34: corners cut off, the bar at the left edge
  kNone,        // its own size (812 x 1218 dots) centred: a white middle, no dot
};

struct FitCase {
  const char* name;
  const char* format;
  const char* scaling;         // print-scaling, or nullptr: not sent
  const char* printerDefault;  // print-scaling-default saved on the web page first, or nullptr
  Expect expect;
};

const FitCase kFitCases[] = {
    {"PngByDefault", "image/png", nullptr, nullptr, Expect::kFitTurned},
    {"JpegByDefault", "image/jpeg", nullptr, nullptr, Expect::kFitTurned},
    {"PngAuto", "image/png", "auto", nullptr, Expect::kFitTurned},
    {"PngFit", "image/png", "fit", nullptr, Expect::kFitTurned},
    {"PngAutoFit", "image/png", "auto-fit", nullptr, Expect::kFitTurned},
    {"PngFill", "image/png", "fill", nullptr, Expect::kFillTurned},
    {"JpegFill", "image/jpeg", "fill", nullptr, Expect::kFillTurned},
    {"PngNone", "image/png", "none", nullptr, Expect::kNone},
    {"PrinterDefaultFill", "image/png", nullptr, "fill", Expect::kFillTurned},
    {"JobFitOverPrinterFill", "image/jpeg", "fit", "fill", Expect::kFitTurned},
};

// Adds the 2 x 1 in label and the row's print-scaling.
void AddLabelAndScaling(ipp_t* request, const void* context)
{
  const FitCase& c = *static_cast<const FitCase*>(context);
  ipp_t* col = ippNew();
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, "oe_2x1-label_2x1in");
  ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
  if (c.scaling != nullptr)
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, c.scaling);
}

// Checks (gtest) that the label's bitmap shows the picture as c expects.
void ExpectPlacement(const BitmapCommand& bitmap, Expect expect)
{
  ASSERT_EQ(bitmap.widthBytes, 51);
  ASSERT_EQ(bitmap.rows, 203);
  const DotBox box = FindDots(bitmap);
  switch (expect) {
    case Expect::kFitTurned: {
      // The picture's 305 x 203 dots: its corners' squares (15 dots) at
      // the box's corners, its top edge's bar along the box's left edge.
      EXPECT_NEAR(box.left, 50, 2);
      EXPECT_NEAR(box.right, 354, 2);
      EXPECT_EQ(box.top, 0);
      EXPECT_EQ(box.bottom, 202);
      for (const auto& [x, y] : {std::pair{55L, 5L}, {349L, 5L}, {55L, 197L}, {349L, 197L}})
        EXPECT_TRUE(IsDot(bitmap, x, y)) << "no corner square at " << x << "," << y;
      EXPECT_TRUE(IsDot(bitmap, 53, 101)) << "the top edge's bar is not along the left";
      EXPECT_FALSE(IsDot(bitmap, 351, 101)) << "the picture was turned clockwise";
      EXPECT_FALSE(IsDot(bitmap, 202, 101));
      EXPECT_NEAR(static_cast<double>(box.dots), 4 * 15 * 15 + 8 * 50, 250);
      break;
    }
    case Expect::kFillTurned:
      // 406 x 271 dots: 34 cut off above and below, more than the squares' 20.
      for (const auto& [x, y] : {std::pair{3L, 3L}, {402L, 3L}, {3L, 199L}, {402L, 199L}})
        EXPECT_FALSE(IsDot(bitmap, x, y)) << "a corner of the picture is on the label at " << x << "," << y;
      EXPECT_TRUE(IsDot(bitmap, 3, 70)) << "the top edge's bar is not along the left";
      EXPECT_EQ(box.left, 0);
      EXPECT_LE(box.right, 10);
      break;
    case Expect::kNone:
      EXPECT_EQ(box.dots, 0u) << "the middle of the picture is white";
      break;
  }
}

// Chooses scaling in the Scaling menu of the printer's Printing Defaults
// page and saves it, as a person does (PAPPL 1.3.1's Set-Printer-Attributes
// refuses print-scaling-default); returns "" or why it failed.
std::string SaveDefaultScaling(const AppServer& server, const std::string& printer, const char* scaling)
{
  const std::string path = "/" + printer + "/printing";
  const std::string page = WebExchange(server, path, "");
  const std::string option = std::string("<option value=\"") + scaling + "\"";
  if (page.find("name=\"print-scaling\"") == std::string::npos || page.find(option) == std::string::npos)
    return "the page offers no Scaling menu with " + std::string(scaling);
  const std::string marker = "name=\"session\" value=\"";
  const size_t at = page.find(marker);
  if (at == std::string::npos)
    return "the page has no session value";
  const size_t start = at + marker.size();
  const std::string session = page.substr(start, page.find('"', start) - start);
  const std::string answer = WebExchange(server, path, "session=" + session + "&print-scaling=" + scaling);
  return answer.find("Changes saved.") != std::string::npos ? "" : "the page did not save: " + answer;
}

// Each row's picture, printed on a 2 x 1 in label, lands as expected.
TEST_F(AppPictures, PictureOfAnotherShapeIsFittedWholeUnlessFillIsAsked)
{
  const GrayPicture picture = CornersPicture();
  const std::string png = dir_ + "/corners.png", jpeg = dir_ + "/corners.jpg";
  ASSERT_TRUE(WriteGrayPng(png, picture));
  ASSERT_TRUE(WriteGrayJpeg(jpeg, picture, 203, 95));
  for (const FitCase& c : kFitCases) {
    SCOPED_TRACE(c.name);
    const std::string printer = std::string("kq") + c.name;
    std::string error;
    ASSERT_TRUE(AddFilePrinter(server_, printer, "kq212_203dpi", dir_ + "/out", error)) << error;
    if (c.printerDefault != nullptr) {
      ASSERT_EQ(SaveDefaultScaling(server_, printer, c.printerDefault), "");
    }
    const bool isPng = std::strcmp(c.format, "image/png") == 0;
    const JobOutcome job =
        PrintDocument(server_, printer, isPng ? png : jpeg, c.format, c.name, AddLabelAndScaling, &c);
    PrintedJob printed;
    ASSERT_NO_FATAL_FAILURE(ExpectPrinted(server_, job, dir_ + "/out", c.name, 1, printed));
    const ParsedStream& stream = printed.stream;
    EXPECT_EQ(stream.labels[0].setup.sizeText, "51mm,25mm");
    ASSERT_EQ(stream.labels[0].bitmaps.size(), 1u);
    ExpectPlacement(stream.labels[0].bitmaps[0], c.expect);
  }
}

// Asks for print-scaling none.
void ScalingNone(ipp_t* request, const void*)
{
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, "none");
}

// print-scaling none prints a picture at the resolution its file gives: the
// 4 x 6 in picture saved at 406 dpi is 2 x 3 in, centred on the 4 x 6 in
// label, its corner squares 30 dots.
TEST_F(AppPictures, NoneKeepsThePicturesOwnResolution)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq", "kq212_203dpi", dir_ + "/out", error)) << error;
  const std::string jpeg = dir_ + "/corners.jpg";
  ASSERT_TRUE(WriteGrayJpeg(jpeg, CornersPicture(), 406, 95));
  const JobOutcome job = PrintDocument(server_, "kq", jpeg, "image/jpeg", "none", ScalingNone, nullptr);
  ASSERT_EQ(job.error, "") << ServerLogTail(server_);
  ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
  const std::string printed = DeviceOutput(dir_ + "/out", "none");  // the stream points into it
  const ParsedStream stream = ParseLabelStream(printed);
  ASSERT_FALSE(stream.error) << stream.error->message;
  ASSERT_EQ(stream.labels.size(), 1u);
  ASSERT_EQ(stream.labels[0].bitmaps.size(), 1u);
  const BitmapCommand& bitmap = stream.labels[0].bitmaps[0];
  const DotBox box = FindDots(bitmap);
  EXPECT_NEAR(box.left, 203, 1);
  EXPECT_NEAR(box.right, 608, 1);
  EXPECT_NEAR(box.top, 304, 1);
  EXPECT_NEAR(box.bottom, 912, 1);
  EXPECT_TRUE(IsDot(bitmap, 203 + 25, 304 + 25));
  EXPECT_FALSE(IsDot(bitmap, 203 + 35, 304 + 35)) << "the corner square is larger than 30 dots";
}

// ---------------------------------------------------------------------------
// Memory.

// The server's peak resident memory (VmHWM), in bytes; 0 when unknown.
std::size_t PeakMemory(pid_t pid)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stoul(line.substr(6)) * 1024;
  return 0;
}

constexpr unsigned kHugeSide = 16000;

// The huge picture's row y: white, with a black frame 400 pixels wide.
void HugeRow(unsigned y, std::vector<unsigned char>& row)
{
  const bool edge = y < 400 || y >= kHugeSide - 400;
  std::fill(row.begin(), row.end(), edge ? 0 : 255);
  if (!edge) {
    std::fill(row.begin(), row.begin() + 400, 0);
    std::fill(row.end() - 400, row.end(), 0);
  }
}

// Writes the 16000 x 16000 gray PNG, a row at a time (a few hundred kB).
bool WriteHugePng(const std::string& path)
{
  PngHeader header;
  header.width = header.height = kHugeSide;
  return WritePngRows(path, header, HugeRow);
}

// Writes the 16000 x 16000 gray JPEG, a row at a time.
bool WriteHugeJpeg(const std::string& path)
{
  JpegHeader header;
  header.width = header.height = kHugeSide;
  return WriteJpegRows(path, header, HugeRow);
}

// Six 16000 x 16000 pictures sent at once to six printers (a printer
// prints one job at a time) add less than 64 MiB to the server's peak
// memory (decoded whole, one would take 244 MiB), and each prints its
// frame, fitted on the 4 x 6 in label: 812 x 812 dots centred.
TEST_F(AppPictures, SixHugePicturesAtOnceAddLessThan64MiB)
{
  const std::string png = dir_ + "/huge.png", jpeg = dir_ + "/huge.jpg";
  ASSERT_TRUE(WriteHugePng(png));
  ASSERT_TRUE(WriteHugeJpeg(jpeg));
  constexpr int kJobs = 6;
  for (int i = 0; i < kJobs; ++i) {
    std::string error;
    ASSERT_TRUE(AddFilePrinter(server_, "kq" + std::to_string(i), "kq212_203dpi", dir_ + "/out", error)) << error;
  }
  for (const auto& [document, format] : {std::pair{png, "image/png"}, std::pair{jpeg, "image/jpeg"}}) {
    SCOPED_TRACE(format);
    const std::string kind = format == std::string("image/png") ? "png" : "jpeg";
    const std::size_t before = PeakMemory(server_.pid);
    ASSERT_GT(before, 0u) << "no VmHWM for the server";
    std::vector<int> ids(kJobs, 0);
    std::vector<std::thread> senders;
    for (int i = 0; i < kJobs; ++i)
      senders.emplace_back([&, i] {
        ids[i] = SubmitDocument(server_, "kq" + std::to_string(i), document, format, kind + std::to_string(i));
      });
    for (std::thread& sender : senders)
      sender.join();
    for (int i = 0; i < kJobs; ++i) {
      ASSERT_GT(ids[i], 0) << ServerLogTail(server_);
      const JobOutcome job = WaitForJob(server_, "kq" + std::to_string(i), ids[i]);
      ASSERT_EQ(job.error, "");
      EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << ServerLogTail(server_);
    }
    const std::size_t after = PeakMemory(server_.pid);
    std::printf("%s: VmHWM %zu kB before six jobs, %zu kB after (+%zu kB)\n", kind.c_str(), before >> 10,
                after >> 10, (after - before) >> 10);
    EXPECT_LT(after - before, std::size_t{64} << 20);
    for (int i = 0; i < kJobs; ++i) {
      const std::string printed = DeviceOutput(dir_ + "/out", kind + std::to_string(i));
      const ParsedStream stream = ParseLabelStream(printed);
      ASSERT_FALSE(stream.error) << stream.error->message;
      ASSERT_EQ(stream.labels.size(), 1u);
      ASSERT_EQ(stream.labels[0].bitmaps.size(), 1u);
      const DotBox box = FindDots(stream.labels[0].bitmaps[0]);
      EXPECT_EQ(box.left, 0);
      EXPECT_EQ(box.right, 811);
      EXPECT_NEAR(box.top, 203, 1);
      EXPECT_NEAR(box.bottom, 1014, 1);
      // The frame: 400 of 16000 pixels, 20 of 812 dots, on each side.
      EXPECT_NEAR(static_cast<double>(box.dots), 812.0 * 812 - 772.0 * 772, 812.0 * 8);
    }
  }
}

}  // namespace

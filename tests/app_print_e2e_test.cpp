// The printer application through IPP: PWG rasters written by libcups are
// printed to a file: device, and the device's bytes are compared with what
// rastertokq212 writes for the same raster with the equivalent options.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "bench/app_pwg_raster.h"
#include "settings/page_sizes.h"
#include "tests/support/app_gray_raster.h"
#include "tests/support/app_server.h"
#include "tests/support/app_server_fixture.h"
#include "tests/support/label_dots.h"
#include "tests/support/rectangle_png.h"
#include "tests/support/run_process.h"
#include "tools/preview/label_stream.h"

namespace {

// The IPP job values of one row of the parity table. Zero or empty: not sent.
struct IppJob {
  const char* sizeName = nullptr;  // media-col media-size-name
  bool sendSize = true;            // media-col media-size from the raster's size
  int printDarkness = 0;
  bool sendDarkness = false;
  int printSpeed = 0;
  const char* tracking = nullptr;  // media-col media-tracking
  int leftOffset = 0;              // media-col media-left-offset
  int topOffset = 0;
  int copies = 0;
};

struct ParityCase {
  const char* name;
  const char* driver;
  PwgPageKind page;
  int pages;
  IppJob job;
  const char* filterOptions;  // what CUPS would give the filter for the same job
  // The SIZE line the application sends in place of the filter's, for a
  // custom size: the size asked for, where the filter shrinks a PPD's
  // custom size by 2 %. Null: the filter's bytes exactly.
  const char* sizeLine = nullptr;
};

// Adds the row's job attributes (media-col and the rest) to a Print-Job.
void AddJobAttributes(ipp_t* request, const void* context)
{
  const ParityCase& c = *static_cast<const ParityCase*>(context);
  const IppJob& job = c.job;
  ipp_t* col = ippNew();
  if (job.sendSize)
    AddMediaSize(col, c.page.width, c.page.length);
  if (job.sizeName != nullptr)
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, job.sizeName);
  if (job.tracking != nullptr)
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-tracking", nullptr, job.tracking);
  if (job.leftOffset != 0)
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-offset", job.leftOffset);
  if (job.topOffset != 0)
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-offset", job.topOffset);
  ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
  if (job.sendDarkness)
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-darkness", job.printDarkness);
  if (job.printSpeed != 0)
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-speed", job.printSpeed);
  if (job.copies != 0)
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", job.copies);
}

// Replaces the SIZE line of every command block in stream with line: the
// first line of the stream and each line after a PRINT line.
void ReplaceSizeLines(std::string& stream, const std::string& line)
{
  std::size_t at = 0;
  while (at < stream.size()) {
    ASSERT_EQ(stream.compare(at, 5, "SIZE "), 0) << "no SIZE line at byte " << at;
    stream.replace(at, stream.find("\r\n", at) + 2 - at, line);
    const std::size_t print = stream.find("\r\nPRINT 1,", at);
    ASSERT_NE(print, std::string::npos);
    at = stream.find("\r\n", print + 2) + 2;
  }
}

// One page kind at a size and resolution.
PwgPageKind Page(int width, int length, int dpi = 203, const char* type = "sgray_8",
                 unsigned copies = 1)
{
  PwgPageKind kind;
  kind.width = width;
  kind.length = length;
  kind.dpi = dpi;
  kind.type = type;
  kind.copies = copies;
  return kind;
}

// The rows: named sizes by name, by size alone and by name alone, a custom size, darkness,
// speed, tracking and offset values at both resolutions, copies, black_8.
const ParityCase kParityCases[] = {
    {"Defaults4x6", "kq212_203dpi", Page(10160, 15240), 1, {"na_index-4x6_4x6in"},
     "PageSize=w288h432 Darkness=7 PrintSpeed=40 MediaTracking=1"},
    {"SizeWithoutName", "kq212_203dpi", Page(10000, 15000), 1, {},
     "PageSize=w283h425 Darkness=7 PrintSpeed=40 MediaTracking=1"},
    {"NameWithoutSize", "kq212_203dpi", Page(10160, 15240), 1, {"na_index-4x6_4x6in", false},
     "PageSize=w288h432 MediaTracking=1"},
    {"DarkSlowContinuous", "kq212_203dpi", Page(5080, 2540), 2,
     {"oe_2x1-label_2x1in", true, 50, true, 5080, "continuous"},
     "PageSize=w144h72 Darkness=14 PrintSpeed=20 MediaTracking=0"},
    {"LightestFastestOffsets", "kq212_203dpi", Page(7620, 5080), 1,
     {nullptr, true, -100, true, 15240, "gap", 500, -1000},
     "PageSize=w216h144 Darkness=1 PrintSpeed=60 MediaTracking=1 Horizontal=40 Vertical=-80"},
    {"DarknessRoundsToDensity", "kq212_203dpi", Page(10160, 2540), 1,
     {nullptr, true, 7, true, 7620, nullptr, -254, 254},
     "PageSize=w288h72 Darkness=8 PrintSpeed=30 MediaTracking=1 Horizontal=-20 Vertical=20"},
    {"CustomSize", "kq212_203dpi", Page(5000, 3000), 1, {nullptr, true, 0, false, 0, "continuous"},
     "PageSize=Custom.50x30mm MediaTracking=0", "SIZE 50mm,30mm\r\n"},
    {"LongCustomSize", "kq212_203dpi", Page(8000, 40000), 1, {},
     "PageSize=Custom.80x400mm MediaTracking=1", "SIZE 80mm,400mm\r\n"},
    {"ThreeHundredDpi", "kq212_300dpi", Page(10160, 15240, 300), 1,
     {"na_index-4x6_4x6in", true, 20, true, 0, nullptr, 300, 677},
     "PageSize=w288h432 Darkness=10 MediaTracking=1 Horizontal=35 Vertical=80"},
    {"CopiesOnEveryBlock", "kq212_203dpi", Page(10160, 10160, 203, "sgray_8", 3), 2,
     {nullptr, true, 0, false, 0, nullptr, 0, 0, 3}, "PageSize=w288h288 MediaTracking=1"},
    {"BlackEightBitRaster", "kq212_203dpi", Page(10160, 5080, 203, "black_8"), 1, {},
     "PageSize=w288h144 MediaTracking=1"},
};

class AppPrint : public AppServerTest {};

TEST_F(AppPrint, EveryRowPrintsTheFiltersBytes)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq203", "kq212_203dpi", dir_ + "/out203", error)) << error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq300", "kq212_300dpi", dir_ + "/out300", error)) << error;
  for (const ParityCase& c : kParityCases) {
    SCOPED_TRACE(c.name);
    const std::string raster = dir_ + "/" + c.name + ".pwg";
    ASSERT_TRUE(WritePwgRaster(raster, c.page, c.pages));
    // The filter reads an 8-bit gray raster of the same picture (0 black).
    PwgPageKind filterPage = c.page;
    filterPage.type = "sgray_8";
    const std::string filterRaster = dir_ + "/" + c.name + "-filter.pwg";
    ASSERT_TRUE(WritePwgRaster(filterRaster, filterPage, c.pages));

    const bool at300 = std::string(c.driver) == "kq212_300dpi";
    const JobOutcome job = PrintDocument(server_, at300 ? "kq300" : "kq203", raster,
                                         "image/pwg-raster", c.name, AddJobAttributes, &c);
    ASSERT_EQ(job.error, "") << ServerLogTail(server_);
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << "\n" << ServerLogTail(server_);

    const std::string printed = DeviceOutput(dir_ + (at300 ? "/out300" : "/out203"), c.name);
    std::string expected = FilterOutput(filterRaster, c.filterOptions);
    ASSERT_FALSE(expected.empty());
    if (c.sizeLine != nullptr)
      ReplaceSizeLines(expected, c.sizeLine);
    const ParsedStream stream = ParseLabelStream(printed);
    ASSERT_FALSE(stream.error) << stream.error->message;
    EXPECT_EQ(stream.labels.size(), static_cast<size_t>(c.pages));
    EXPECT_TRUE(printed == expected) << "the device got " << printed.size()
                                     << " bytes, the filter wrote " << expected.size()
                                     << "; first label's size " << (stream.labels.empty() ? "" : stream.labels[0].setup.sizeText);
  }
}

// A header claiming a 65536 x 65536 page: the job is aborted with a message
// that says why, the server keeps serving and the next job prints.
TEST_F(AppPrint, HostileHeaderAbortsOnlyItsJob)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq", "kq212_203dpi", dir_ + "/out", error)) << error;
  PwgPageKind hostile;
  hostile.overrideWidth = 65536;
  hostile.overrideHeight = 65536;
  const std::string huge = dir_ + "/huge.pwg";
  ASSERT_TRUE(WritePwgRaster(huge, hostile, 1));
  const JobOutcome aborted = PrintDocument(server_, "kq", huge, "image/pwg-raster", "huge", nullptr, nullptr);
  ASSERT_EQ(aborted.error, "") << ServerLogTail(server_);
  EXPECT_EQ(aborted.state, IPP_JSTATE_ABORTED);
  EXPECT_NE(aborted.message.find("too large"), std::string::npos) << aborted.message;
  EXPECT_NE(aborted.message.find("65536 x 65536"), std::string::npos) << aborted.message;
  EXPECT_EQ(DeviceOutput(dir_ + "/out", "huge"), "") << "no byte of the refused page may reach the printer";

  const std::string label = dir_ + "/label.pwg";
  ASSERT_TRUE(WritePwgRaster(label, Page(10160, 15240), 1));
  const JobOutcome next = PrintDocument(server_, "kq", label, "image/pwg-raster", "next", nullptr, nullptr);
  ASSERT_EQ(next.error, "") << ServerLogTail(server_);
  EXPECT_EQ(next.state, IPP_JSTATE_COMPLETED) << next.message;
  EXPECT_EQ(DeviceOutput(dir_ + "/out", "next"),
            FilterOutput(label, "PageSize=w288h432 MediaTracking=1"));
}

// Asks for scaling to fill the label (the PNG has the label's exact shape)
// and two copies.
void FillAndTwoCopies(ipp_t* request, const void*)
{
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, "fill");
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
}

// PNG and JPEG printed straight to the application: PAPPL decodes and
// scales them, and makes the copies itself by printing the page again, so
// each block says PRINT 1,1.
TEST_F(AppPrint, PngAndJpegPrintTheirRectangleWithCopiesMadeByPappl)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq", "kq212_203dpi", dir_ + "/out", error)) << error;
  const GrayPicture picture{kRectangleWidth, kRectangleHeight, RectanglePixels()};
  const std::string png = dir_ + "/rect.png", jpeg = dir_ + "/rect.jpg";
  ASSERT_TRUE(WriteGrayPng(png, picture));
  ASSERT_TRUE(WriteGrayJpeg(jpeg, picture, 0, 95));
  for (const auto& [file, format] : {std::pair{png, "image/png"}, std::pair{jpeg, "image/jpeg"}}) {
    SCOPED_TRACE(format);
    const std::string name = format == std::string("image/png") ? "png" : "jpeg";
    const JobOutcome job = PrintDocument(server_, "kq", file, format, name, FillAndTwoCopies, nullptr);
    PrintedJob printed;
    ASSERT_NO_FATAL_FAILURE(ExpectPrinted(server_, job, dir_ + "/out", name, 2, printed));
    const ParsedStream& stream = printed.stream;
    for (const PrintedLabel& label : stream.labels) {
      EXPECT_EQ(label.setup.sizeText, "102mm,152mm");
      EXPECT_EQ(label.copies, 1);
      ASSERT_EQ(label.bitmaps.size(), 1u);
      EXPECT_EQ(label.bitmaps[0].widthBytes, 102);
      EXPECT_EQ(label.bitmaps[0].rows, 1218);
      const DotBox box = FindDots(label.bitmaps[0]);
      EXPECT_NEAR(box.left, 203, 2);
      EXPECT_NEAR(box.right, 608, 2);
      EXPECT_NEAR(box.top, 203, 2);
      EXPECT_NEAR(box.bottom, 405, 2);
      EXPECT_NEAR(static_cast<double>(box.dots), 406.0 * 203.0, 406.0 * 4 + 203.0 * 4);
    }
  }
}

// Adds print-darkness 20 to a job.
void PrintDarkness20(ipp_t* request, const void*)
{
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "print-darkness", 20);
}

// printer-darkness-configured, set with the modify sub-command, is the base
// the job's print-darkness adds to: 50 + 20 gives DENSITY 11.
TEST_F(AppPrint, ConfiguredDarknessIsTheBaseOfTheJobs)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq", "kq212_203dpi", dir_ + "/out", error)) << error;
  std::string out;
  ASSERT_EQ(RunAppCommand(server_, {"modify", "-d", "kq", "-o", "printer-darkness-configured=50"}, out), 0)
      << out;
  const std::string raster = dir_ + "/label.pwg";
  ASSERT_TRUE(WritePwgRaster(raster, Page(5080, 2540), 1));
  const JobOutcome job = PrintDocument(server_, "kq", raster, "image/pwg-raster", "dark", PrintDarkness20, nullptr);
  ASSERT_EQ(job.error, "") << ServerLogTail(server_);
  ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
  const std::string printed = DeviceOutput(dir_ + "/out", "dark");
  const ParsedStream stream = ParseLabelStream(printed);
  ASSERT_EQ(stream.labels.size(), 1u);
  EXPECT_EQ(stream.labels[0].setup.density, "11");
  // No media asked for: the printer's default label, 4 x 6 in.
  EXPECT_TRUE(printed == FilterOutput(raster, "PageSize=w288h432 Darkness=11 MediaTracking=1"));
}

// The media-col members of one job: null members are not sent.
struct MediaMembers {
  const char* name;
  int width = 0, length = 0;     // media-size; 0: not sent
  const char* tracking = nullptr;
  const char* type = nullptr;
};

// Adds the MediaMembers in context as the job's media-col.
void AddMediaMembers(ipp_t* request, const void* context)
{
  const MediaMembers& m = *static_cast<const MediaMembers*>(context);
  ipp_t* col = ippNew();
  if (m.width != 0)
    AddMediaSize(col, m.width, m.length);
  if (m.tracking != nullptr)
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-tracking", nullptr, m.tracking);
  if (m.type != nullptr)
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, m.type);
  ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
}

// media-type says which media is loaded when the job gives no
// media-tracking of its own: continuous prints without gaps, labels with.
TEST_F(AppPrint, MediaTypeSetsTrackingUnlessTheJobGivesIt)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq", "kq212_203dpi", dir_ + "/out", error)) << error;
  const std::string raster = dir_ + "/label.pwg";
  ASSERT_TRUE(WritePwgRaster(raster, Page(5080, 2540), 1));
  struct TrackingCase {
    MediaMembers media;
    const char* gap;  // GAP's arguments expected
  };
  const TrackingCase cases[] = {
      {{"typecontinuous", 5080, 2540, nullptr, "continuous"}, "0.000,0.000"},
      {{"typelabels", 5080, 2540, nullptr, "labels"}, "0.120,0.000"},
      {{"trackingwins", 5080, 2540, "gap", "continuous"}, "0.120,0.000"},
      {{"trackingalone", 5080, 2540, "continuous", nullptr}, "0.000,0.000"},
      {{"neither", 5080, 2540, nullptr, nullptr}, "0.120,0.000"},
  };
  for (const TrackingCase& c : cases) {
    SCOPED_TRACE(c.media.name);
    const JobOutcome job =
        PrintDocument(server_, "kq", raster, "image/pwg-raster", c.media.name, AddMediaMembers, &c.media);
    ASSERT_EQ(job.error, "") << ServerLogTail(server_);
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
    const std::string printed = DeviceOutput(dir_ + "/out", c.media.name);
    const ParsedStream stream = ParseLabelStream(printed);
    ASSERT_EQ(stream.labels.size(), 1u);
    EXPECT_EQ(stream.labels[0].setup.gap, c.gap);
    EXPECT_EQ(stream.labels[0].setup.sizeText, "51mm,25mm");
  }
}

// The media-type in the default media col, from Get-Printer-Attributes.
std::string DefaultMediaType(const AppServer& server, const char* printer)
{
  const Ipp response = GetPrinterAttributes(server, printer, "media-col-default");
  ipp_attribute_t* def =
      response ? ippFindAttribute(response.get(), "media-col-default", IPP_TAG_BEGIN_COLLECTION) : nullptr;
  ipp_attribute_t* type =
      def ? ippFindAttribute(ippGetCollection(def, 0), "media-type", IPP_TAG_ZERO) : nullptr;
  return type ? ippGetString(type, 0, nullptr) : "";
}

// The default media's type follows its tracking, so that a CUPS everywhere
// queue, which offers media types only, defaults to what is loaded; a job
// without media then prints with the default tracking.
TEST_F(AppPrint, DefaultMediaTypeFollowsTheDefaultTracking)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq", "kq212_203dpi", dir_ + "/out", error)) << error;
  EXPECT_EQ(DefaultMediaType(server_, "kq"), "labels");
  for (const auto& [tracking, type, gap] :
       {std::tuple{"continuous", "continuous", "0.000,0.000"}, std::tuple{"gap", "labels", "0.120,0.000"}}) {
    SCOPED_TRACE(tracking);
    ASSERT_EQ(SetDefaultLabel(server_, "kq", "oe_2x1-label_2x1in", 5080, 2540, tracking), "");
    std::string now;
    for (int i = 0; i < 40 && (now = DefaultMediaType(server_, "kq")) != type; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(now, type);
    const std::string raster = dir_ + "/label.pwg";
    ASSERT_TRUE(WritePwgRaster(raster, Page(5080, 2540), 1));
    const std::string name = std::string("default") + type;
    const JobOutcome job = PrintDocument(server_, "kq", raster, "image/pwg-raster", name, nullptr, nullptr);
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
    const ParsedStream stream = ParseLabelStream(DeviceOutput(dir_ + "/out", name));
    ASSERT_EQ(stream.labels.size(), 1u);
    EXPECT_EQ(stream.labels[0].setup.gap, gap);
  }
}

// A saved default label that the printer cannot take (PAPPL refuses such a
// size in a job or a Set-Printer-Attributes, not in a state file) prints at
// the nearest size it takes, and the job's log says so: the settings' own
// warning reaches it.
TEST_F(AppPrint, ASizeOutsideTheLimitsIsExplainedInTheJobsLog)
{
  ASSERT_TRUE(StopAppServer(server_));
  // Printer kq's default and ready label become 5 x 8 mm.
  std::string state = SavedStateOf100(dir_);
  for (const char* col : {"media-col-default", "media-col-ready0"}) {
    const std::string saved = std::string(col) + R"( length="15000" name="om_100x150mm_100x150mm")";
    const std::size_t at = state.find(saved);
    ASSERT_NE(at, std::string::npos);
    state.replace(at, saved.size(), std::string(col) + R"( length="800" name="custom_5x8mm_5x8mm")");
    state.replace(state.find(R"(width="10000")", at), 13, R"(width="500")");
  }
  ASSERT_TRUE(WriteStateFile(dir_, state));
  std::string error;
  ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;

  const std::string raster = dir_ + "/small.pwg";
  ASSERT_TRUE(WritePwgRaster(raster, Page(500, 800), 1));
  const JobOutcome job = PrintDocument(server_, "kq", raster, "image/pwg-raster", "small", nullptr, nullptr);
  PrintedJob printed;
  ASSERT_NO_FATAL_FAILURE(ExpectPrinted(server_, job, dir_ + "/kq", "small", 1, printed));
  const ParsedStream& stream = printed.stream;
  EXPECT_EQ(stream.labels[0].setup.sizeText, "10mm,10mm");
  const std::string log = ReadFile(server_.stateDir + "/kq212-printer-app.log");
  const std::string inJob = "[Job " + std::to_string(job.id) + "] ";
  EXPECT_NE(log.find(inJob + "Media size 5.00 x 8.00 mm is outside the labels the printer takes"),
            std::string::npos) << ServerLogTail(server_);
  EXPECT_NE(log.find(inJob + "Label settings: SIZE 10mm,10mm"), std::string::npos);
}

// The sizes the printer advertises are the size table's rows under the
// names libcups reads back as the same sizes, then the custom range.
TEST_F(AppPrint, AdvertisedSizesAreTheTablesUnderLibcupsNames)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq", "kq212_203dpi", dir_ + "/out", error)) << error;
  const Ipp attrs = GetPrinterAttributes(server_, "kq", "media-supported");
  ASSERT_TRUE(attrs);
  ipp_attribute_t* supported = ippFindAttribute(attrs.get(), "media-supported", IPP_TAG_ZERO);
  ASSERT_NE(supported, nullptr);
  std::vector<std::string> expected;
  for (const PageSizeEntry& size : g_page_list)
    expected.push_back(size.pwgName);
  expected.push_back(kCustomMinName);
  expected.push_back(kCustomMaxName);
  std::vector<std::string> advertised;
  for (int i = 0; i < ippGetCount(supported); ++i)
    advertised.push_back(ippGetString(supported, i, nullptr));
  EXPECT_EQ(advertised, expected);
  for (const PageSizeEntry& size : g_page_list) {
    const pwg_media_t* media = pwgMediaForPWG(size.pwgName);
    ASSERT_NE(media, nullptr) << size.pwgName;
    EXPECT_EQ(media->width, size.pwgWidth) << size.pwgName;
    EXPECT_EQ(media->length, size.pwgLength) << size.pwgName;
  }
}

// The application neither opens the filter's log nor reads a queue PPD:
// neither the log's path nor libcups' PPD reader is in its binary.
TEST(AppBinary, HoldsNeitherTheFiltersLogNorThePpdReader)
{
  const std::string binary = ReadFile(KQ212_PRINTER_APP_BINARY);
  ASSERT_GT(binary.size(), 100000u);
  EXPECT_EQ(binary.find(KQ212_SHIPPED_LOG_PATH), std::string::npos);
  EXPECT_EQ(binary.find("ppdOpenFile"), std::string::npos);
  EXPECT_NE(binary.find("papplLogJob"), std::string::npos) << "not the application's binary";
}

// A printer on the network, as a socket: device sees it: a listener on
// 127.0.0.1 that keeps every byte of one connection.
struct SocketPrinter {
  int listener = -1;
  int port = 0;
  std::string received;
  std::thread reader;
};

// Starts listening; the reader thread takes one connection and reads it to its end.
bool StartSocketPrinter(SocketPrinter& printer)
{
  printer.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (printer.listener < 0 || bind(printer.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(printer.listener, 1) != 0 ||
      getsockname(printer.listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  printer.port = ntohs(addr.sin_port);
  printer.reader = std::thread([&printer] {
    pollfd wait{printer.listener, POLLIN, 0};
    if (poll(&wait, 1, 30000) != 1)
      return;
    const int fd = accept(printer.listener, nullptr, nullptr);
    char buffer[65536];
    pollfd data{fd, POLLIN, 0};
    // Reads until the sender closes, or 10 s pass without a byte.
    for (ssize_t n; fd >= 0 && poll(&data, 1, 10000) == 1 && (n = read(fd, buffer, sizeof buffer)) > 0;)
      printer.received.append(buffer, static_cast<size_t>(n));
    if (fd >= 0)
      close(fd);
  });
  return true;
}

// The same label through PAPPL's socket: device (AppSocket, as a network
// printer is reached) as through a file: the filter's bytes.
TEST_F(AppPrint, SocketDeviceGetsTheFiltersBytes)
{
  SocketPrinter printer;
  ASSERT_TRUE(StartSocketPrinter(printer));
  std::string out;
  ASSERT_EQ(RunAppCommand(server_, {"add", "-d", "net", "-v", "socket://127.0.0.1:" + std::to_string(printer.port),
                                    "-m", "kq212_203dpi"}, out), 0) << out;
  const std::string raster = dir_ + "/label.pwg";
  ASSERT_TRUE(WritePwgRaster(raster, Page(10160, 5080), 2));
  const JobOutcome job = PrintDocument(server_, "net", raster, "image/pwg-raster", "net", nullptr, nullptr);
  ASSERT_EQ(job.error, "") << ServerLogTail(server_);
  EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << ServerLogTail(server_);
  printer.reader.join();  // PAPPL closes the connection when the job is done
  close(printer.listener);
  EXPECT_TRUE(printer.received == FilterOutput(raster, "PageSize=w288h432 MediaTracking=1"))
      << printer.received.size() << " bytes received";
}

// PAPPL's own device schemes stay beside the application's file: scheme.
TEST_F(AppPrint, UsbAndSocketDevicesAreAcceptedBesideFile)
{
  std::string out;
  EXPECT_EQ(RunAppCommand(server_, {"add", "-d", "usb", "-v", "usb://KQ/KQ212", "-m", "kq212_203dpi"}, out), 0)
      << out;
  EXPECT_EQ(RunAppCommand(server_, {"add", "-d", "sock", "-v", "socket://127.0.0.1:9", "-m", "kq212_300dpi"}, out), 0)
      << out;
  std::string error;
  EXPECT_TRUE(AddFilePrinter(server_, "file", "kq212_203dpi", dir_ + "/out", error)) << error;
  EXPECT_NE(RunAppCommand(server_, {"add", "-d", "bad", "-v", "lpd://127.0.0.1/q", "-m", "kq212_203dpi"}, out), 0)
      << "a scheme nobody registered";
  EXPECT_EQ(RunAppCommand(server_, {"printers"}, out), 0);
  EXPECT_EQ(out, "file\nsock\nusb\n");
}

// A job already in the printer's language reaches the device unchanged.
TEST_F(AppPrint, CommandStreamPassesThroughAsItIs)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq", "kq212_203dpi", dir_ + "/out", error)) << error;
  const std::string raster = dir_ + "/label.pwg";
  ASSERT_TRUE(WritePwgRaster(raster, Page(5080, 2540), 2));
  const std::string stream = FilterOutput(raster, "PageSize=w144h72 Darkness=3");
  const std::string file = dir_ + "/label.kq212";
  WriteFile(file, stream);
  const JobOutcome job = PrintDocument(server_, "kq", file, "application/vnd.kq212", "raw", nullptr, nullptr);
  ASSERT_EQ(job.error, "") << ServerLogTail(server_);
  EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
  EXPECT_TRUE(DeviceOutput(dir_ + "/out", "raw") == stream);
}

// A job cancelled while its labels go out ends on a complete command
// block: a printer left waiting for bitmap bytes would swallow the next job.
TEST_F(AppPrint, CancelledJobEndsOnACompleteBlock)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq", "kq212_203dpi", dir_ + "/out", error)) << error;
  PwgPageKind white = Page(10160, 15240);
  white.pattern = 1;  // white pages: a small raster, 124 kB of output each
  const int pages = 600;
  const std::string raster = dir_ + "/many.pwg";
  ASSERT_TRUE(WritePwgRaster(raster, white, pages));
  // PAPPL answers a raster Print-Job once it has printed it: the job is
  // sent from a thread of its own and cancelled from here meanwhile.
  int job = 0;
  std::thread sender([&] { job = SubmitDocument(server_, "kq", raster, "image/pwg-raster", "many"); });
  const std::string device = dir_ + "/out/many.prn";
  std::error_code missing;
  for (int i = 0; i < 5000 && std::filesystem::file_size(device, missing) < 3 * 124000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string out;
  const int cancelled = RunAppCommand(server_, {"cancel", "-d", "kq", "-a"}, out);
  sender.join();
  ASSERT_EQ(cancelled, 0) << out;
  ASSERT_NE(job, 0) << ServerLogTail(server_);
  const JobOutcome outcome = WaitForJob(server_, "kq", job);
  ASSERT_EQ(outcome.error, "");
  const std::string printed = ReadFile(device);
  const ParsedStream stream = ParseLabelStream(printed);
  EXPECT_FALSE(stream.error) << "label " << stream.error->label << ", byte " << stream.error->offset
                             << ": " << stream.error->message;
  EXPECT_GE(stream.labels.size(), 1u);
  if (outcome.state == IPP_JSTATE_CANCELED)
    EXPECT_LT(stream.labels.size(), static_cast<size_t>(pages));
  else
    EXPECT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << "the job ended before the cancel reached it";
  EXPECT_EQ(printed.size() % stream.labels.size(), 0u) << "a label was cut short";
}


// Sends the raster at path with Print-Job in two halves, the second once
// release is set, so that the job holds the printer until then; returns
// its job id, or 0.
int SendRasterInTwoHalves(const AppServer& server, const std::string& path, const std::string& name,
                          const std::atomic<bool>& release)
{
  const Http http = ConnectToServer(server);
  if (!http)
    return 0;
  const std::string data = ReadFile(path);
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               PrinterUri(server, "kq").c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "image/pwg-raster");
  const size_t half = data.size() / 2;
  // The length is the whole body's: the request, then the document.
  bool sent = cupsSendRequest(http.get(), request, "/ipp/print/kq",
                              ippLength(request) + data.size()) == HTTP_STATUS_CONTINUE &&
              cupsWriteRequestData(http.get(), data.data(), half) == HTTP_STATUS_CONTINUE;
  while (sent && !release)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  sent = sent && cupsWriteRequestData(http.get(), data.data() + half, data.size() - half) ==
                     HTTP_STATUS_CONTINUE;
  ipp_t* response = sent ? cupsGetResponse(http.get(), "/ipp/print/kq") : nullptr;
  ippDelete(request);
  ipp_attribute_t* job = response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
  const int id = job ? ippGetInteger(job, 0) : 0;
  ippDelete(response);
  return id;
}

// The job id of the printer's job named name, from the jobs sub-command's
// listing ("ID STATE USER NAME" lines), or 0.
int JobIdNamed(const AppServer& server, const std::string& name)
{
  std::string out;
  if (RunAppCommand(server, {"jobs", "-d", "kq"}, out) != 0)
    return 0;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    int id = 0;
    std::string state, user, job;
    if (words >> id >> state >> user >> job && job == name)
      return id;
  }
  return 0;
}

// A raster sent while another job prints waits for its turn before its
// document is read; cancelled meanwhile, it never prints, its Print-Job is
// answered, and the printer goes on with the next job.
TEST_F(AppPrint, RasterCancelledWhileItWaitsNeverPrints)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq", "kq212_203dpi", dir_ + "/out", error)) << error;
  const std::string two = dir_ + "/two.pwg";
  ASSERT_TRUE(WritePwgRaster(two, Page(10160, 15240), 2));
  const std::string one = dir_ + "/one.pwg";
  ASSERT_TRUE(WritePwgRaster(one, Page(5080, 2540), 1));

  std::atomic<bool> release{false};
  int first = 0, waiting = 0;
  std::thread printing([&] { first = SendRasterInTwoHalves(server_, two, "first", release); });
  for (int i = 0; i < 5000 && !std::filesystem::exists(dir_ + "/out/first.prn"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread queued([&] { waiting = SubmitDocument(server_, "kq", one, "image/pwg-raster", "waiting"); });
  int id = 0;
  for (int i = 0; i < 5000 && id == 0; ++i) {
    id = JobIdNamed(server_, "waiting");
    if (id == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string out;
  const int cancelled = RunAppCommand(server_, {"cancel", "-d", "kq", "-j", std::to_string(id)}, out);
  queued.join();
  release = true;
  printing.join();
  ASSERT_NE(id, 0) << "the second job never showed: " << ServerLogTail(server_);
  EXPECT_EQ(cancelled, 0) << out;
  EXPECT_EQ(waiting, id) << "the cancelled job's Print-Job was not answered with it";
  EXPECT_EQ(WaitForJob(server_, "kq", id).state, IPP_JSTATE_CANCELED);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out/waiting.prn")) << "the cancelled job printed";
  ASSERT_NE(first, 0);
  const JobOutcome held = WaitForJob(server_, "kq", first);
  EXPECT_EQ(held.state, IPP_JSTATE_COMPLETED) << held.message;
  EXPECT_EQ(ParseLabelStream(DeviceOutput(dir_ + "/out", "first")).labels.size(), 2u);

  const JobOutcome next =
      PrintDocument(server_, "kq", one, "image/pwg-raster", "next", nullptr, nullptr);
  EXPECT_EQ(next.state, IPP_JSTATE_COMPLETED) << next.message;
  EXPECT_EQ(ParseLabelStream(DeviceOutput(dir_ + "/out", "next")).labels.size(), 1u);
}

// Two servers with their own state directories and ports run side by side,
// each with its own printers, and a printer outlives a restart.
TEST(AppServers, SideBySideAndStateKeptAcrossRestart)
{
  const std::string dir = MakeTempDir();
  AppServer first, second;
  std::string error;
  ASSERT_TRUE(StartAppServer(first, dir + "/a", error)) << error;
  ASSERT_TRUE(StartAppServer(second, dir + "/b", error)) << error;
  EXPECT_TRUE(AddFilePrinter(first, "alpha", "kq212_203dpi", dir + "/a/out", error)) << error;
  EXPECT_TRUE(AddFilePrinter(second, "beta", "kq212_300dpi", dir + "/b/out", error)) << error;
  std::string listed;
  EXPECT_EQ(RunAppCommand(first, {"printers"}, listed), 0);
  EXPECT_EQ(listed, "alpha\n");
  EXPECT_EQ(RunAppCommand(second, {"printers"}, listed), 0);
  EXPECT_EQ(listed, "beta\n");

  EXPECT_TRUE(StopAppServer(first));
  ASSERT_TRUE(StartAppServer(first, dir + "/a", error)) << error;
  EXPECT_EQ(RunAppCommand(first, {"printers"}, listed), 0);
  EXPECT_EQ(listed, "alpha\n") << "the printer was not kept in the state file";
  const std::string label = dir + "/label.pwg";
  ASSERT_TRUE(WritePwgRaster(label, Page(5080, 2540), 1));
  const JobOutcome job = PrintDocument(first, "alpha", label, "image/pwg-raster", "after", nullptr, nullptr);
  EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.error << job.message;
  EXPECT_FALSE(DeviceOutput(dir + "/a/out", "after").empty());
  // The shutdown sub-command stops the server it is sent to, and no other.
  std::string out;
  EXPECT_EQ(RunAppCommand(second, {"shutdown"}, out), 0) << out;
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = waitpid(second.pid, nullptr, WNOHANG) == second.pid;
    if (!ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended) << "the server was still running 10 s after shutdown";
  if (ended)
    second.pid = -1;
  EXPECT_EQ(RunAppCommand(first, {"printers"}, listed), 0);
  EXPECT_EQ(listed, "alpha\n");
  EXPECT_TRUE(StopAppServer(first));
  EXPECT_TRUE(StopAppServer(second));
  RemoveTree(dir);
}

}  // namespace

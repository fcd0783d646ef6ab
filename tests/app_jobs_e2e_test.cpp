// The printer application's jobs through IPP, checked on the device's
// bytes: gray ramps thresholded or dithered as the job asks, hostile
// documents that abort only their own job, a server stopped mid-job, and
// the test label printed from the printer's web page.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <png.h>

#include "app/job_settings.h"
#include "app/test_label.h"
#include "bench/app_pwg_raster.h"
#include "tests/support/app_gray_raster.h"
#include "tests/support/app_server.h"
#include "tests/support/app_server_fixture.h"
#include "tests/support/picture_files.h"
#include "tests/support/run_process.h"
#include "tools/preview/label_stream.h"

namespace {


class AppJobs : public AppServerTest {
 protected:
  // Starts the server and adds the printer kq on a file: folder.
  void SetUp() override
  {
    AppServerTest::SetUp();
    if (!HasFatalFailure())
      AddFolderPrinter("kq", "kq212_203dpi", dir_ + "/out");
  }
};

// ---------------------------------------------------------------------------
// Gray ramps: threshold for graphics, dithering for photos.

// Every gray 0 to 255, a band of 32 rows each, 4 in wide at 203 dpi.
constexpr unsigned kRampWidth = 812;
constexpr unsigned kBandRows = 32;

// The grays of the ramp, 0 (black) first.
std::vector<int> RampGrays()
{
  std::vector<int> grays(256);
  for (int g = 0; g < 256; ++g)
    grays[static_cast<size_t>(g)] = g;
  return grays;
}

// The job attribute of one rendering row, with the picture's media size.
struct RampCase {
  const char* name;
  const char* format;
  const char* contentOptimize;  // print-content-optimize, or nullptr
  int quality;                  // print-quality, or 0
  bool dithered;
};

// Adds the ramp's media size, print-scaling fill and the row's attributes.
void AddRampAttributes(ipp_t* request, const void* context)
{
  const RampCase& c = *static_cast<const RampCase*>(context);
  ipp_t* col = ippNew();
  AddMediaSize(col, HundredthsMm(kRampWidth, 203), HundredthsMm(kBandRows * 256, 203));
  ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, "fill");
  if (c.contentOptimize != nullptr)
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-content-optimize", nullptr,
                 c.contentOptimize);
  if (c.quality != 0)
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", c.quality);
}

const RampCase kRampCases[] = {
    {"RasterOfGraphics", "image/pwg-raster", nullptr, 0, false},
    {"RasterOfText", "image/pwg-raster", "text", 0, false},
    {"RasterOfAPhoto", "image/pwg-raster", "photo", 0, true},
    {"RasterInHighQuality", "image/pwg-raster", nullptr, IPP_QUALITY_HIGH, true},
    {"RasterInDraftQuality", "image/pwg-raster", nullptr, IPP_QUALITY_DRAFT, false},
    {"Jpeg", "image/jpeg", nullptr, 0, true},
    {"PngOfGraphics", "image/png", nullptr, 0, false},
    {"PngOfAPhoto", "image/png", "photo", 0, true},
};

// Thresholded, exactly the grays 0 to 160 are dots; dithered, each band's
// share of dots is within 5 points of (255 - gray) / 255 and falls as the
// gray rises. Measured over 16 rows in the middle of each band (a whole
// period of the dither matrix, clear of a JPEG's softened band edges). The
// exact threshold of a PNG shows that PAPPL scales images onto the label
// as 8-bit gray and leaves the rendering to the driver.
TEST_F(AppJobs, GrayRampIsThresholdedUnlessThePictureIsAPhoto)
{
  const GrayPicture ramp = BandsPicture(kRampWidth, kBandRows, RampGrays());
  const std::string pwg = dir_ + "/ramp.pwg", jpeg = dir_ + "/ramp.jpg", png = dir_ + "/ramp.png";
  ASSERT_TRUE(WriteGrayPwg(pwg, ramp, 203));
  ASSERT_TRUE(WriteGrayJpeg(jpeg, ramp, 203, 100));
  ASSERT_TRUE(WriteGrayPng(png, ramp));
  for (const RampCase& c : kRampCases) {
    SCOPED_TRACE(c.name);
    const std::string& document = std::strcmp(c.format, "image/jpeg") == 0  ? jpeg
                                  : std::strcmp(c.format, "image/png") == 0 ? png
                                                                            : pwg;
    const JobOutcome job =
        PrintDocument(server_, "kq", document, c.format, c.name, AddRampAttributes, &c);
    PrintedJob printed;
    ASSERT_NO_FATAL_FAILURE(ExpectPrinted(server_, job, dir_ + "/out", c.name, 1, printed));
    const ParsedStream& stream = printed.stream;
    ASSERT_EQ(stream.labels[0].bitmaps.size(), 1u);
    const BitmapCommand& bitmap = stream.labels[0].bitmaps[0];
    ASSERT_EQ(bitmap.widthBytes, 102);
    ASSERT_EQ(bitmap.rows, static_cast<long>(ramp.height));

    std::vector<double> share(256);
    for (int g = 0; g < 256; ++g) {
      const long top = g * static_cast<long>(kBandRows) + 8;
      size_t dots = 0;
      for (long y = top; y < top + 16; ++y)
        for (long x = 0; x < kRampWidth; ++x)
          dots += IsDot(bitmap, x, y);
      share[static_cast<size_t>(g)] = static_cast<double>(dots) / (16.0 * kRampWidth);
    }
    for (int g = 0; g < 256; ++g) {
      SCOPED_TRACE("gray " + std::to_string(g));
      const double got = share[static_cast<size_t>(g)];
      if (!c.dithered) {
        EXPECT_EQ(got, g <= 160 ? 1.0 : 0.0);
        continue;
      }
      EXPECT_NEAR(got, (255.0 - g) / 255.0, 0.05);
      if (g > 0) {
        EXPECT_LE(got, share[static_cast<size_t>(g - 1)] + 0.01);
      }
      if (g >= 8) {
        EXPECT_LT(got, share[static_cast<size_t>(g - 8)]);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Hostile documents.

// One hostile document: how it is made, its format, what its message says.
struct HostileCase {
  const char* name;
  const char* format;
  bool (*make)(const std::string& path);
  const char* message;  // a part of the job-state-message
};

// A header claiming a 65536 x 65536 page, with no pixels.
bool MakeHugeHeader(const std::string& path)
{
  PwgPageKind hostile;
  hostile.overrideWidth = 65536;
  hostile.overrideHeight = 65536;
  return WritePwgRaster(path, hostile, 1);
}

// A 4 x 6 in raster cut in the middle of its page (a picture that does not
// compress, so that the cut falls among its lines).
bool MakeTruncatedRaster(const std::string& path)
{
  GrayPicture picture = BandsPicture(812, 1218, {0});
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = static_cast<unsigned char>(i * 7 % 251);
  if (!WriteGrayPwg(path, picture, 203))
    return false;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  std::filesystem::resize_file(path, size / 2, error);
  return !error;
}

// PNG's signature followed by bytes that are no PNG.
bool MakeFalsePng(const std::string& path)
{
  WriteFile(path, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(4000, 'x'));
  return true;
}

// A picture that does not compress: a 4 x 6 in one, whatever its format,
// is cut among its rows.
GrayPicture NoisePicture()
{
  GrayPicture picture = BandsPicture(812, 1218, {0});
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
  return picture;
}

// Cuts the file at path to a third of its size.
bool CutToAThird(const std::string& path)
{
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!error)
    std::filesystem::resize_file(path, size / 3, error);
  return !error;
}

// A PNG cut a third of the way into its image data.
bool MakeTruncatedPng(const std::string& path)
{
  return WriteGrayPng(path, NoisePicture()) && CutToAThird(path);
}

// A JPEG cut a third of the way into its scan: libjpeg pads what is
// missing with gray and only warns.
bool MakeTruncatedJpeg(const std::string& path)
{
  return WriteGrayJpeg(path, NoisePicture(), 203, 90) && CutToAThird(path);
}

// A JPEG that is whole but for its last two bytes, its end marker.
bool MakeJpegWithoutEnd(const std::string& path)
{
  if (!WriteGrayJpeg(path, NoisePicture(), 203, 90))
    return false;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!error)
    std::filesystem::resize_file(path, size - 2, error);
  return !error;
}

// An interlaced 8000 x 8000 PNG (its seven passes fill in the whole
// picture, which alone is more than the decode memory).
bool MakeHugeInterlacedPng(const std::string& path)
{
  PngHeader header;
  header.width = header.height = 8000;
  header.interlaced = true;
  return WritePngRows(path, header, [](unsigned, std::vector<unsigned char>& row) {
    std::fill(row.begin(), row.end(), 255);
  });
}

// A JPEG's start marker followed by bytes that are no JPEG.
bool MakeFalseJpeg(const std::string& path)
{
  WriteFile(path, std::string("\xff\xd8\xff\xe0", 4) + std::string(4000, 'x'));
  return true;
}

// A PWG raster with its synchronisation word and no page.
bool MakeNoPages(const std::string& path)
{
  WriteFile(path, "RaS2");
  return true;
}

const HostileCase kHostileCases[] = {
    {"HugeHeader", "image/pwg-raster", MakeHugeHeader, "65536 x 65536 pixels) is too large"},
    {"TruncatedRaster", "image/pwg-raster", MakeTruncatedRaster, "cut short"},
    {"FalsePng", "image/png", MakeFalsePng, "not a readable PNG image"},
    {"TruncatedPng", "image/png", MakeTruncatedPng, "The PNG image cannot be read to its end (after row"},
    {"HugeInterlacedPng", "image/png", MakeHugeInterlacedPng, "MiB to decode, more than the 48 MiB a job may use"},
    {"FalseJpeg", "image/jpeg", MakeFalseJpeg, "not a readable JPEG image"},
    {"TruncatedJpeg", "image/jpeg", MakeTruncatedJpeg, "The JPEG image cannot be read to its end (after row"},
    {"JpegWithoutEnd", "image/jpeg", MakeJpegWithoutEnd, "Premature end of JPEG file"},
    {"NoPages", "image/pwg-raster", MakeNoPages, "has no pages"},
};

// Each hostile document aborts its job with a message that says why, puts
// no partial block on the device, and the server prints the next job right.
TEST_F(AppJobs, HostileDocumentsAbortOnlyTheirOwnJob)
{
  const std::string label = dir_ + "/label.pwg";
  PwgPageKind kind;
  kind.width = 5080;
  kind.length = 2540;
  ASSERT_TRUE(WritePwgRaster(label, kind, 1));
  // No media asked for: the printer's default label, 4 x 6 in.
  const std::string expected = FilterOutput(label, "PageSize=w288h432 MediaTracking=1");
  ASSERT_FALSE(expected.empty());
  for (const HostileCase& c : kHostileCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name;
    ASSERT_TRUE(c.make(path));
    const JobOutcome job = PrintDocument(server_, "kq", path, c.format, c.name, nullptr, nullptr);
    ASSERT_EQ(job.error, "") << ServerLogTail(server_);
    EXPECT_EQ(job.state, IPP_JSTATE_ABORTED) << job.message;
    EXPECT_NE(job.message.find(c.message), std::string::npos) << job.message << ServerLogTail(server_);
    EXPECT_EQ(DeviceOutput(dir_ + "/out", c.name), "") << "no byte of the refused job may be sent";

    const std::string next = std::string(c.name) + "Next";
    const JobOutcome after = PrintDocument(server_, "kq", label, "image/pwg-raster", next, nullptr, nullptr);
    ASSERT_EQ(after.error, "") << ServerLogTail(server_);
    EXPECT_EQ(after.state, IPP_JSTATE_COMPLETED) << after.message;
    EXPECT_TRUE(DeviceOutput(dir_ + "/out", next) == expected) << "the next job printed wrong";
  }
}

// ---------------------------------------------------------------------------
// Documents sent in chunks, as CUPS's ipp backend and ipptool send them.

// What the server answered to a Print-Job sent in chunks.
struct ChunkedAnswer {
  bool answered = false;  // an IPP response came back
  ipp_status_t status = IPP_STATUS_OK;
  int jobId = 0;
  std::string message;    // status-message
};

// Sends data as a Print-Job of format, in chunks of 64 KiB (no length ahead).
ChunkedAnswer SendChunked(const AppServer& server, const std::string& data, const char* format,
                          const std::string& jobName)
{
  ChunkedAnswer answer;
  const Http http = ConnectToServer(server);
  if (!http)
    return answer;
  const std::string uri = PrinterUri(server, "kq");
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
  const char* resource = "/ipp/print/kq";
  http_status_t status = cupsSendRequest(http.get(), request, resource, CUPS_LENGTH_VARIABLE);
  for (size_t at = 0; status == HTTP_STATUS_CONTINUE && at < data.size(); at += 65536) {
    const size_t piece = std::min<size_t>(65536, data.size() - at);
    status = cupsWriteRequestData(http.get(), data.data() + at, piece);
  }
  const Ipp response(cupsGetResponse(http.get(), resource));
  ippDelete(request);
  if (!response)
    return answer;
  answer.answered = true;
  answer.status = ippGetStatusCode(response.get());
  ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  answer.jobId = id != nullptr ? ippGetInteger(id, 0) : 0;
  ipp_attribute_t* message = ippFindAttribute(response.get(), "status-message", IPP_TAG_TEXT);
  answer.message = message != nullptr ? ippGetString(message, 0, nullptr) : "";
  return answer;
}

// Two 2 x 1 in pages of a picture that does not compress, and the size of
// the first page in the file.
std::string TwoPageRaster(const std::string& dir, size_t& firstPageBytes)
{
  GrayPicture picture = BandsPicture(406, 203, {0});
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = static_cast<unsigned char>(i * 7 % 251);
  const std::string one = dir + "/one.pwg", two = dir + "/two.pwg";
  if (!WriteGrayPwg(one, picture, 203, 1) || !WriteGrayPwg(two, picture, 203, 2))
    return "";
  firstPageBytes = ReadFile(one).size();
  return ReadFile(two);
}

// A raster that ends inside a page, sent in chunks, is answered at once with
// its job id; the job aborts with a message naming the page and the line,
// and the device holds the whole pages before it and nothing of that page.
// (PAPPL waited 60 s for more data, then closed the connection unanswered,
// and CUPS sent the whole job again.)
TEST_F(AppJobs, RasterCutInsideAPageIsAnsweredAndAborted)
{
  size_t first = 0;
  const std::string whole = TwoPageRaster(dir_, first);
  ASSERT_FALSE(whole.empty());
  const size_t second = whole.size() - first;
  struct Cut {
    const char* name;
    size_t bytes;
    ipp_jstate_t state;
    const char* message;  // a part of the job-state-message
    size_t labels;        // on the device
  };
  const Cut cuts[] = {
      {"Whole", whole.size(), IPP_JSTATE_COMPLETED, "", 2},
      {"QuarterIntoSecondPage", first + second / 4, IPP_JSTATE_ABORTED, "Page 2 ends after line ", 1},
      {"HalfOfFirstPage", first / 2, IPP_JSTATE_ABORTED, "Page 1 ends after line ", 0},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const ChunkedAnswer answer = SendChunked(server_, whole.substr(0, cut.bytes), "image/pwg-raster", cut.name);
    ASSERT_TRUE(answer.answered) << "no IPP answer: " << ServerLogTail(server_);
    EXPECT_EQ(answer.status, IPP_STATUS_OK) << answer.message;
    ASSERT_GT(answer.jobId, 0);
    const JobOutcome job = WaitForJob(server_, "kq", answer.jobId);
    ASSERT_EQ(job.error, "");
    EXPECT_EQ(job.state, cut.state) << job.message;
    EXPECT_NE(job.message.find(cut.message), std::string::npos) << job.message;
    const std::string printed = DeviceOutput(dir_ + "/out", cut.name);
    const ParsedStream stream = ParseLabelStream(printed);
    EXPECT_FALSE(stream.error);
    EXPECT_EQ(stream.labels.size(), cut.labels);
  }
}

// ---------------------------------------------------------------------------
// Formats the printer does not take.

// Each is refused when it is sent, with client-error-document-format-not-
// supported and a message naming the formats taken and a CUPS queue; none
// reaches the device, and a refused job left in the history says why.
TEST_F(AppJobs, FormatsNotTakenAreRefusedWithTheReason)
{
  const std::string postscript = "%!PS-Adobe-3.0\n72 72 moveto 144 144 lineto stroke showpage\n";
  const std::string text = "Hello, label.\nA second line.\n";
  struct Refused {
    const char* name;
    const std::string* data;
    const char* format;
    const char* says;  // a part of the status-message
  };
  const Refused cases[] = {
      {"TextNamed", &text, "text/plain", "'text/plain' cannot be printed"},
      {"PostScriptNamed", &text, "application/postscript", "'application/postscript' cannot be printed"},
      {"TextUntyped", &text, "application/octet-stream", "format cannot be recognised"},
      {"PostScriptUntyped", &postscript, "application/octet-stream", "'application/postscript'"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    const ChunkedAnswer answer = SendChunked(server_, *c.data, c.format, c.name);
    ASSERT_TRUE(answer.answered) << ServerLogTail(server_);
    EXPECT_EQ(answer.status, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED) << answer.message;
    EXPECT_NE(answer.message.find(c.says), std::string::npos) << answer.message;
    EXPECT_NE(answer.message.find("the printer takes PWG raster, Apple raster (URF)"), std::string::npos)
        << answer.message;
    EXPECT_NE(answer.message.find("CUPS queue"), std::string::npos) << answer.message;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/out/" + c.name + ".prn"));
  }
  // The submit sub-command types a file by its contents, as PAPPL does.
  const std::string file = dir_ + "/note.txt";
  WriteFile(file, text);
  std::string out;
  EXPECT_EQ(RunAppCommand(server_, {"submit", "-d", "kq", file}, out), 1);
  EXPECT_NE(out.find("kq212-printer-app: Unable to print"), std::string::npos) << out;
  EXPECT_NE(out.find("CUPS queue"), std::string::npos) << out;
  // The untyped documents and the submitted file made jobs before their
  // data was read: each ended, saying why.
  const Http http = ConnectToServer(server_);
  ASSERT_TRUE(http);
  int ended = 0;
  for (int id = 1; id <= 8; ++id) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(server_, "kq").c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    const Ipp response(cupsDoRequest(http.get(), request, "/ipp/print/kq"));
    if (!response || ippGetStatusCode(response.get()) != IPP_STATUS_OK)
      continue;
    ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    ipp_attribute_t* message = ippFindAttribute(response.get(), "job-state-message", IPP_TAG_TEXT);
    ASSERT_NE(state, nullptr);
    SCOPED_TRACE("job " + std::to_string(id));
    EXPECT_GE(ippGetInteger(state, 0), IPP_JSTATE_CANCELED);
    ASSERT_NE(message, nullptr);
    EXPECT_NE(std::string(ippGetString(message, 0, nullptr)).find("cannot be printed"), std::string::npos)
        << ippGetString(message, 0, nullptr);
    ++ended;
  }
  EXPECT_EQ(ended, 3);
}

// ---------------------------------------------------------------------------
// A server stopped during a job.

// SIGTERM while a job of many labels goes out: the server ends by itself,
// the device ends on a complete block, and the restarted server prints.
TEST_F(AppJobs, ServerStoppedMidJobLeavesWholeBlocks)
{
  PwgPageKind white;
  white.pattern = 1;  // white 4 x 6 in pages: 124 kB of output each
  const int pages = 600;
  const std::string raster = dir_ + "/many.pwg";
  ASSERT_TRUE(WritePwgRaster(raster, white, pages));
  std::thread sender([&] { SubmitDocument(server_, "kq", raster, "image/pwg-raster", "many"); });
  const std::string device = dir_ + "/out/many.prn";
  // Until the device file exists and holds three labels (file_size gives
  // -1 while it does not exist).
  std::error_code missing;
  auto deviceSize = [&] {
    const auto size = std::filesystem::file_size(device, missing);
    return missing ? 0 : size;
  };
  for (int i = 0; i < 10000 && deviceSize() < 3 * 124000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto sizeBeforeStop = deviceSize();
  const std::string log = ServerLogTail(server_);
  EXPECT_TRUE(StopAppServer(server_)) << "the server did not end on SIGTERM";
  sender.join();
  ASSERT_GE(sizeBeforeStop, 3u * 124000) << "the job did not start: " << log;

  const std::string printed = ReadFile(device);
  const ParsedStream stream = ParseLabelStream(printed);
  EXPECT_FALSE(stream.error) << "label " << stream.error->label << ", byte "
                             << stream.error->offset << ": " << stream.error->message;
  ASSERT_GE(stream.labels.size(), 3u) << printed.size() << " bytes after the stop, " << sizeBeforeStop << " before";
  // PAPPL 1.3.1 finishes the job it is printing before it exits, so the
  // device may hold every label; it must never hold a part of one.
  EXPECT_LE(stream.labels.size(), static_cast<size_t>(pages));
  EXPECT_EQ(printed.size() % stream.labels.size(), 0u) << "a label was cut short";

  std::string error;
  ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
  const std::string label = dir_ + "/label.pwg";
  PwgPageKind kind;
  kind.width = 5080;
  kind.length = 2540;
  ASSERT_TRUE(WritePwgRaster(label, kind, 1));
  const JobOutcome after = PrintDocument(server_, "kq", label, "image/pwg-raster", "after", nullptr, nullptr);
  ASSERT_EQ(after.error, "") << ServerLogTail(server_);
  EXPECT_EQ(after.state, IPP_JSTATE_COMPLETED) << after.message;
  EXPECT_TRUE(DeviceOutput(dir_ + "/out", "after") ==
              FilterOutput(label, "PageSize=w288h432 MediaTracking=1"));
}

// ---------------------------------------------------------------------------
// The test label from the web page.

// Presses the printer page's "Print Test Page" button: posts its form
// with the session value the page carries. Returns the answer page.
std::string PressTestPageButton(const AppServer& server, const std::string& printer)
{
  const std::string page = WebExchange(server, "/" + printer + "/", "");
  const std::string marker = "name=\"session\" value=\"";
  const size_t at = page.find(marker);
  if (at == std::string::npos || page.find("print-test-page") == std::string::npos)
    return "";
  const size_t start = at + marker.size();
  const std::string session = page.substr(start, page.find('"', start) - start);
  return WebExchange(server, "/" + printer + "/",
                      "session=" + session + "&action=print-test-page");
}


// The Add Printer page lists devices without killing the server, with or
// without avahi-daemon (PAPPL's listing aborted the server without it),
// and offers the network printer's address; the page's note comes from
// the server's answer about network discovery.
TEST_F(AppJobs, AddPrinterPageKeepsTheServerUp)
{
  for (int visit = 0; visit < 2; ++visit) {
    const std::string page = WebExchange(server_, "/addprinter", "");
    ASSERT_NE(page.find("<select name=\"device_uri\""), std::string::npos) << page.substr(0, 2000);
    EXPECT_NE(page.find("<option value=\"socket\">"), std::string::npos);
    EXPECT_NE(page.find("/network-discovery"), std::string::npos) << "the page's note script is missing";
  }
  const std::string discovery = WebExchange(server_, "/network-discovery", "");
  if (std::filesystem::exists("/run/avahi-daemon/pid")) {
    EXPECT_EQ(discovery, "running");
  } else {
    EXPECT_EQ(discovery.rfind("Network printers are not discovered: DNS-SD discovery needs avahi-daemon", 0), 0u)
        << discovery;
  }
  std::string out;
  EXPECT_EQ(RunAppCommand(server_, {"printers"}, out), 0) << "the server is gone: " << out;
}

// The printer's media-ready, or "" when it cannot be had.
std::string MediaReady(const AppServer& server, const std::string& printer)
{
  const Ipp response = GetPrinterAttributes(server, printer, "media-ready");
  ipp_attribute_t* ready = response ? ippFindAttribute(response.get(), "media-ready", IPP_TAG_ZERO) : nullptr;
  return ready != nullptr ? ippGetString(ready, 0, nullptr) : "";
}

// The Media page's form, sent as a browser without scripts sends it: a
// custom size beyond the printer's limits is answered with what is wrong
// and changes nothing; one within them is saved. (PAPPL answered "Changes
// saved." to both, and saved only the second.)
TEST_F(AppJobs, MediaFormRefusesACustomSizeBeyondTheLimits)
{
  struct Post {
    const char* width;
    const char* length;
    const char* units;
    const char* answer;  // a part of the answer page
    const char* ready;   // media-ready afterwards
  };
  const Post posts[] = {
      {"5", "2", "in", "The custom width, 5 in, is outside what the printer takes: 10.00 to 103.88 mm.",
       "na_index-4x6_4x6in"},
      {"50", "5", "mm", "The custom length, 5 mm, is outside", "na_index-4x6_4x6in"},
      {"3", "80", "in", "The custom length, 80 in, is outside what the printer takes: 10.00 to 2000.00 mm.",
       "na_index-4x6_4x6in"},
      {"abc", "30", "mm", "The custom width is missing.", "na_index-4x6_4x6in"},
      {"50", "30", "mm", "Changes saved.", "custom_50x30mm_50x30mm"},
      {"4.09", "2", "in", "Changes saved.", "custom_103.88x50.8mm_103.88x50.8mm"},
  };
  for (const Post& post : posts) {
    SCOPED_TRACE(std::string(post.width) + " x " + post.length + " " + post.units);
    const std::string page = WebExchange(server_, "/kq/media", "");
    const std::string marker = "name=\"session\" value=\"";
    const size_t at = page.find(marker);
    ASSERT_NE(at, std::string::npos) << page;
    const size_t start = at + marker.size();
    const std::string session = page.substr(start, page.find('"', start) - start);
    const std::string answer = WebExchange(
        server_, "/kq/media",
        "session=" + session + "&ready0-size=custom&ready0-custom-width=" + post.width +
            "&ready0-custom-length=" + post.length + "&ready0-custom-units=" + post.units +
            "&ready0-left-offset=0&ready0-top-offset=0&ready0-tracking=gap&ready0-type=labels");
    EXPECT_NE(answer.find(post.answer), std::string::npos) << answer.substr(0, 4000);
    if (std::string(post.answer) != "Changes saved.") {
      EXPECT_NE(answer.find("Nothing was saved."), std::string::npos);
      EXPECT_EQ(answer.find("Changes saved."), std::string::npos);
    }
    EXPECT_EQ(MediaReady(server_, "kq"), post.ready);
  }
}

// Waits for a file in the device folder that holds whole labels, takes its
// bytes and removes it ("" when none comes): PAPPL names the file after the
// job, the same for every test page.
std::string TakeDeviceFile(const std::string& folder)
{
  for (int i = 0; i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string bytes = ReadFile(entry.path().string());
      const ParsedStream stream = ParseLabelStream(bytes);
      if (!stream.error && !stream.labels.empty()) {
        std::filesystem::remove(entry.path(), error);
        return bytes;
      }
    }
  }
  return "";
}

// Compares a printed bitmap with the test label drawn for label: every
// pixel (all are pure black or white) a dot exactly where the drawing is black.
void ExpectTestLabel(const BitmapCommand& bitmap, const TestLabel& label)
{
  TestLabelLayout layout;
  ASSERT_TRUE(LayOutTestLabel(label, layout));
  ASSERT_EQ(bitmap.widthBytes, static_cast<long>((layout.width + 7) / 8));
  ASSERT_EQ(bitmap.rows, static_cast<long>(layout.height));
  std::vector<unsigned char> line(layout.width);
  size_t wrong = 0, dots = 0;
  for (size_t y = 0; y < layout.height; ++y) {
    DrawTestLabelLine(layout, y, line.data());
    for (size_t x = 0; x < layout.width; ++x) {
      const bool dot = IsDot(bitmap, static_cast<long>(x), static_cast<long>(y));
      dots += dot;
      wrong += dot != (line[x] <= 160);
    }
  }
  EXPECT_EQ(wrong, 0u) << "pixels unlike the drawn test label";
  EXPECT_GT(dots, layout.width) << "the label has no picture";
}

// The web page's test page button prints our test label: the printer's
// default label size, darkness and speed, drawn at its resolution; after
// the defaults change, the next test label shows and uses them.
TEST_F(AppJobs, TestPageButtonPrintsTheTestLabel)
{
  // Presses the button and expects one test label of label's settings,
  // its block's SIZE sizeText.
  const auto expectTestPage = [&](const std::string& sizeText, const TestLabel& label) {
    const std::string answer = PressTestPageButton(server_, "kq");
    ASSERT_NE(answer.find("Test page printed"), std::string::npos) << answer << ServerLogTail(server_);
    const std::string printed = TakeDeviceFile(dir_ + "/out");
    const ParsedStream stream = ParseLabelStream(printed);
    ASSERT_FALSE(stream.error) << stream.error->message << ServerLogTail(server_);
    ASSERT_EQ(stream.labels.size(), 1u) << ServerLogTail(server_);
    EXPECT_EQ(stream.labels[0].setup.sizeText, sizeText);
    EXPECT_EQ(stream.labels[0].setup.density, std::to_string(label.darkness));
    EXPECT_EQ(stream.labels[0].setup.speed, std::to_string(label.speed));
    ASSERT_EQ(stream.labels[0].bitmaps.size(), 1u);
    ExpectTestLabel(stream.labels[0].bitmaps[0], label);
  };
  TestLabel label;
  label.name = "kq";
  label.widthMm = 101.6;
  label.heightMm = 152.4;
  label.darkness = 7;
  label.speed = 4;
  {
    SCOPED_TRACE("defaults");
    expectTestPage("102mm,152mm", label);
  }

  ASSERT_EQ(SetDefaultLabel(server_, "kq", "oe_2x1-label_2x1in", 5080, 2540), "");
  // One option a command: PAPPL's modify sub-command puts printer and job
  // attributes of one request in groups out of order.
  for (const char* option : {"printer-darkness-configured=80", "print-speed-default=5080"}) {
    std::string out;
    ASSERT_EQ(RunAppCommand(server_, {"modify", "-d", "kq", "-o", option}, out), 0) << option << out;
  }
  SCOPED_TRACE("changed defaults");
  label.widthMm = 50.8;
  label.heightMm = 25.4;
  label.darkness = DensityFor(80, 0);
  label.speed = 2;
  expectTestPage("51mm,25mm", label);
}

}  // namespace

// PDF documents sent to the printer application itself: through its own
// submit sub-command and through IPP, placed on the job's label, with the
// job's copies; hostile files end their own job with a reason, within a
// bounded memory, and the server prints on.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include "tests/support/app_server.h"
#include "tests/support/app_server_fixture.h"
#include "tests/support/label_dots.h"
#include "tests/support/run_process.h"
#include "tools/pdfgen/pdf_writer.h"
#include "tools/preview/label_stream.h"

namespace {

// A 4 x 6 in page with the block of the test documents: 2 x 1 in, 1 in
// from its left and top (dots 203..608 by 203..405 on a 4 x 6 in label).
std::string BlockPdf()
{
  PdfPage page;
  page.content = FilledRectangle(72, 288, 144, 72);
  return WritePdf({page});
}

// The server's peak resident memory (VmHWM) in KiB, or -1.
long PeakMemoryKib(pid_t pid)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::atol(line.c_str() + 6);
  return -1;
}

class AppPdf : public AppServerTest {
 protected:
  // Starts the server and adds the printer kq on a file: folder.
  void SetUp() override
  {
    AppServerTest::SetUp();
    if (HasFatalFailure())
      return;
    AddFolderPrinter("kq", "kq212_203dpi", Out());
    AddFolderPrinter("kq300", "kq212_300dpi", Out());
  }

  std::string Out() const { return dir_ + "/out"; }

  // Writes bytes to a file of the test's folder and returns its path.
  std::string Document(const std::string& name, const std::string& bytes)
  {
    const std::string path = dir_ + "/" + name;
    WriteFile(path, bytes);
    return path;
  }

  // The labels the device got for the job named title; the stream's
  // bytes, which the labels point into, live as long as the test.
  ParsedStream Printed(const std::string& title)
  {
    outputs_.push_back(std::make_unique<std::string>(DeviceOutput(Out(), title)));
    const ParsedStream stream = ParseLabelStream(*outputs_.back());
    EXPECT_FALSE(stream.error) << stream.error->message;
    return stream;
  }

  // Submits path with the application's own submit sub-command and waits
  // for the job; its outcome.
  JobOutcome Submit(const std::string& path, const std::string& title,
                    const std::vector<std::string>& more = {})
  {
    std::vector<std::string> args = {"submit", "-d", "kq", "-t", title};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(path);
    std::string out;
    const int status = RunAppCommand(server_, args, out);
    EXPECT_EQ(status, 0) << out;
    const std::size_t at = out.find("kq-");
    if (status != 0 || at == std::string::npos) {
      JobOutcome failed;
      failed.error = "submit failed: " + out;
      return failed;
    }
    return WaitForJob(server_, "kq", std::atoi(out.c_str() + at + 3));
  }

  std::vector<std::unique_ptr<std::string>> outputs_;
};

// The submit sub-command sends a PDF as it is; the label is the block, and
// -n gives its copies.
TEST_F(AppPdf, SubmitPrintsTheLabel)
{
  const JobOutcome job = Submit(Document("label.pdf", BlockPdf()), "label");
  ASSERT_EQ(job.error, "") << ServerLogTail(server_);
  ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << ServerLogTail(server_);
  const ParsedStream stream = Printed("label");
  ASSERT_EQ(stream.labels.size(), 1u);
  EXPECT_EQ(stream.labels[0].setup.sizeText, "102mm,152mm");
  EXPECT_EQ(stream.labels[0].copies, 1);
  ASSERT_EQ(stream.labels[0].bitmaps.size(), 1u);
  ExpectRectangleBitmap(stream.labels[0].bitmaps[0], 2);
  EXPECT_NE(ReadFile(server_.stateDir + "/kq212-printer-app.log").find("format \"application/pdf\""),
            std::string::npos);

  // submit -n sends the copies: one block, PRINT 1,2.
  const JobOutcome twice = Submit(Document("label.pdf", BlockPdf()), "twice", {"-n", "2"});
  ASSERT_EQ(twice.state, IPP_JSTATE_COMPLETED) << twice.message << twice.error;
  const ParsedStream copies = Printed("twice");
  ASSERT_EQ(copies.labels.size(), 1u);
  EXPECT_EQ(copies.labels[0].copies, 2);
}

// The sample label the build writes prints edge to edge: its frame lies
// 0.1 in inside the label's edges.
TEST_F(AppPdf, SampleLabelPrintsItsFrame)
{
  const JobOutcome job = Submit(KQ212_SAMPLE_PDF, "sample");
  ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << job.error << ServerLogTail(server_);
  const ParsedStream stream = Printed("sample");
  ASSERT_EQ(stream.labels.size(), 1u);
  ASSERT_EQ(stream.labels[0].bitmaps.size(), 1u);
  const DotBox box = FindDots(stream.labels[0].bitmaps[0]);
  // The frame's outer edge: 7.5 pt in from each side of the 288 x 432 pt page.
  EXPECT_NEAR(box.left, 21, 2);
  EXPECT_NEAR(box.top, 21, 2);
  EXPECT_NEAR(box.right, 790, 2);
  EXPECT_NEAR(box.bottom, 1196, 2);
}

// One IPP job of the table: what it sends beside the block PDF.
struct IppPdfCase {
  const char* name;
  const char* printer;
  const char* format;     // document-format
  int copies;             // 0: not sent
  const char* media;      // media, or nullptr
  const char* scaling;    // print-scaling, or nullptr
  DotBox expected;        // left, top, right, bottom of the dots
  long labelWidthBytes;
  int printedCopies;
};

// Adds the row's copies, media and print-scaling.
void AddPdfAttributes(ipp_t* request, const void* context)
{
  const IppPdfCase& c = *static_cast<const IppPdfCase*>(context);
  if (c.copies > 0)
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", c.copies);
  if (c.media != nullptr)
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, c.media);
  if (c.scaling != nullptr)
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, c.scaling);
}

// Print-Job with a PDF: typed or found by its content, with copies, on
// another label size, fitted whole by default or filling the label, at the
// printer's resolution.
TEST_F(AppPdf, PrintJobPlacesThePageOnTheJobsLabel)
{
  const std::string pdf = Document("block.pdf", BlockPdf());
  const IppPdfCase cases[] = {
      {"typed", "kq", "application/pdf", 0, nullptr, nullptr, {203, 203, 608, 405}, 102, 1},
      {"autotyped", "kq", "application/octet-stream", 0, nullptr, nullptr, {203, 203, 608, 405}, 102, 1},
      {"copies", "kq", "application/pdf", 2, nullptr, nullptr, {203, 203, 608, 405}, 102, 2},
      {"fitted", "kq", "application/pdf", 0, "oe_2x1-label_2x1in", nullptr, {101, 51, 151, 152}, 51, 1},
      {"filled", "kq", "application/pdf", 3, "oe_2x1-label_2x1in", "fill", {68, 34, 135, 169}, 51, 3},
      {"at300dpi", "kq300", "application/pdf", 0, nullptr, nullptr, {300, 300, 899, 599}, 150, 1},
  };
  for (const IppPdfCase& c : cases) {
    SCOPED_TRACE(c.name);
    const JobOutcome job = PrintDocument(server_, c.printer, pdf, c.format, c.name, AddPdfAttributes, &c);
    ASSERT_EQ(job.error, "") << ServerLogTail(server_);
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << ServerLogTail(server_);
    const ParsedStream stream = Printed(c.name);
    ASSERT_EQ(stream.labels.size(), 1u);
    EXPECT_EQ(stream.labels[0].copies, c.printedCopies);
    ASSERT_EQ(stream.labels[0].bitmaps.size(), 1u);
    EXPECT_EQ(stream.labels[0].bitmaps[0].widthBytes, c.labelWidthBytes);
    const DotBox box = FindDots(stream.labels[0].bitmaps[0]);
    EXPECT_NEAR(box.left, c.expected.left, 2);
    EXPECT_NEAR(box.top, c.expected.top, 2);
    EXPECT_NEAR(box.right, c.expected.right, 2);
    EXPECT_NEAR(box.bottom, c.expected.bottom, 2);
  }
}

// A page of photo content is dithered; a page of graphics thresholded.
TEST_F(AppPdf, GrayPageFollowsTheJobsRendering)
{
  const std::string pdf = Document("gray.pdf", WritePdf({PdfPage{288, 432, "0.5 g 0 0 288 432 re f"}}));
  struct Row {
    const char* name;
    const char* optimize;
    double minShare, maxShare;
  };
  for (const Row row : {Row{"graphics", nullptr, 0.99, 1.0}, Row{"photo", "photo", 0.35, 0.65}}) {
    SCOPED_TRACE(row.name);
    const auto add = [](ipp_t* request, const void* context) {
      const char* optimize = static_cast<const Row*>(context)->optimize;
      if (optimize != nullptr)
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-content-optimize", nullptr,
                     optimize);
    };
    const JobOutcome job = PrintDocument(server_, "kq", pdf, "application/pdf", row.name, add, &row);
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << job.error;
    const ParsedStream stream = Printed(row.name);
    ASSERT_EQ(stream.labels.size(), 1u);
    const double share = double(FindDots(stream.labels[0].bitmaps.at(0)).dots) / (812.0 * 1218.0);
    EXPECT_GE(share, row.minShare);
    EXPECT_LE(share, row.maxShare);
  }
}

// Hostile files abort their own job with the reason as its message, or
// print within bounds; the server's peak memory stays far below what the
// page would take at the head's resolution, and the next job prints.
TEST_F(AppPdf, HostilePdfsEndOnlyTheirJob)
{
  const std::string whole = BlockPdf();
  struct Row {
    const char* name;
    std::string pdf;
    ipp_jstate_t state;
    const char* message;
  };
  const Row rows[] = {
      {"truncated", whole.substr(0, whole.size() / 2), IPP_JSTATE_ABORTED,
       "The document is not a PDF file that can be read."},
      {"nopages", WritePdf({}), IPP_JSTATE_ABORTED, "The document has no pages."},
      {"toolarge", WritePdf({PdfPage{21600, 21600, FilledRectangle(0, 0, 72, 72)}}),
       IPP_JSTATE_ABORTED,
       "Page 1 of the PDF document (300 x 300 in) is larger than the 200 x 200 in a PDF page can be."},
      // 40600 dots square at 203 dpi: 1.6 GB of gray, were it rendered
      // at its own size.
      {"huge", WritePdf({PdfPage{14400, 14400, FilledRectangle(3600, 3600, 7200, 7200)}}),
       IPP_JSTATE_COMPLETED, "Job completed."},
  };
  const long before = PeakMemoryKib(server_.pid);
  ASSERT_GT(before, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Document(std::string(row.name) + ".pdf", row.pdf);
    const JobOutcome job = PrintDocument(server_, "kq", path, "application/pdf", row.name, nullptr, nullptr);
    ASSERT_EQ(job.error, "") << ServerLogTail(server_);
    EXPECT_EQ(job.state, row.state) << job.message;
    EXPECT_EQ(job.message, row.message);
    if (row.state != IPP_JSTATE_COMPLETED) {
      EXPECT_EQ(DeviceOutput(Out(), row.name), "");
    }
  }
  // The huge page's square: its middle half, on the 4 x 6 in label.
  const ParsedStream huge = Printed("huge");
  ASSERT_EQ(huge.labels.size(), 1u);
  const DotBox box = FindDots(huge.labels[0].bitmaps.at(0));
  EXPECT_NEAR(box.left, 203, 2);
  EXPECT_NEAR(box.right, 608, 2);
  EXPECT_NEAR(box.top, 406, 2);
  EXPECT_NEAR(box.bottom, 811, 2);
  const long after = PeakMemoryKib(server_.pid);
  std::printf("server peak memory: %ld KiB before, %ld KiB after the hostile PDFs\n", before, after);
  EXPECT_LT(after - before, 64 * 1024);

  const JobOutcome next =
      PrintDocument(server_, "kq", Document("next.pdf", whole), "application/pdf", "next", nullptr, nullptr);
  EXPECT_EQ(next.state, IPP_JSTATE_COMPLETED) << next.message << next.error;
  ASSERT_EQ(Printed("next").labels.size(), 1u);
}

// Two printers render PDFs at the same time, each on a thread of its own
// (poppler's state is shared by the process): every job prints its pages.
TEST_F(AppPdf, TwoPrintersRenderAtOnce)
{
  PdfPage block;
  block.content = FilledRectangle(72, 288, 144, 72);
  const std::string pdf = Document("three.pdf", WritePdf({block, block, block}));
  constexpr int kJobs = 6;
  std::vector<JobOutcome> outcomes[2];
  std::vector<std::thread> clients;
  const char* printers[2] = {"kq", "kq300"};
  for (int p = 0; p < 2; ++p)
    clients.emplace_back([&, p] {
      for (int j = 0; j < kJobs; ++j)
        outcomes[p].push_back(PrintDocument(server_, printers[p], pdf, "application/pdf",
                                            std::string(printers[p]) + "job" + std::to_string(j),
                                            nullptr, nullptr));
    });
  for (std::thread& client : clients)
    client.join();
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(outcomes[p].size(), static_cast<std::size_t>(kJobs));
    for (int j = 0; j < kJobs; ++j) {
      const std::string title = std::string(printers[p]) + "job" + std::to_string(j);
      SCOPED_TRACE(title);
      EXPECT_EQ(outcomes[p][j].state, IPP_JSTATE_COMPLETED) << outcomes[p][j].message << outcomes[p][j].error;
      const ParsedStream stream = Printed(title);
      ASSERT_EQ(stream.labels.size(), 3u);
      for (const PrintedLabel& label : stream.labels)
        EXPECT_EQ(label.bitmaps.at(0).widthBytes, p == 0 ? 102 : 150);
    }
  }
}

}  // namespace

// CUPS as a client of the printer application: a cupsd of the test's own
// with a queue made by "lpadmin -m everywhere" on the running application,
// and a raw queue beside it. The application takes PDF and PNG, so CUPS
// sends both as they are; the application's file: device must get labels
// with the dots where the document put them, and the copies lp asked for.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/app_server.h"
#include "tests/support/label_dots.h"
#include "tests/support/rectangle_png.h"
#include "tests/support/cupsd.h"
#include "tests/support/run_process.h"
#include "tools/preview/label_stream.h"

namespace fs = std::filesystem;

namespace {

// A black rectangle 2 in wide and 1 in high, 1 in from the left and the top
// of a 4 x 6 in page, in PostScript.
const std::string kRectangle =
    "0 setgray 72 288 moveto 144 0 rlineto 0 72 rlineto -144 0 rlineto closepath fill";

// A 4 x 6 in label at 203 dpi with the rectangle at 203..608 by 203..405.
void ExpectRectangleLabel(const PrintedLabel& label)
{
  EXPECT_EQ(label.setup.sizeText, "102mm,152mm");
  EXPECT_EQ(label.setup.density, "7");
  EXPECT_EQ(label.setup.speed, "4");
  EXPECT_EQ(label.setup.gap, "0.120,0.000");
  ASSERT_EQ(label.bitmaps.size(), 1u);
  ExpectRectangleBitmap(label.bitmaps[0], 3);
}

class AppCups : public ::testing::Test {
 protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root: cupsd runs its backends as lp";
    for (const char* tool : {"cupsd", "lpadmin", "lp", "lpstat", "gs"})
      if (FindProgram(tool).empty())
        GTEST_SKIP() << "needs " << tool << " (Debian: cups, cups-client, ghostscript)";
    dir_ = MakeTempDir();
    chmod(dir_.c_str(), 0755);
    std::string error;
    ASSERT_TRUE(StartAppServer(app_, dir_ + "/app", error)) << error;
    ASSERT_TRUE(AddFilePrinter(app_, "kq", "kq212_203dpi", Device(), error)) << error;
    StartEverywhereQueue();
  }

  void TearDown() override
  {
    StopCupsd(cupsd_);
    if (!dir_.empty()) {
      EXPECT_TRUE(StopAppServer(app_));
      if (HasFailure())
        std::fprintf(stderr, "kept for a look: %s\n", dir_.c_str());
      else
        RemoveTree(dir_);
    }
  }

  // Inside the application's test folder, where its file devices may write.
  std::string Device() const { return dir_ + "/app/out"; }

  // Starts cupsd with a queue made by "lpadmin -m everywhere" on the
  // application's printer, and waits until the queue is ready.
  void StartEverywhereQueue()
  {
    std::string error;
    ASSERT_TRUE(StartCupsd(cupsd_, dir_, "/usr/lib/cups", false, error)) << error;
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(app_.port) + "/ipp/print/kq";
    const ProcessResult added = Lp("lpadmin", {"-p", "labels", "-E", "-v", uri, "-m", "everywhere"});
    ASSERT_EQ(added.exitStatus, 0) << added.out << added.err;
    // cupsd makes an everywhere queue's PPD in the background; a job sent
    // before it is ready goes out unfiltered. It logs when the queue is ready.
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
      ready = ReadFile(dir_ + "/log/error_log").find("Printer \"labels\" is now available.") != std::string::npos;
      if (!ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ready) << "the everywhere queue's PPD was never made\n" << CupsJobLog();
  }

  ProcessResult Lp(const std::string& program, std::vector<std::string> args)
  {
    return CupsClient(cupsd_, program, std::move(args));
  }

  // Prints document on queue with lp's options; returns the application's
  // device output for it once CUPS has completed the job.
  std::string PrintThroughCups(const std::string& document, const std::string& title,
                               const std::vector<std::string>& options = {},
                               const std::string& queue = "labels")
  {
    std::vector<std::string> args = {"-d", queue, "-t", title};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(document);
    const ProcessResult r = Lp("lp", args);
    const size_t at = r.out.find(queue + "-");
    if (r.exitStatus != 0 || at == std::string::npos) {
      ADD_FAILURE() << "lp failed: " << r.out << r.err;
      return "";
    }
    const std::string job =
        queue + "-" + std::to_string(std::atoi(r.out.c_str() + at + queue.size() + 1)) + " ";
    for (int i = 0; i < 600; ++i) {
      const ProcessResult done = Lp("lpstat", {"-W", "completed", "-o", queue});
      if (done.out.rfind(job, 0) == 0 || done.out.find("\n" + job) != std::string::npos) {
        const std::string output = DeviceOutput(Device(), title);
        if (!output.empty())
          return output;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string files;
    for (const auto& entry : fs::directory_iterator(Device()))
      files += entry.path().filename().string() + " " + std::to_string(fs::file_size(entry.path())) + "\n";
    ADD_FAILURE() << "the job did not reach the device\n" << files << Lp("lpstat", {"-l", "-o", queue}).out
                  << CupsJobLog() << ServerLogTail(app_);
    return "";
  }

  // cupsd's log lines about jobs (the last 200).
  std::string CupsJobLog()
  {
    std::istringstream log(ReadFile(dir_ + "/log/error_log"));
    std::vector<std::string> kept;
    std::string line;
    while (std::getline(log, line))
      if (line.find("[Job ") != std::string::npos)
        kept.push_back(line.substr(0, 300));
    std::string text;
    for (size_t i = kept.size() > 200 ? kept.size() - 200 : 0; i < kept.size(); ++i)
      text += kept[i] + "\n";
    return text;
  }

  // The format and compression the application received, from its log.
  std::string ReceivedFormat()
  {
    const std::string log = ReadFile(app_.stateDir + "/kq212-printer-app.log");
    std::string found;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
      if (line.find("Print-Job request:   document-format ") != std::string::npos ||
          line.find("Send-Document request:   document-format ") != std::string::npos ||
          line.find("request:   compression ") != std::string::npos)
        found += line.substr(line.find("request:") + 11) + "\n";
    return found;
  }

  std::string dir_;
  AppServer app_;
  CupsdServer cupsd_;
};

// CUPS sends a PDF to the application as it is, through an everywhere
// queue (its PPD offers PDF, which the application takes) and a raw queue
// alike; the application renders it, and prints the copies lp asks for.
TEST_F(AppCups, PdfGoesToTheApplicationAsPdfWithItsCopies)
{
  const std::string ps = dir_ + "/rect.ps";
  WriteFile(ps, "%!PS\n<< /PageSize [288 432] >> setpagedevice\n" + kRectangle + " showpage\n");
  const std::string pdf = dir_ + "/rect.pdf";
  const ProcessResult made = RunTool(dir_, "gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                                  "-sOutputFile=" + pdf, ps});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const std::string uri = "ipp://127.0.0.1:" + std::to_string(app_.port) + "/ipp/print/kq";
  const ProcessResult raw = Lp("lpadmin", {"-p", "raw", "-E", "-v", uri});
  ASSERT_EQ(raw.exitStatus, 0) << raw.out << raw.err;
  struct Row {
    const char* title;
    const char* queue;
    std::vector<std::string> lpOptions;
    long copies;
  };
  const Row rows[] = {
      {"everywhere", "labels", {}, 1},
      {"everywherecopies", "labels", {"-n", "2"}, 2},
      {"raw", "raw", {}, 1},
      {"rawcopies", "raw", {"-n", "3"}, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    const std::string output = PrintThroughCups(pdf, row.title, row.lpOptions, row.queue);
    const ParsedStream stream = ParseLabelStream(output);
    ASSERT_FALSE(stream.error) << stream.error->message;
    ASSERT_EQ(stream.labels.size(), 1u);
    ExpectRectangleLabel(stream.labels[0]);
    EXPECT_EQ(stream.labels[0].copies, row.copies);
  }
  std::istringstream received(ReceivedFormat());
  int formats = 0;
  for (std::string line; std::getline(received, line);) {
    if (line.find("document-format") == std::string::npos)
      continue;
    ++formats;
    EXPECT_NE(line.find("application/pdf"), std::string::npos) << line;
  }
  EXPECT_EQ(formats, 4);
}

TEST_F(AppCups, PngPrintsTheRectangleThroughAnEverywhereQueue)
{
  const std::string png = dir_ + "/rect.png";  // 4 x 6 in at 203 dpi
  ASSERT_TRUE(WriteRectanglePng(png));
  const std::string output = PrintThroughCups(png, "rectpng");
  const ParsedStream stream = ParseLabelStream(output);
  ASSERT_FALSE(stream.error) << stream.error->message;
  ASSERT_EQ(stream.labels.size(), 1u);
  ExpectRectangleLabel(stream.labels[0]);
}

// The queue offers MediaType (from media-type-supported) but not
// media-tracking: the media type chosen there says whether labels have gaps.
TEST_F(AppCups, MediaTypeChosenOnTheQueueSetsTracking)
{
  const std::string png = dir_ + "/rect.png";
  ASSERT_TRUE(WriteRectanglePng(png));
  const struct {
    const char* type;
    const char* gap;
  } cases[] = {{"continuous", "0.000,0.000"}, {"labels", "0.120,0.000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string title = std::string("type") + c.type;
    const std::string output = PrintThroughCups(png, title, {"-o", std::string("MediaType=") + c.type});
    const ParsedStream stream = ParseLabelStream(output);
    ASSERT_FALSE(stream.error) << stream.error->message;
    ASSERT_EQ(stream.labels.size(), 1u);
    EXPECT_EQ(stream.labels[0].setup.gap, c.gap) << ServerLogTail(app_);
  }
}

// The documents of the copies tests: a 4 x 6 in page with the rectangle as
// PDF (made by Ghostscript), PNG, and 8-bit gray PWG raster (Ghostscript).
struct CopiesDocuments {
  std::string pdf, png, pwg;
};

// One lp command's copies, and the labels it must print.
struct CopiesCase {
  const char* title;
  std::string CopiesDocuments::*document;
  std::vector<std::string> options;
  int labels;
};

class AppCupsCopies : public AppCups {
 protected:
  // Writes the documents; false when Ghostscript failed.
  bool MakeDocuments()
  {
    const std::string ps = dir_ + "/rect.ps";
    WriteFile(ps, "%!PS\n<< /PageSize [288 432] >> setpagedevice\n" + kRectangle + " showpage\n");
    docs_ = {dir_ + "/rect.pdf", dir_ + "/rect.png", dir_ + "/rect.pwg"};
    const ProcessResult pdf = RunTool(dir_, "gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                                   "-sOutputFile=" + docs_.pdf, ps});
    const ProcessResult pwg = RunTool(dir_, "gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pwgraster",
                                                   "-r203", "-dcupsColorSpace=18", "-dcupsBitsPerColor=8",
                                                   "-sOutputFile=" + docs_.pwg, ps});
    EXPECT_EQ(pdf.exitStatus, 0) << pdf.err;
    EXPECT_EQ(pwg.exitStatus, 0) << pwg.err;
    return pdf.exitStatus == 0 && pwg.exitStatus == 0 && WriteRectanglePng(docs_.png);
  }

  // Prints each case through the everywhere queue and counts its labels.
  void PrintCopies(const std::vector<CopiesCase>& cases)
  {
    for (const CopiesCase& c : cases) {
      SCOPED_TRACE(c.title);
      const std::string output = PrintThroughCups(docs_.*c.document, c.title, c.options);
      const ParsedStream stream = ParseLabelStream(output);
      ASSERT_FALSE(stream.error) << stream.error->message;
      int labels = 0;
      for (const PrintedLabel& label : stream.labels) {
        labels += label.copies;
        ExpectRectangleLabel(label);
      }
      EXPECT_EQ(labels, c.labels) << stream.labels.size() << " blocks\n" << ReceivedFormat();
    }
  }

  // Whether the application's printer takes PDF itself.
  bool PrinterTakesPdf()
  {
    const Http http = ConnectToServer(app_);
    if (!http)
      return false;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(app_, "kq").c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "document-format-supported");
    const Ipp response(cupsDoRequest(http.get(), request, "/ipp/print/kq"));
    ipp_attribute_t* formats =
        response ? ippFindAttribute(response.get(), "document-format-supported", IPP_TAG_MIMETYPE) : nullptr;
    return formats != nullptr && ippContainsString(formats, "application/pdf");
  }

  CopiesDocuments docs_;
};

// Copies asked for with lp -n or -o copies= come out as that many labels:
// CUPS sends them with the job, beside the PDF as it is or the raster.
TEST_F(AppCupsCopies, PdfAndRasterPrintThatManyLabels)
{
  ASSERT_TRUE(MakeDocuments());
  PrintCopies({
      {"pdfn2", &CopiesDocuments::pdf, {"-n", "2"}, 2},
      {"pwgn2", &CopiesDocuments::pwg, {"-n", "2"}, 2},
      {"pwgcopies3", &CopiesDocuments::pwg, {"-o", "copies=3"}, 3},
  });
}

// A PNG goes to the printer as it is (it takes PNG), so its copies must go
// with the job. CUPS 2.4 marks an everywhere queue "*cupsManualCopies: True"
// (the filters make copies) unless the printer takes PDF, and then sends a
// PNG, which no filter touches, with one copy: the application takes PDF
// so that CUPS sends the copies.
TEST_F(AppCupsCopies, PngPrintsThatManyLabels)
{
  ASSERT_TRUE(PrinterTakesPdf()) << "without PDF, CUPS 2.4 leaves a PNG's copies to filters "
                                    "that a PNG does not pass through, and prints one";
  ASSERT_TRUE(MakeDocuments());
  PrintCopies({
      {"pngn2", &CopiesDocuments::png, {"-n", "2"}, 2},
      {"pngcopies3", &CopiesDocuments::png, {"-o", "copies=3"}, 3},
  });
}

}  // namespace

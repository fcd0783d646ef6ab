// Printing through the real print system: cupsfilter with our PPD, and a
// cupsd of the test's own with a file device, on PDF and PNG documents.
// The device's bytes are decoded with the preview's stream parser.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/label_dots.h"
#include "tests/support/loopback_port.h"
#include "tests/support/rectangle_png.h"
#include "tests/support/cupsd.h"
#include "tests/support/run_process.h"
#include "tools/preview/label_stream.h"

namespace fs = std::filesystem;

namespace {

// A test makes a PDF, PNG or text document, sends it through cupsfilter or a private cupsd, and
// checks the labels that ParseLabelStream finds in the resulting bytes. The two fixtures share a
// temporary directory that holds the server files, documents and output. Cupsfilter reads the
// bytes from the tool's standard output, while Cupsd submits a job, waits for it to complete and
// then reads the device file. REQUIRE_PRINT_SYSTEM has to stand in the test body itself, because a
// skip returns from the function it is written in.
constexpr const char* kSystemServerBin = "/usr/lib/cups";

// Skips the test unless it runs as root with CUPS, cups-filters and ghostscript.
#define REQUIRE_PRINT_SYSTEM()                                                                   \
  do {                                                                                           \
    if (geteuid() != 0)                                                                          \
      GTEST_SKIP() << "needs root: cupsd runs filters as lp and checks they are root's";         \
    for (const char* tool : {"cupsd", "cupsfilter", "lpadmin", "lp", "lpstat", "cancel", "gs"})  \
      if (FindProgram(tool).empty())                                                             \
        GTEST_SKIP() << "needs " << tool << " (Debian: cups, cups-filters, ghostscript)";        \
    if (access((std::string(kSystemServerBin) + "/filter/gstoraster").c_str(), X_OK) != 0)       \
      GTEST_SKIP() << "needs cups-filters' gstoraster";                                          \
  } while (0)

// A PDF of pages 4 x 6 in made by ghostscript from PostScript page bodies.
std::string MakePdf(const std::string& dir, const std::string& name, const std::string& pageBody, int pages)
{
  const std::string ps = dir + "/" + name + ".ps";
  // The page is 288 x 432 points, 4 x 6 in at 72 points an inch. The loop pushes its counter for
  // each page and pop drops it; an empty body gives blank pages.
  WriteFile(ps, "%!PS\n<< /PageSize [288 432] >> setpagedevice\n1 1 " + std::to_string(pages) +
                    " { pop " + pageBody + " showpage } for\n");
  const std::string pdf = dir + "/" + name + ".pdf";
  const ProcessResult r =
      RunTool(dir, "gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, ps});
  // A fatal assertion cannot be used in a function that returns a value, so the path is returned
  // even if gs failed.
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  return pdf;
}

// A black rectangle 2 in wide, 1 in high, 1 in from the left and the top.
const std::string kRectangle =
    "0 setgray 72 288 moveto 144 0 rlineto 0 72 rlineto -144 0 rlineto closepath fill";

// A 4 x 6 in PNG at 203 dpi (812 x 1218) with the same rectangle.
std::string MakePng(const std::string& dir)
{
  const std::string path = dir + "/rect.png";
  EXPECT_TRUE(WriteRectanglePng(path));
  return path;
}

// Checks one label of a 4 x 6 in job at 203 dpi: its setup and the
// rectangle's dots (within 2 dots of 203..608 by 203..405).
void ExpectRectangleLabel(const PrintedLabel& label, const std::string& density, const std::string& speed)
{
  // 4 in is 101.6 mm and 6 in is 152.4 mm, so whole millimetres give 102 and 152.
  EXPECT_EQ(label.setup.sizeText, "102mm,152mm");
  EXPECT_EQ(label.setup.density, density);
  EXPECT_EQ(label.setup.speed, speed);
  EXPECT_EQ(label.setup.gap, "0.120,0.000");  // the PPD's default: labels with gaps
  // This guards the index below. It leaves this helper alone, so the calling test carries on after
  // a failure.
  ASSERT_EQ(label.bitmaps.size(), 1u);
  ExpectRectangleBitmap(label.bitmaps[0], 2);
}

// A ServerBin of the test's own: the system's filters, backends and helpers
// by link, and the built filter copied in (owned by root, mode 0755, as
// cupsd requires of every filter it runs).
std::string MakeServerBin(const std::string& dir)
{
  const std::string serverBin = dir + "/serverbin";
  fs::create_directories(serverBin + "/filter");
  // The filter entry is left out because serverbin/filter must be a real directory: through a
  // link, the copy below would land in the system's own directory.
  for (const auto& entry : fs::directory_iterator(kSystemServerBin))
    if (entry.path().filename() != "filter")
      fs::create_symlink(entry.path(), serverBin + "/" + entry.path().filename().string());
  // An installed rastertokq212 is skipped, since copy_file refuses a target that exists and the
  // tests must run the built filter.
  for (const auto& entry : fs::directory_iterator(std::string(kSystemServerBin) + "/filter"))
    if (entry.path().filename() != "rastertokq212")
      fs::create_symlink(entry.path(), serverBin + "/filter/" + entry.path().filename().string());
  const std::string filter = serverBin + "/filter/rastertokq212";
  fs::copy_file(KQ212_FILTER, filter);
  chmod(filter.c_str(), 0755);
  return serverBin;
}

// Each test gets a fresh object and so its own directory. A derived fixture that overrides SetUp
// or TearDown must call these too, or dir_ stays empty or is left behind.
class CupsTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    dir_ = MakeTempDir();
    chmod(dir_.c_str(), 0755);  // filters run as lp and must reach their files
  }
  void TearDown() override { RemoveTree(dir_); }
  std::string dir_;
};

// ---- cupsfilter -----------------------------------------------------------

class Cupsfilter : public CupsTest {
 protected:
  // Runs the whole filter chain without a daemon and parses what it writes. cups-files.conf must
  // exist before the run, as it points cupsfilter to the test's ServerBin. With -e the filters
  // named in the PPD are used, and printer/foo asks for the printer's own format.
  ParsedStream Print(const std::string& document, std::vector<std::string> options)
  {
    WriteFile(dir_ + "/cups-files.conf", "ServerBin " + MakeServerBinOnce() + "\n");
    std::vector<std::string> args = {"-c", dir_ + "/cups-files.conf", "-p", KQ212_PPD, "-m", "printer/foo",
                                     "-e"};
    for (const std::string& option : options) {
      args.push_back("-o");
      args.push_back(option);
    }
    args.push_back(document);
    const ProcessResult r = RunTool(dir_, "cupsfilter", args);
    // Shows the last 3000 characters of a long log: with 5000, the text starts at 2000.
    EXPECT_EQ(r.exitStatus, 0) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
    // The log on standard error names the filters that were run, so a missing name means the built
    // filter took no part.
    EXPECT_NE(r.err.find("rastertokq212"), std::string::npos) << "the chain did not end in our filter";
    // The bytes are kept in a member so that anything in the parsed stream that refers to them
    // stays valid after the return. The next Print replaces them.
    output_ = r.out;
    return ParseLabelStream(output_);
  }

  // MakeServerBin throws if its links already exist, so a second Print in one test must reuse the
  // first directory.
  std::string MakeServerBinOnce()
  {
    if (serverBin_.empty())
      serverBin_ = MakeServerBin(dir_);
    return serverBin_;
  }

  std::string serverBin_;
  std::string output_;
};

TEST_F(Cupsfilter, PdfRectangleLandsOnItsDots)
{
  REQUIRE_PRINT_SYSTEM();
  const std::string pdf = MakePdf(dir_, "rect", kRectangle, 1);
  // Darkness reaches the label unchanged, while PrintSpeed=30 is expected as speed 3.
  const ParsedStream stream = Print(pdf, {"PageSize=w288h432", "Darkness=12", "PrintSpeed=30"});
  ASSERT_FALSE(stream.error) << stream.error->message;
  ASSERT_EQ(stream.labels.size(), 1u);
  ExpectRectangleLabel(stream.labels[0], "12", "3");
}

TEST_F(Cupsfilter, WhitePageGivesWhiteBitmap)
{
  // An inverted color space in the PPD would turn this label black.
  REQUIRE_PRINT_SYSTEM();
  const std::string pdf = MakePdf(dir_, "white", "", 1);
  const ParsedStream stream = Print(pdf, {"PageSize=w288h432"});
  ASSERT_FALSE(stream.error) << stream.error->message;
  ASSERT_EQ(stream.labels.size(), 1u);
  ASSERT_EQ(stream.labels[0].bitmaps.size(), 1u);
  const std::string_view data = stream.labels[0].bitmaps[0].data;
  // 4 in at 203 dpi is 812 dots, or 101.5 bytes, rounded up to 102 bytes a row; 6 in gives 1218
  // rows.
  EXPECT_EQ(data.size(), 102u * 1218u);
  // Set bits are white in the stream, so a blank page is 0xFF throughout, the unused bits at the
  // row ends included.
  EXPECT_EQ(data.find_first_not_of('\xFF'), std::string_view::npos);
  EXPECT_EQ(stream.labels[0].setup.density, "7");  // the PPD's defaults
  EXPECT_EQ(stream.labels[0].setup.speed, "4");
}

TEST_F(Cupsfilter, ThreeHundredDpiAndASmallerLabel)
{
  REQUIRE_PRINT_SYSTEM();
  const std::string pdf = MakePdf(dir_, "rect", kRectangle, 1);
  const ParsedStream stream = Print(pdf, {"PageSize=w288h432", "Resolution=300dpi", "MediaTracking=0",
                                          "Horizontal=-16", "Vertical=24"});
  ASSERT_FALSE(stream.error) << stream.error->message;
  ASSERT_EQ(stream.labels.size(), 1u);
  const PrintedLabel& label = stream.labels[0];
  EXPECT_EQ(label.setup.gap, "0.000,0.000");
  ASSERT_EQ(label.bitmaps.size(), 1u);
  EXPECT_EQ(label.bitmaps[0].widthBytes, 150);  // 4 in at 300 dpi
  EXPECT_EQ(label.bitmaps[0].rows, 1800);
  // The offsets travel in the bitmap command and do not move the dots inside the bitmap, so the
  // box below still starts at 300.
  EXPECT_EQ(label.bitmaps[0].x, -16);
  EXPECT_EQ(label.bitmaps[0].y, 24);
  const DotBox box = FindDots(label.bitmaps[0]);
  // The rectangle spans 1 to 3 in across and 1 to 2 in down, which at 300 dpi is dots 300..899 by
  // 300..599, give or take 3.
  EXPECT_NEAR(box.left, 300, 3);
  EXPECT_NEAR(box.top, 300, 3);
  EXPECT_NEAR(box.right, 899, 3);
  EXPECT_NEAR(box.bottom, 599, 3);
}

// ---- cupsd ----------------------------------------------------------------

// The user cupsd runs filters as.
uid_t LpUid()
{
  // getpwnam returns null if there is no such user; the result is then -1 converted to uid_t.
  const passwd* lp = getpwnam("lp");
  return lp ? lp->pw_uid : static_cast<uid_t>(-1);
}

// Starts a daemon for each test with one queue, kq212, whose device is a plain file. Tests go
// through Submit, WaitForCompletion and a read of Device(), in that order, because the file may be
// incomplete while the job runs.
class Cupsd : public CupsTest {
 protected:
  void SetUp() override
  {
    CupsTest::SetUp();
    // Without root or cupsd there is nothing to start. A failed assertion in StartDaemon, by
    // contrast, is fatal in SetUp, so the test body does not run.
    if (geteuid() != 0 || FindProgram("cupsd").empty())
      return;  // the test body skips
    StartDaemon();
  }

  void TearDown() override
  {
    // The daemon stops before its directory is removed. This also runs after an early return from
    // SetUp, so StopCupsd must accept a server that was never started.
    StopDaemon();
    CupsTest::TearDown();
  }

  void StartDaemon()
  {
    fs::create_directories(dir_ + "/out");
    // The explicit chmod is needed because the umask can take bits away from the mode of a newly
    // created directory.
    chmod((dir_ + "/out").c_str(), 0777);
    std::string error;
    ASSERT_TRUE(StartCupsd(cupsd_, dir_, MakeServerBin(dir_), true, error)) << error;
    // After -p, the -E option enables the queue and lets it accept jobs; placed before -p it would
    // ask for encryption instead.
    const ProcessResult added = Lp("lpadmin", {"-p", "kq212", "-E", "-v", "file://" + Device(), "-P", KQ212_PPD});
    ASSERT_EQ(added.exitStatus, 0) << added.err;
  }

  // Stops the daemon, killing it if it has not ended within 5 s.
  void StopDaemon() { StopCupsd(cupsd_); }

  std::string Device() const { return dir_ + "/out/device.kq212"; }

  ProcessResult Lp(const std::string& program, std::vector<std::string> args)
  {
    return CupsClient(cupsd_, program, std::move(args));
  }

  // Submits a document; returns its job id, or 0.
  int Submit(const std::string& document, std::vector<std::string> options)
  {
    std::vector<std::string> args = {"-d", "kq212"};
    for (const std::string& option : options) {
      args.push_back("-o");
      args.push_back(option);
    }
    args.push_back(document);
    const ProcessResult r = Lp("lp", args);
    // "request id is kq212-12 (1 file(s))"
    const size_t at = r.out.find("kq212-");
    // ADD_FAILURE marks the test as failed without leaving it, so callers must check for 0
    // themselves.
    if (r.exitStatus != 0 || at == std::string::npos) {
      ADD_FAILURE() << "lp failed: " << r.out << r.err;
      return 0;
    }
    // Skips the six characters of "kq212-"; atoi then stops at the space, so "kq212-12 (1" gives
    // 12.
    return std::atoi(r.out.c_str() + at + 6);
  }

  // Waits until lpstat lists the job among the completed ones.
  bool WaitForCompletion(int job, int seconds = 60)
  {
    // The trailing space keeps job 1 from matching "kq212-12". The search below accepts the id
    // just at the start of a line, be it the first or a later one.
    const std::string listed = "kq212-" + std::to_string(job) + " ";
    // Ten turns a second with pauses of 100 ms: 60 s means 600 calls of lpstat, whose own run time
    // comes on top.
    for (int i = 0; i < seconds * 10; ++i) {
      const ProcessResult r = Lp("lpstat", {"-W", "completed", "-o", "kq212"});
      if (r.out.rfind(listed, 0) == 0 || r.out.find("\n" + listed) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "job " << job << " did not complete\n" << JobLog(job);
    return false;
  }

  // The error log's lines about one job.
  std::string JobLog(int job)
  {
    std::istringstream log(ReadFile(dir_ + "/log/error_log"));
    // The closing bracket keeps job 1 apart from job 12. The size is tested before a line is
    // added, so the result can pass 20000 characters by one line.
    const std::string tag = "[Job " + std::to_string(job) + "]";
    std::string line, lines;
    while (std::getline(log, line))
      if (line.find(tag) != std::string::npos && lines.size() < 20000)
        lines += line + "\n";
    return lines;
  }

  ParsedStream PrintAndRead(const std::string& document, std::vector<std::string> options)
  {
    const int job = Submit(document, std::move(options));
    // On failure the empty stream has no labels, so the caller's check of the label count ends the
    // test.
    if (job == 0 || !WaitForCompletion(job))
      return {};
    device_ = ReadFile(Device());
    return ParseLabelStream(device_);
  }

  CupsdServer cupsd_;
  std::string device_;
};

TEST_F(Cupsd, PdfJobPrintsTheRectangle)
{
  REQUIRE_PRINT_SYSTEM();
  const std::string pdf = MakePdf(dir_, "rect", kRectangle, 1);
  const ParsedStream stream = PrintAndRead(pdf, {"PageSize=w288h432", "Darkness=12", "PrintSpeed=50"});
  ASSERT_FALSE(stream.error) << stream.error->message;
  ASSERT_EQ(stream.labels.size(), 1u);
  ExpectRectangleLabel(stream.labels[0], "12", "5");
}

TEST_F(Cupsd, PngJobPrintsTheRectangle)
{
  REQUIRE_PRINT_SYSTEM();
  // At 203 pixels an inch the 812 x 1218 image fills 4 x 6 in, one pixel to a dot. Speed is not
  // given, so the default 4 is expected.
  const ParsedStream stream = PrintAndRead(MakePng(dir_), {"PageSize=w288h432", "Darkness=3", "ppi=203"});
  ASSERT_FALSE(stream.error) << stream.error->message;
  ASSERT_EQ(stream.labels.size(), 1u);
  ExpectRectangleLabel(stream.labels[0], "3", "4");
}

TEST_F(Cupsd, NonsenseOptionsStillPrintWithTheFiltersFallbacks)
{
  REQUIRE_PRINT_SYSTEM();
  const std::string pdf = MakePdf(dir_, "rect", kRectangle, 1);
  const ParsedStream stream = PrintAndRead(pdf, {"PageSize=Bogus", "Darkness=abc"});
  ASSERT_FALSE(stream.error) << stream.error->message;
  ASSERT_EQ(stream.labels.size(), 1u);
  // The PPD's default size; a darkness without digits reads as 0.
  EXPECT_EQ(stream.labels[0].setup.sizeText, "102mm,152mm");
  EXPECT_EQ(stream.labels[0].setup.density, "0");
}

TEST_F(Cupsd, CancelledJobEndsOnACompleteBlock)
{
  REQUIRE_PRINT_SYSTEM();
  // Enough pages that the job should still be running when the cancel arrives.
  const int pages = 150;
  const std::string pdf = MakePdf(dir_, "many", kRectangle, pages);
  const int job = Submit(pdf, {"PageSize=w288h432"});
  ASSERT_NE(job, 0);
  // Cancel once the first labels have reached the device.
  for (int i = 0; i < 1200 && ReadFile(Device()).size() < 3 * 124000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The wait ends at 372000 bytes, about three labels with bitmaps of 102 x 1218 = 124236 bytes,
  // or after 1200 turns of 25 ms, about 30 s. Slow output is therefore accepted, but none at all
  // is not.
  ASSERT_GT(ReadFile(Device()).size(), 0u) << "no output before the job could be cancelled";
  const ProcessResult cancelled = Lp("cancel", {std::to_string(job)});
  ASSERT_EQ(cancelled.exitStatus, 0) << cancelled.err;
  // lpstat lists cancelled jobs among the completed ones, so the same wait serves here.
  ASSERT_TRUE(WaitForCompletion(job));

  // Read again after the job has ended, since more bytes can arrive between the cancel and the
  // end.
  device_ = ReadFile(Device());
  const ParsedStream stream = ParseLabelStream(device_);
  // A bitmap cut off part way would leave the parser with an error. The message is built just on
  // failure, when error is set.
  EXPECT_FALSE(stream.error) << "label " << stream.error->label << ", byte " << stream.error->offset << ": "
                             << stream.error->message;
  EXPECT_GE(stream.labels.size(), 1u);
  // Fewer labels than the 150 pages shows that the cancel took effect before the document was
  // finished.
  EXPECT_LT(stream.labels.size(), static_cast<size_t>(pages)) << "the job was not cancelled mid-way";
  for (const PrintedLabel& label : stream.labels)
    ExpectRectangleLabel(label, "7", "4");
}

TEST_F(Cupsd, TextJobPrintsItsLinesAtTheTop)
{
  REQUIRE_PRINT_SYSTEM();
  WriteFile(dir_ + "/note.txt", "Hello label\nSecond line\n");
  // 288 x 144 points is 4 x 2 in: 102 bytes a row and 2 x 203 = 406 rows.
  const ParsedStream stream = PrintAndRead(dir_ + "/note.txt", {"PageSize=w288h144"});
  ASSERT_FALSE(stream.error) << stream.error->message;
  ASSERT_EQ(stream.labels.size(), 1u);
  EXPECT_EQ(stream.labels[0].setup.sizeText, "102mm,51mm");
  ASSERT_EQ(stream.labels[0].bitmaps.size(), 1u);
  const BitmapCommand& b = stream.labels[0].bitmaps[0];
  EXPECT_EQ(b.widthBytes, 102);
  EXPECT_EQ(b.rows, 406);
  const DotBox box = FindDots(b);
  // More than 500 dots rules out a blank or nearly blank label, and a bottom edge under row 100
  // keeps the text within the top half inch.
  EXPECT_GT(box.dots, 500u);
  EXPECT_LT(box.bottom, 100);  // two lines of text, nothing below them
}

TEST_F(Cupsd, CustomSizeWithAUnitAndAnOffset)
{
  REQUIRE_PRINT_SYSTEM();
  const std::string pdf = MakePdf(dir_, "rect", kRectangle, 1);
  const ParsedStream stream = PrintAndRead(pdf, {"PageSize=Custom.3x2in", "Horizontal=16", "MediaTracking=0"});
  ASSERT_FALSE(stream.error) << stream.error->message;
  ASSERT_EQ(stream.labels.size(), 1u);
  EXPECT_EQ(stream.labels[0].setup.sizeText, "74mm,49mm");  // 216 x 144 points
  EXPECT_EQ(stream.labels[0].setup.gap, "0.000,0.000");
  ASSERT_EQ(stream.labels[0].bitmaps.size(), 1u);
  const BitmapCommand& b = stream.labels[0].bitmaps[0];
  // 609 / 8 is 76.125, so the last dot needs a 77th byte.
  EXPECT_EQ(b.widthBytes, 77);  // 3 in at 203 dpi: 609 dots
  EXPECT_EQ(b.rows, 406);
  EXPECT_EQ(b.x, 16);
}

TEST_F(Cupsd, PostInstallStepLetsTheFilterLogAsLp)
{
  REQUIRE_PRINT_SYSTEM();
  // The package's own step: the log file for lp, mode 0640.
  const ProcessResult installed = RunTool(dir_, "sh", {KQ212_POSTINST, "configure"});
  // The step writes to a fixed path outside dir_, so the log file stays after TearDown.
  ASSERT_EQ(installed.exitStatus, 0) << installed.err;
  struct stat log {};
  ASSERT_EQ(stat(KQ212_SHIPPED_LOG_PATH, &log), 0);
  EXPECT_EQ(log.st_mode & 0777, 0640u);
  EXPECT_EQ(log.st_uid, LpUid());

  const std::string pdf = MakePdf(dir_, "rect", kRectangle, 1);
  const int job = Submit(pdf, {"Darkness=9"});
  ASSERT_NE(job, 0);
  ASSERT_TRUE(WaitForCompletion(job));
  const std::string text = ReadFile(KQ212_SHIPPED_LOG_PATH);
  // CUPS passes the job id as a filter's first argument, which ties this line to the job just
  // printed. The line end keeps job 1 from matching job 12.
  EXPECT_NE(text.find(" argv[1]:" + std::to_string(job) + "\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Exit main\r\n"), std::string::npos) << text;
}

}  // namespace

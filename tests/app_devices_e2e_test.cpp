// What a printer received against how its job ended: network printers
// played by small listeners of the test's own (one that reads everything,
// one that hangs up early, one that never reads), jobs sent by IPP to a
// real server. A job is completed only when every byte reached the printer.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bench/app_pwg_raster.h"
#include "tests/support/app_server.h"
#include "tests/support/rectangle_png.h"
#include "tests/support/run_process.h"

namespace {

// How a fake printer treats what it is sent.
enum class Behaviour {
  kReadsAll,      // reads until the server hangs up
  kHangsUpEarly,  // reads kEarlyBytes, then closes
  kNeverReads,    // accepts and reads nothing until the test ends
};
constexpr std::size_t kEarlyBytes = 20000;

// A listener on 127.0.0.1 that plays one AppSocket printer for one job.
struct FakePrinter {
  int listener = -1;
  int port = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> received{0};

  // Starts listening; the small receive buffer lets a printer that does
  // not read stall the sender soon.
  bool Start(Behaviour behaviour, int onPort = 0)
  {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096, on = 1;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(onPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return false;
    port = ntohs(address.sin_port);
    thread = std::thread([this, behaviour] { Serve(behaviour); });
    return true;
  }

  void Serve(Behaviour behaviour)
  {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
      return;
    char buffer[4096];
    while (!stop) {
      if (behaviour == Behaviour::kNeverReads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::size_t want = sizeof buffer;
      if (behaviour == Behaviour::kHangsUpEarly)
        want = std::min(want, kEarlyBytes - received);
      if (want == 0)
        break;
      const ssize_t n = recv(fd, buffer, want, 0);
      if (n <= 0)
        break;
      received += static_cast<std::size_t>(n);
    }
    close(fd);
  }

  ~FakePrinter()
  {
    stop = true;
    if (listener >= 0)
      shutdown(listener, SHUT_RDWR);
    if (thread.joinable())
      thread.join();
    if (listener >= 0)
      close(listener);
  }
};

class AppDevices : public ::testing::Test {
 protected:
  void SetUp() override
  {
    dir_ = MakeTempDir();
    server_.options = {"device-timeout=2"};
    std::string error;
    ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
  }

  void TearDown() override
  {
    EXPECT_TRUE(StopAppServer(server_)) << "the server did not stop on SIGTERM";
    if (HasFailure())
      std::fprintf(stderr, "kept for a look: %s\n", dir_.c_str());
    else
      RemoveTree(dir_);
  }

  // Restarts the server with these options instead.
  void Restart(const std::vector<std::string>& options)
  {
    StopAppServer(server_);
    server_.options = options;
    std::string error;
    ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
  }

  // Adds printer name on the fake printer at port.
  void AddSocketPrinter(const std::string& name, int port)
  {
    std::string out;
    ASSERT_EQ(RunAppCommand(server_, {"add", "-d", name, "-v", "socket://127.0.0.1:" + std::to_string(port), "-m",
                                      "kq212_203dpi"},
                            out),
              0)
        << out;
  }

  // A raw stream of 3 MB, more than a stalled connection holds.
  std::string BigRaw()
  {
    const std::string raw = dir_ + "/big.kq212";
    WriteFile(raw, std::string(kBigRaw, 'x'));
    return raw;
  }
  static constexpr std::size_t kBigRaw = 3 << 20;

  // Adds printer name on the fake printer at port and sends it BigRaw()
  // on a thread of its own: the answer comes once the job has ended, so
  // the thread runs until then.
  std::thread SendBigRawTo(const std::string& name, int port)
  {
    AddSocketPrinter(name, port);
    const std::string raw = BigRaw();
    return std::thread([this, name, raw] { SubmitDocument(server_, name, raw, "application/vnd.kq212", "big"); });
  }

  std::string dir_;
  AppServer server_;
};

TEST_F(AppDevices, AJobIsCompletedOnlyWhenThePrinterTookEveryByte)
{
  // Documents large enough that a printer that stops reading stops the
  // sender: a raw stream of 3 MB (big.kq212), and 12 labels of 4 x 6 in
  // (1.5 MB).
  BigRaw();
  const std::string pwg = dir_ + "/labels.pwg";
  PwgPageKind kind;
  ASSERT_TRUE(WritePwgRaster(pwg, kind, 12));

  struct Case {
    const char* what;
    Behaviour behaviour;
    const char* document;
    const char* format;
    ipp_jstate_t state;
    const char* message;  // part of job-state-message; "" for any
    int labels;           // job-impressions-completed; -1 for any
  };
  const Case cases[] = {
      {"raw, reads all", Behaviour::kReadsAll, "big.kq212", "application/vnd.kq212", IPP_JSTATE_COMPLETED, "", -1},
      {"raw, hangs up", Behaviour::kHangsUpEarly, "big.kq212", "application/vnd.kq212", IPP_JSTATE_ABORTED,
       "printer", -1},
      {"raw, never reads", Behaviour::kNeverReads, "big.kq212", "application/vnd.kq212", IPP_JSTATE_ABORTED,
       "The printer stopped taking data.", -1},
      // A label is 124 kB: the printer that hangs up after 20 kB got none whole.
      {"PWG, reads all", Behaviour::kReadsAll, "labels.pwg", "image/pwg-raster", IPP_JSTATE_COMPLETED, "", 12},
      {"PWG, hangs up", Behaviour::kHangsUpEarly, "labels.pwg", "image/pwg-raster", IPP_JSTATE_ABORTED,
       "printer", 0},
      {"PWG, never reads", Behaviour::kNeverReads, "labels.pwg", "image/pwg-raster", IPP_JSTATE_ABORTED,
       "The printer stopped taking data.", 0},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePrinter printer;
    ASSERT_TRUE(printer.Start(c.behaviour));
    const std::string name = std::string("p").append(std::to_string(++number));
    AddSocketPrinter(name, printer.port);
    const JobOutcome job = PrintDocument(server_, name, dir_ + "/" + c.document, c.format, name, nullptr, nullptr);
    ASSERT_TRUE(job.error.empty()) << job.error << ServerLogTail(server_);
    EXPECT_EQ(job.state, c.state) << job.message;
    EXPECT_NE(job.message.find(c.message), std::string::npos) << job.message;
    if (c.labels >= 0) {
      EXPECT_EQ(job.impressionsCompleted, c.labels);
    }
    if (c.behaviour == Behaviour::kReadsAll) {
      for (int i = 0; i < 100 && printer.received == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_GT(printer.received.load(), 0u);
    }
  }
}

TEST_F(AppDevices, CancellingAJobStuckOnAPrinterEndsItAtOnce)
{
  Restart({});  // the usual 60 s device timeout: cancelling must not wait for it
  FakePrinter printer;
  ASSERT_TRUE(printer.Start(Behaviour::kNeverReads));
  // The answer to a spooled job comes once it is done: sent aside. The
  // server's first job is job 1.
  std::thread sender = SendBigRawTo("stuck", printer.port);
  const int id = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(CancelJob(server_, "stuck", id));
  // Had the cancel waited for the printer, the job would end aborted by the
  // device timeout instead.
  const JobOutcome job = WaitForJob(server_, "stuck", id);
  sender.join();
  EXPECT_EQ(job.state, IPP_JSTATE_CANCELED) << job.message;
}

}  // namespace

namespace {

TEST_F(AppDevices, DeletingAPrinterWhileItsJobIsStuckEndsTheJobAndKeepsTheServer)
{
  Restart({"device-timeout=30"});
  FakePrinter printer;
  ASSERT_TRUE(printer.Start(Behaviour::kNeverReads));
  AddSocketPrinter("slow", printer.port);
  // A PWG raster sent with Print-Job streams through the client's
  // connection while it prints: the request stays open.
  const std::string pwg = dir_ + "/labels.pwg";
  PwgPageKind kind;
  ASSERT_TRUE(WritePwgRaster(pwg, kind, 12));
  std::thread sender([&] { SubmitDocument(server_, "slow", pwg, "image/pwg-raster", "labels"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  const std::string test = dir_ + "/delete.test";
  WriteFile(test, "{\n  OPERATION Delete-Printer\n  GROUP operation-attributes-tag\n"
                  "  ATTR charset attributes-charset utf-8\n"
                  "  ATTR naturalLanguage attributes-natural-language en\n"
                  "  ATTR uri system-uri $uri\n  ATTR integer printer-id 1\n  STATUS successful-ok\n}\n");
  const ProcessResult deleted =
      RunTool(dir_, "ipptool", {"-T", "40", "ipp://127.0.0.1:" + std::to_string(server_.port) + "/ipp/system", test});
  sender.join();
  EXPECT_EQ(deleted.exitStatus, 0) << deleted.out << deleted.err;
  // The server is still there, and the printer is gone, after a restart too.
  std::string out, error;
  EXPECT_EQ(RunAppCommand(server_, {"printers"}, out), 0) << out;
  EXPECT_EQ(out, "");
  ASSERT_TRUE(StopAppServer(server_));
  ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
  EXPECT_EQ(RunAppCommand(server_, {"printers"}, out), 0) << out;
  EXPECT_EQ(out, "");
}

}  // namespace

namespace {

TEST_F(AppDevices, AJobInterruptedByACrashPrintsAsSoonAsTheServerIsBack)
{
  Restart({});  // the usual device timeout: the job is still printing when the server dies
  auto stuck = std::make_unique<FakePrinter>();
  ASSERT_TRUE(stuck->Start(Behaviour::kNeverReads));
  const int port = stuck->port;
  // The answer comes only once the job is done, and the server dies first.
  std::thread sender = SendBigRawTo("p", port);
  const int id = 1;
  // Once the state file holds the job as printing, the server dies; the
  // printer comes back reading.
  const std::string stateFile = server_.stateDir + "/kq212-printer-app.state";
  const std::string saved = "id=\"" + std::to_string(id) + "\" impressions";
  for (int i = 0; i < 200 && ReadFile(stateFile).find(saved) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_NE(ReadFile(stateFile).find("state=\"5\""), std::string::npos) << ReadFile(stateFile);
  kill(server_.pid, SIGKILL);
  waitpid(server_.pid, nullptr, 0);
  server_.pid = -1;
  sender.join();
  stuck.reset();
  FakePrinter printer;
  ASSERT_TRUE(printer.Start(Behaviour::kReadsAll, port));
  std::string error;
  ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
  // No other job arrives: the interrupted one starts by itself.
  const JobOutcome job = WaitForJob(server_, "p", id);
  EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << job.error;
  for (int i = 0; i < 100 && printer.received < kBigRaw; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(printer.received.load(), kBigRaw);
}

}  // namespace

namespace {

TEST_F(AppDevices, AFileDeviceOnAFullDiskAbortsTheJobAndKeepsTheLastWholeFile)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string full = dir_ + "/full";
  std::filesystem::create_directories(full);
  if (RunTool(dir_, "mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", full}).exitStatus != 0)
    GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  struct Unmount {
    std::string path;
    ~Unmount() { RunTool("/", "umount", {"-l", path}); }
  } unmount{full};
  WriteFile(full + "/labels.prn", "");  // PAPPL adds file devices that exist
  std::string out;
  ASSERT_EQ(RunAppCommand(server_, {"add", "-d", "disk", "-v", "file://" + full + "/labels.prn", "-m", "kq212_203dpi"},
                          out),
            0)
      << out;
  const std::string small = dir_ + "/small.kq212", big = dir_ + "/big.kq212";
  WriteFile(small, "SIZE 10 mm,10 mm\r\n");
  WriteFile(big, std::string(400 << 10, 'x'));
  const JobOutcome first =
      PrintDocument(server_, "disk", small, "application/vnd.kq212", "small", nullptr, nullptr);
  EXPECT_EQ(first.state, IPP_JSTATE_COMPLETED) << first.message << first.error;
  const JobOutcome second = PrintDocument(server_, "disk", big, "application/vnd.kq212", "big", nullptr, nullptr);
  EXPECT_EQ(second.state, IPP_JSTATE_ABORTED) << second.message << second.error;
  EXPECT_NE(second.message.find("No space left on device"), std::string::npos) << second.message;
  // The file holds the last job that was written whole; nothing else is left.
  EXPECT_EQ(ReadFile(full + "/labels.prn"), "SIZE 10 mm,10 mm\r\n");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(full)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace

namespace {

// A folder device names each job's file after the job; a job with the name
// of an earlier one replaces its file whole, writing over the spare that the
// job before last left, but never over a file that someone still has open
// or has linked to another name.
TEST_F(AppDevices, AFileDeviceReplacesItsFileWholeAndSparesFilesKeptOrOpen)
{
  const std::string out = dir_ + "/out", labels = out + "/labels.prn", keep = dir_ + "/keep.prn";
  std::filesystem::create_directories(out);
  std::string said;
  ASSERT_EQ(RunAppCommand(server_, {"add", "-d", "folder", "-v", "file://" + out, "-m", "kq212_203dpi"}, said), 0)
      << said;
  // Prints data as job "labels", checks that the file holds it, and returns
  // the file's inode.
  const auto print = [&](const std::string& data) {
    const std::string document = dir_ + "/document.kq212";
    WriteFile(document, data);
    const JobOutcome job = PrintDocument(server_, "folder", document, "application/vnd.kq212", "labels", nullptr,
                                         nullptr);
    EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << job.error;
    const std::string held = ReadFile(labels);
    EXPECT_TRUE(held == data) << "after a job of " << data.size() << " bytes the file holds " << held.size();
    struct stat info {};
    EXPECT_EQ(stat(labels.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    return info.st_ino;
  };
  const std::string a(300000, 'a'), b = "b", c(100000, 'c'), d(250000, 'd'), e(5000, 'e'), f = "ff",
                    g(200000, 'g');

  print(a);
  const int reader = open(labels.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  print(b);
  print(c);
  std::string seen(a.size() + 1, '\0');
  seen.resize(static_cast<std::size_t>(std::max<ssize_t>(0, pread(reader, seen.data(), seen.size(), 0))));
  close(reader);
  EXPECT_TRUE(seen == a) << "a reader of the first job's file saw " << seen.size() << " bytes change";

  ASSERT_EQ(link(labels.c_str(), keep.c_str()), 0);
  const ino_t afterD = print(d);
  const ino_t afterE = print(e);
  EXPECT_TRUE(ReadFile(keep) == c) << "the file linked to another name was written over";

  // With nothing open or linked, two files take turns: shorter jobs cut
  // the earlier bytes, longer ones grow the file.
  EXPECT_EQ(print(f), afterD);
  EXPECT_EQ(print(g), afterE);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".labels.prn.spare", "labels.prn"}));
}

TEST_F(AppDevices, ShutdownGivesUpAPrinterThatTakesNothing)
{
  Restart({});  // the usual 60 s device timeout: shutdown must not wait for it
  FakePrinter printer;
  ASSERT_TRUE(printer.Start(Behaviour::kNeverReads));
  std::thread sender = SendBigRawTo("stuck", printer.port);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(server_.pid, SIGTERM);
  // The server gives the printer 10 s, then ends; it is not left hanging
  // until the device timeout or for good.
  bool ended = false;
  for (int i = 0; i < 400 && !ended; ++i) {
    ended = waitpid(server_.pid, nullptr, WNOHANG) == server_.pid;
    if (!ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ended) << "the server did not end within 40 s of SIGTERM";
  sender.join();
  if (ended)
    server_.pid = -1;
}

}  // namespace

namespace {

// Reads the job's state right after its Print-Job was answered.
ipp_jstate_t StateRightAfterAnswer(const AppServer& server, const std::string& printer, int id)
{
  const JobOutcome now = [&] {
    JobOutcome outcome;
    outcome.id = id;
    Http http = ConnectToServer(server);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = PrinterUri(server, printer);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    Ipp response(cupsDoRequest(http.get(), request, "/"));
    if (ipp_attribute_t* a = response ? ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM) : nullptr)
      outcome.state = static_cast<ipp_jstate_t>(ippGetInteger(a, 0));
    return outcome;
  }();
  return now.state;
}

TEST_F(AppDevices, ASpooledJobIsDoneWhenItsPrintJobIsAnswered)
{
  // Photos, PDF and the printer's own language are printed from the spool
  // after the document has come; a client that asks as soon as it has its
  // answer (CUPS's ipp backend does, then waits a second) finds them done.
  FakePrinter printer;
  ASSERT_TRUE(printer.Start(Behaviour::kReadsAll));
  AddSocketPrinter("photo", printer.port);
  const std::string png = dir_ + "/rectangle.png", raw = dir_ + "/label.kq212";
  ASSERT_TRUE(WriteRectanglePng(png));
  WriteFile(raw, "SIZE 10 mm,10 mm\r\n");
  struct Case {
    const char* document;
    const char* format;
  };
  for (const Case& c : {Case{"rectangle.png", "image/png"}, Case{"label.kq212", "application/vnd.kq212"}}) {
    SCOPED_TRACE(c.format);
    const int id = SubmitDocument(server_, "photo", dir_ + "/" + c.document, c.format, "spooled");
    ASSERT_GT(id, 0);
    EXPECT_EQ(StateRightAfterAnswer(server_, "photo", id), IPP_JSTATE_COMPLETED);
  }
}

}  // namespace

// The job start guard (app/job_start_guard.cpp): what PAPPL 1.3.1 does
// without it, shown on a build of the application that leaves it out, and
// what the guard keeps of each job: nothing once the job has ended. And
// what PAPPL keeps: each printer's last 100 ended jobs.
//
// Without the guard, many clients' jobs at once make PAPPL start a spooled
// job on two threads, or two jobs at once, and pick the newest pending job
// first: the server dies (papplDeviceWrite, a double free), hangs, or
// prints jobs out of order; rasters printed as they arrive are refused
// busy, or the busy answer deadlocks against saving the state. Each
// reproducer runs its load up to five times and must see a fault; when
// none shows, this libpappl no longer has it and the guard's part for it
// may go.

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/app_gray_raster.h"
#include "tests/support/app_server.h"
#include "tests/support/run_process.h"
#include "tools/preview/label_stream.h"

namespace {

// One job of a run: its document and format.
struct LoadJob {
  std::string document;
  const char* format;
};

// What a run of jobs showed: each fault in a line; none when every job
// was taken, printed whole, alone, and in each client's order.
struct RunOutcome {
  std::vector<std::string> faults;
};

// The server's resident memory in KiB, from /proc; 0 when unknown.
long ResidentKiB(pid_t pid)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
}

// Sends job number id with Print-Job on http; its job id, or 0 with why.
int SendJob(http_t* http, const AppServer& server, const LoadJob& job, int id, std::string& why)
{
  int jobId = 0;
  if (!SendPrintJob(http, server, "kq", job.document, job.format, "job" + std::to_string(id), nullptr, nullptr,
                    jobId)) {
    why = std::string("Print-Job answered ") + ippErrorString(cupsLastError()) + ": " + cupsLastErrorString();
    return 0;
  }
  return jobId;
}

// Whether the server process has ended; says how in faults, and forgets it.
bool ServerEnded(AppServer& server, RunOutcome& outcome)
{
  int status = 0;
  if (server.pid <= 0 || waitpid(server.pid, &status, WNOHANG) != server.pid)
    return false;
  server.pid = -1;
  outcome.faults.push_back(WIFSIGNALED(status)
                               ? "the server died of signal " + std::to_string(WTERMSIG(status))
                               : "the server exited with status " + std::to_string(WEXITSTATUS(status)));
  return true;
}

// The guard's record counts in the last line it logged ("N started, N
// printing, N waiting on record."), from the server's log or the one it
// rotated out; "" when there is none.
std::string LastRecordLine(const AppServer& server)
{
  const std::string mark = "Job start guard: ";
  for (const char* suffix : {"", ".O"}) {
    const std::string log = ReadFile(server.stateDir + "/kq212-printer-app.log" + suffix);
    const std::size_t at = log.rfind(mark);
    if (at != std::string::npos)
      return log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
  }
  return "";
}

// Sends jobs[first, last) from clients threads at once, each client its
// share in turn, to printer "kq" (a file device on deviceDir), and checks
// what became of them. A server that has not answered every request within
// bound is taken to hang, and killed. With recordLine, the guard's last
// record line once the newest job has ended (the guard prints the oldest
// first), read before the checks add their requests to the log.
RunOutcome RunJobs(AppServer& server, const std::string& deviceDir, const std::vector<LoadJob>& jobs,
                   int first, int last, int clients, std::chrono::seconds bound,
                   std::string* recordLine = nullptr)
{
  RunOutcome outcome;
  const int count = last - first;
  std::vector<int> ids(static_cast<size_t>(count), 0);
  std::vector<std::string> errors(static_cast<size_t>(count));
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const Http http = ConnectToServer(server);
      for (int k = c; k < count && http; k += clients)
        ids[k] = SendJob(http.get(), server, jobs[first + k], first + k, errors[k]);
      ++finished;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (finished < clients && std::chrono::steady_clock::now() < deadline &&
         !ServerEnded(server, outcome))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (finished < clients && server.pid > 0) {
    outcome.faults.push_back("the server left requests unanswered for " +
                             std::to_string(bound.count()) + " s");
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int k = 0; k < count; ++k)
    if (ids[k] == 0 && server.pid > 0) {
      outcome.faults.push_back("job " + std::to_string(first + k) + ": " + errors[k]);
      break;
    }
  if (server.pid <= 0 || ServerEnded(server, outcome))
    return outcome;
  if (recordLine != nullptr && ids.back() != 0) {
    WaitForJob(server, "kq", ids.back());
    *recordLine = LastRecordLine(server);
  }

  std::vector<std::filesystem::file_time_type> written(static_cast<size_t>(count));
  for (int k = 0; k < count && outcome.faults.size() < 5; ++k) {
    if (ids[k] == 0)
      continue;
    const JobOutcome job = WaitForJob(server, "kq", ids[k]);
    const std::string name = "job" + std::to_string(first + k);
    // A job that has left the history (each printer keeps its last 100
    // ended jobs) ended before the newest one; its bytes are checked below.
    const bool leftHistory = job.error.find("not found") != std::string::npos;
    if (!leftHistory && job.state != IPP_JSTATE_COMPLETED) {
      outcome.faults.push_back(name + " ended in state " + std::to_string(job.state) + " " +
                               job.message + job.error);
      if (ServerEnded(server, outcome))
        return outcome;
      continue;
    }
    const ParsedStream stream = ParseLabelStream(DeviceOutput(deviceDir, name));
    if (stream.error.has_value() || stream.labels.size() != 1)
      outcome.faults.push_back(name + " printed " + std::to_string(stream.labels.size()) +
                               " labels" + (stream.error ? ", then bytes that are no command" : ""));
    std::error_code error;
    written[k] = std::filesystem::last_write_time(deviceDir + "/" + name + ".prn", error);
  }
  // Each client's jobs in the order it sent them.
  for (int k = clients; k < count && outcome.faults.size() < 5; ++k)
    if (ids[k] != 0 && ids[k - clients] != 0 && written[k] < written[k - clients])
      outcome.faults.push_back("job" + std::to_string(first + k) + " printed before job" +
                               std::to_string(first + k - clients) + ", sent before it");
  ServerEnded(server, outcome);
  return outcome;
}

// A 2 x 1 in picture that tells job id apart.
GrayPicture JobPicture(int id)
{
  GrayPicture picture = BandsPicture(406, 203, {255});
  for (unsigned y = 0; y < picture.height; ++y)
    for (unsigned x = 0; x < picture.width; ++x)
      if (x / 4 == static_cast<unsigned>(id % 100) || y == static_cast<unsigned>(id % 200))
        picture.pixels[static_cast<size_t>(y) * picture.width + x] = 0;
  return picture;
}

// The documents of a reproducer.
enum class Documents { kPng, kPwgRaster };

// jobs documents of the kind, written in dir.
std::vector<LoadJob> WriteJobs(const std::string& dir, Documents kind, int jobs)
{
  std::vector<LoadJob> written;
  for (int id = 0; id < jobs; ++id) {
    const std::string base = dir + "/job" + std::to_string(id);
    if (kind == Documents::kPng) {
      EXPECT_TRUE(WriteGrayPng(base + ".png", JobPicture(id)));
      written.push_back({base + ".png", "image/png"});
    } else {
      EXPECT_TRUE(WriteGrayPwg(base + ".pwg", JobPicture(id), 203));
      written.push_back({base + ".pwg", "image/pwg-raster"});
    }
  }
  return written;
}

struct Reproducer {
  const char* name;
  Documents documents;
};

// Each routine the guard replaces, and the load that shows PAPPL's fault
// without it.
const Reproducer kReproducers[] = {
    // _papplJobProcess: spooled jobs started twice, two at once, newest first.
    {"SpooledJobs", Documents::kPng},
    // _papplJobCopyDocumentData: rasters refused busy while another prints,
    // or the busy answer deadlocking against saving the state.
    {"RastersAsTheyArrive", Documents::kPwgRaster},
};

class WithoutTheGuard : public ::testing::TestWithParam<Reproducer> {};

TEST_P(WithoutTheGuard, PapplFaultsUnderFourClientsOfTwentyFiveJobs)
{
  const Reproducer& reproducer = GetParam();
  const std::string dir = MakeTempDir();
  const std::vector<LoadJob> jobs = WriteJobs(dir, reproducer.documents, 100);
  std::vector<std::string> seen;
  for (int round = 0; round < 5 && seen.empty(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string roundDir = dir + "/round" + std::to_string(round);
    AppServer server;
    server.program = KQ212_PRINTER_APP_WITHOUT_WORKAROUNDS;
    std::string error;
    ASSERT_TRUE(StartAppServer(server, roundDir, error)) << error;
    ASSERT_TRUE(AddFilePrinter(server, "kq", "kq212_203dpi", roundDir + "/out", error)) << error;
    const RunOutcome outcome =
        RunJobs(server, roundDir + "/out", jobs, 0, 100, 4, std::chrono::seconds(30));
    seen = outcome.faults;
    StopAppServer(server);
  }
  EXPECT_FALSE(seen.empty()) << "PAPPL printed 5 runs of 4 x 25 jobs without a fault: this "
                                "libpappl may no longer need the guard here";
  for (const std::string& fault : seen)
    std::printf("  without the guard: %s\n", fault.c_str());
  RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Reproducers, WithoutTheGuard, ::testing::ValuesIn(kReproducers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JobStartGuard, TwoThousandSmallJobsLeaveNoRecordsAndNoGrowth)
{
  // Spooled raw jobs and rasters printed as they arrive, from two clients.
  const std::string dir = MakeTempDir();
  std::vector<LoadJob> jobs;
  const std::string raw = dir + "/raw.prn";
  WriteFile(raw, "SIZE 50 mm,30 mm\r\nGAP 3 mm,0 mm\r\nCLS\r\nPRINT 1,1\r\n");
  const std::string raster = dir + "/small.pwg";
  ASSERT_TRUE(WriteGrayPwg(raster, BandsPicture(64, 32, {0}), 203));
  for (int id = 0; id < 2000; ++id)
    jobs.push_back(id % 2 == 0 ? LoadJob{raw, "application/vnd.kq212"}
                               : LoadJob{raster, "image/pwg-raster"});
  AppServer server;
  std::string error;
  ASSERT_TRUE(StartAppServer(server, dir, error)) << error;
  ASSERT_TRUE(AddFilePrinter(server, "kq", "kq212_203dpi", dir + "/out", error)) << error;

  std::string records;
  RunOutcome outcome =
      RunJobs(server, dir + "/out", jobs, 0, 200, 2, std::chrono::seconds(120), &records);
  ASSERT_TRUE(outcome.faults.empty()) << outcome.faults[0];
  EXPECT_EQ(records, "0 started, 0 printing, 0 waiting on record.");
  const long after200 = ResidentKiB(server.pid);
  outcome = RunJobs(server, dir + "/out", jobs, 200, 2000, 2, std::chrono::seconds(600), &records);
  ASSERT_TRUE(outcome.faults.empty()) << outcome.faults[0];
  EXPECT_EQ(records, "0 started, 0 printing, 0 waiting on record.");
  const long after2000 = ResidentKiB(server.pid);
  std::printf("  server RSS: %ld KiB after 200 jobs, %ld KiB after 2000\n", after200, after2000);
#ifndef KQ212_SANITIZED  // the sanitizer keeps freed memory aside, and it would be counted
  ASSERT_GT(after200, 0);
  EXPECT_LE(after2000 - after200, 8 * 1024) << "the server grew by more than 8 MiB";
#endif
  EXPECT_TRUE(StopAppServer(server));
  RemoveTree(dir);
}

// The number of jobs the printer reports for which-jobs (Get-Jobs), or -1.
int JobCount(const AppServer& server, const char* which)
{
  const Http http = ConnectToServer(server);
  if (!http)
    return -1;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               PrinterUri(server, "kq").c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, which);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "job-id");
  Ipp response(cupsDoRequest(http.get(), request, "/ipp/print/kq"));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
    return -1;
  int count = 0;
  for (ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
       id != nullptr; id = ippFindNextAttribute(response.get(), "job-id", IPP_TAG_INTEGER))
    ++count;
  return count;
}

TEST(JobHistory, APrinterKeepsItsLastHundredEndedJobs)
{
  // PAPPL keeps jobs that ended within the last minute whatever the limit;
  // the application lets the oldest go as each job ends: 300 jobs leave
  // 100 in the history at once.
  const std::string dir = MakeTempDir();
  const std::string raw = dir + "/raw.prn";
  WriteFile(raw, "SIZE 50 mm,30 mm\r\nGAP 3 mm,0 mm\r\nCLS\r\nPRINT 1,1\r\n");
  const std::vector<LoadJob> jobs(300, LoadJob{raw, "application/vnd.kq212"});
  AppServer server;
  std::string error;
  ASSERT_TRUE(StartAppServer(server, dir, error)) << error;
  ASSERT_TRUE(AddFilePrinter(server, "kq", "kq212_203dpi", dir + "/out", error)) << error;
  const RunOutcome outcome = RunJobs(server, dir + "/out", jobs, 0, 300, 2, std::chrono::seconds(120));
  ASSERT_TRUE(outcome.faults.empty()) << outcome.faults[0];
  EXPECT_EQ(JobCount(server, "completed"), 100);
  EXPECT_TRUE(StopAppServer(server));
  RemoveTree(dir);
}

}  // namespace
